# The library's dependencies for the Windows build: static libraries of log4cxx (with APR, APR-util
# and expat) and cJSON, built for mingw-w64 into ZEV_WIN_DEPS (scripts/build-windows.sh). They are
# linked into zev_camsdk.dll itself, which then imports only system DLLs.
set(ZEV_WIN_DEPS "" CACHE PATH "Prefix of the mingw-w64 static dependencies")
if(NOT ZEV_WIN_DEPS OR NOT EXISTS "${ZEV_WIN_DEPS}/lib/liblog4cxx.a")
  message(FATAL_ERROR "ZEV_WIN_DEPS must name the prefix of the Windows dependencies (scripts/build-windows.sh builds it)")
endif()
foreach(lib log4cxx aprutil-1 apr-1 expat cjson)
  add_library(zev_dep_${lib} STATIC IMPORTED)
  set_target_properties(zev_dep_${lib} PROPERTIES IMPORTED_LOCATION ${ZEV_WIN_DEPS}/lib/lib${lib}.a)
endforeach()
# The names of the Linux build's pkg-config targets, so that the layers link the same way.
add_library(PkgConfig::LOG4CXX INTERFACE IMPORTED)
set_target_properties(PkgConfig::LOG4CXX PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES ${ZEV_WIN_DEPS}/include
  INTERFACE_COMPILE_DEFINITIONS "LOG4CXX_STATIC;APR_DECLARE_STATIC;APU_DECLARE_STATIC"
  INTERFACE_LINK_LIBRARIES "zev_dep_log4cxx;zev_dep_aprutil-1;zev_dep_expat;zev_dep_apr-1;ws2_32;mswsock;rpcrt4")
add_library(PkgConfig::CJSON INTERFACE IMPORTED)
set_target_properties(PkgConfig::CJSON PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES ${ZEV_WIN_DEPS}/include
  INTERFACE_COMPILE_DEFINITIONS CJSON_HIDE_SYMBOLS
  INTERFACE_LINK_LIBRARIES zev_dep_cjson)
