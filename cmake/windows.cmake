# zev_camsdk.dll and what ships beside it, cross-built with mingw-w64 (scripts/build-windows.sh).
# Included by the top-level CMakeLists.txt after the layers when the target is Windows.

# The export list, made from the header: every ZEV_CAMSDK_ function it declares, undecorated.
file(STRINGS ${CMAKE_SOURCE_DIR}/include/zev_camsdk.h ZEV_API_LINES REGEX "^ZEV_CAMSDK_API ")
set(ZEV_EXPORTS "")
foreach(line IN LISTS ZEV_API_LINES)
  string(REGEX MATCH "ZEV_CDECL (ZEV_CAMSDK_[A-Za-z0-9_]+)\\(" m "${line}")
  if(NOT CMAKE_MATCH_1)
    message(FATAL_ERROR "zev_camsdk.h: no export name in: ${line}")
  endif()
  string(APPEND ZEV_EXPORTS "    ${CMAKE_MATCH_1}\n")
endforeach()
set(ZEV_DEF ${CMAKE_BINARY_DIR}/zev_camsdk.def)
file(WRITE ${ZEV_DEF}.tmp "LIBRARY zev_camsdk.dll\nEXPORTS\n${ZEV_EXPORTS}")
configure_file(${ZEV_DEF}.tmp ${ZEV_DEF} COPYONLY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/include/zev_camsdk.h)

# Everything static (libstdc++, libgcc, winpthread, the dependencies): the DLL imports system DLLs only.
# Stripped (-s): the symbols of the static libraries would triple its size.
set(ZEV_WIN_STATIC -static -static-libgcc -static-libstdc++ -s)
# The version resource (windres), from the project version.
configure_file(${CMAKE_SOURCE_DIR}/cmake/zev_camsdk.rc.in ${CMAKE_BINARY_DIR}/zev_camsdk.rc @ONLY)
add_library(zev_camsdk SHARED ${CMAKE_SOURCE_DIR}/cmake/library_stub.cpp ${ZEV_DEF} ${CMAKE_BINARY_DIR}/zev_camsdk.rc)
target_link_libraries(zev_camsdk PRIVATE -Wl,--whole-archive zev_layer_api zev_layer_events zev_layer_auxchan
                      zev_layer_proctrl zev_layer_sm zev_layer_support zev_layer_platform -Wl,--no-whole-archive
                      PkgConfig::LOG4CXX PkgConfig::CJSON Threads::Threads)
target_include_directories(zev_camsdk PUBLIC ${CMAKE_SOURCE_DIR}/include)
target_link_options(zev_camsdk PRIVATE ${ZEV_WIN_STATIC})
set_target_properties(zev_camsdk PROPERTIES PREFIX "" IMPORT_PREFIX "lib" IMPORT_SUFFIX ".dll.a"
                      RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR} ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})

# The import library for MSVC, made from the same export list.
find_program(ZEV_LLVM_DLLTOOL llvm-dlltool)
if(ZEV_LLVM_DLLTOOL)
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(ZEV_DLLTOOL_MACHINE i386)
  else()
    set(ZEV_DLLTOOL_MACHINE i386:x86-64)
  endif()
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/zev_camsdk.lib
                     COMMAND ${ZEV_LLVM_DLLTOOL} -m ${ZEV_DLLTOOL_MACHINE} -d ${ZEV_DEF} -D zev_camsdk.dll
                             -l ${CMAKE_BINARY_DIR}/zev_camsdk.lib
                     DEPENDS ${ZEV_DEF} COMMENT "MSVC import library zev_camsdk.lib" VERBATIM)
  add_custom_target(zev_camsdk_msvc_lib ALL DEPENDS ${CMAKE_BINARY_DIR}/zev_camsdk.lib)
else()
  message(WARNING "llvm-dlltool not found: no zev_camsdk.lib for MSVC (apt-get install llvm)")
endif()

# CLI11 is header-only: its folder is given to the cross compiler alone, not the rest of /usr/include.
set(ZEV_CLI11_INCLUDE ${CMAKE_BINARY_DIR}/cli11-include)
file(MAKE_DIRECTORY ${ZEV_CLI11_INCLUDE})
if(NOT EXISTS ${ZEV_CLI11_INCLUDE}/CLI)
  file(CREATE_LINK /usr/include/CLI ${ZEV_CLI11_INCLUDE}/CLI SYMBOLIC)
endif()

# The emulated camera: the library the tests link, and zevcam-sim.exe. Logins are checked with the
# library's own digest (there is no OpenSSL here) and the screen page draws no QR codes.
if(ZEV_BUILD_TOOLS OR ZEV_BUILD_TESTS)
  file(GLOB CAMSIM_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tools/camsim/*.cpp)
  list(FILTER CAMSIM_SOURCES EXCLUDE REGEX ".*/main\\.cpp$")
  add_library(camsim STATIC ${CAMSIM_SOURCES})
  target_include_directories(camsim PUBLIC ${CMAKE_SOURCE_DIR}/tools)
  target_link_libraries(camsim PUBLIC zev_support PkgConfig::CJSON Threads::Threads ws2_32)
endif()

if(ZEV_BUILD_TOOLS)
  file(GLOB ZEVCAM_SIM_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tools/camsim/sim/*.cpp)
  add_executable(zevcam-sim ${CMAKE_SOURCE_DIR}/tools/camsim/main.cpp ${ZEVCAM_SIM_SOURCES})
  target_include_directories(zevcam-sim PRIVATE ${ZEV_CLI11_INCLUDE})
  target_link_libraries(zevcam-sim PRIVATE camsim)
  target_link_options(zevcam-sim PRIVATE ${ZEV_WIN_STATIC})
  target_compile_definitions(zevcam-sim PRIVATE ZEV_VERSION="${PROJECT_VERSION}")
  set_target_properties(zevcam-sim PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
endif()

if(ZEV_BUILD_TOOLS)
  # zevcam; its demo tours an emulated camera that is already running (zevcam-sim or zevcam-sim.exe).
  file(GLOB ZEVCAM_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tools/zevcam/*.cpp)
  list(FILTER ZEVCAM_SOURCES EXCLUDE REGEX "/demo\\.cpp$")
  add_executable(zevcam ${ZEVCAM_SOURCES} ${CMAKE_SOURCE_DIR}/tools/records/records.cpp
                        ${CMAKE_SOURCE_DIR}/tools/zevcam/windows/demo_remote.cpp)
  target_include_directories(zevcam PRIVATE ${CMAKE_SOURCE_DIR}/include ${CMAKE_SOURCE_DIR}/tools ${ZEV_CLI11_INCLUDE})
  target_link_libraries(zevcam PRIVATE zev_camsdk PkgConfig::CJSON)
  target_link_options(zevcam PRIVATE ${ZEV_WIN_STATIC})
  target_compile_definitions(zevcam PRIVATE ZEV_VERSION="${PROJECT_VERSION}" ZEV_SONAME="zev_camsdk.dll")
  target_compile_options(zevcam PRIVATE -include ${CMAKE_SOURCE_DIR}/tools/zevcam/windows/posix_compat.h)
  set_target_properties(zevcam PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
endif()

if(ZEV_BUILD_TESTS)
  # The C host: the same program linked through the import library and loading the DLL itself.
  add_executable(zev_host_implib ${CMAKE_SOURCE_DIR}/tests/windows/host.c)
  target_link_libraries(zev_host_implib PRIVATE zev_camsdk)
  add_executable(zev_host_dynamic ${CMAKE_SOURCE_DIR}/tests/windows/host.c)
  target_include_directories(zev_host_dynamic PRIVATE ${CMAKE_SOURCE_DIR}/include)
  target_compile_definitions(zev_host_dynamic PRIVATE ZEV_HOST_LOADLIBRARY)
  foreach(t zev_host_implib zev_host_dynamic)
    target_link_options(${t} PRIVATE -static)
    set_target_properties(${t} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
  endforeach()
endif()

if(ZEV_BUILD_TESTS)
  # The platform layer's own tests, with GoogleTest built from Debian's sources by the same toolchain.
  set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  add_executable(zev_platform_tests ${CMAKE_SOURCE_DIR}/tests/windows/platform_test.cpp
                 ${CMAKE_SOURCE_DIR}/tests/platform/server_test.cpp)
  target_link_libraries(zev_platform_tests PRIVATE zev_layer_platform gtest_main Threads::Threads ws2_32)
  target_link_options(zev_platform_tests PRIVATE -static)
  set_target_properties(zev_platform_tests PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
endif()

if(ZEV_BUILD_TESTS)
  # The main GoogleTest suite (tests/), run under Wine by tests/windows/suite.sh. It links the layers
  # statically, as on Linux: the tests drive internal routines (the assembler, the connection
  # manager, the parsers) that the DLL does not export, and read the library's log lines through an
  # appender on the same log4cxx, which inside the DLL would be a copy of its own. Tests that need
  # what only POSIX offers are left out in their sources (#ifndef _WIN32, with the reason).
  file(GLOB_RECURSE ZEV_WIN_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/*.cpp)
  # (tests/platform runs in zev_platform_tests, also under code page 936.)
  list(FILTER ZEV_WIN_TEST_SOURCES EXCLUDE REGEX "/tests/(bridge|netfault|windows|platform)/")
  list(FILTER ZEV_WIN_TEST_SOURCES EXCLUDE REGEX "/common/bridge_harness\\.cpp$")  # the bridge is Linux's
  add_executable(zev_tests ${ZEV_WIN_TEST_SOURCES})
  target_include_directories(zev_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests ${CMAKE_SOURCE_DIR}/tools)
  target_link_libraries(zev_tests PRIVATE zev_core camsim gtest gmock PkgConfig::LOG4CXX PkgConfig::CJSON
                        Threads::Threads)
  target_compile_definitions(zev_tests PRIVATE ZEV_TEST_DATA_DIR="${CMAKE_SOURCE_DIR}/tests/data"
                             ZEV_BINARY_DIR="${CMAKE_BINARY_DIR}")
  # Winsock after the platform layer, which uses it and names no libraries of its own.
  target_link_libraries(zev_tests PRIVATE zev_layer_platform -Wl,-lws2_32)
  target_link_options(zev_tests PRIVATE -static)
  set_target_properties(zev_tests PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
endif()
