# Debian packages, split the way Debian splits libraries:
#   libzev-camsdk1     component runtime: the shared library
#   libzev-camsdk-dev  component dev: header, CMake package, pkg-config file, the unversioned link
#   zevcam-tools       component tools: zevcam and zevcam-sim with their manual pages
#   zevcam-bridge      component bridge: the MQTT bridge, its systemd unit (not enabled), its
#                      configuration (a conffile) and manual pages
#   python3-zev-camsdk component python: the zev_camsdk Python package in Debian's dist-packages
# Build them with `cpack -G DEB` in a build folder configured with -DCMAKE_INSTALL_PREFIX=/usr.

set(ZEV_DEB_RELEASE 1)
set(ZEV_DEB_VERSION ${PROJECT_VERSION}-${ZEV_DEB_RELEASE})
set(ZEV_DEB_MAINTAINER "zev_camsdk maintainers <maintainers@zev-camsdk.org>")
set(ZEV_DEB_RUNTIME libzev-camsdk${PROJECT_VERSION_MAJOR})
set(ZEV_DEB_DEV libzev-camsdk-dev)
set(ZEV_DEB_TOOLS zevcam-tools)
set(ZEV_DEB_BRIDGE zevcam-bridge)

# Every package carries the copyright file and a Debian changelog, compressed as Debian wants it.
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/changelog.in ${CMAKE_BINARY_DIR}/debian/changelog.Debian @ONLY)
execute_process(COMMAND gzip -9nf ${CMAKE_BINARY_DIR}/debian/changelog.Debian)
foreach(pair runtime:${ZEV_DEB_RUNTIME} dev:${ZEV_DEB_DEV} tools:${ZEV_DEB_TOOLS} bridge:${ZEV_DEB_BRIDGE})
  string(REPLACE ":" ";" pair ${pair})
  list(GET pair 0 component)
  list(GET pair 1 package)
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/debian/copyright ${CMAKE_BINARY_DIR}/debian/changelog.Debian.gz
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component})
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zev-camsdk)
set(CPACK_PACKAGE_VENDOR "zev_camsdk")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${ZEV_DEB_MAINTAINER}")
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
    WORLD_READ WORLD_EXECUTE)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime dev tools bridge)
set(CPACK_COMPONENTS_GROUPING IGNORE)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# A cross-build (cmake/aarch64-linux-gnu.cmake) packages for its target's Debian architecture, not
# this machine's.
if(CMAKE_CROSSCOMPILING AND CMAKE_LIBRARY_ARCHITECTURE)
  execute_process(COMMAND dpkg-architecture -t ${CMAKE_LIBRARY_ARCHITECTURE} -qDEB_HOST_ARCH
                  OUTPUT_VARIABLE ZEV_DEB_ARCH OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(ZEV_DEB_ARCH)
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${ZEV_DEB_ARCH})
  endif()
endif()
set(CPACK_DEBIAN_PACKAGE_RELEASE ${ZEV_DEB_RELEASE})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${ZEV_DEB_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SOURCE zev-camsdk)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://github.com/zev-camsdk/zev_camsdk")
# Depends from the shared libraries the binaries need (dpkg-shlibdeps); the library itself is found
# in the build folder, and the packages that need it say so themselves.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR})
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${ZEV_DEB_RUNTIME})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_LIST_DIR}/debian/triggers)
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION
    "client library of the ZEV licence-plate-recognition camera
Parking and access-control programs use this library to connect to ZEV
cameras, receive plate results with their pictures, GPIO and RS485 events,
and drive the camera, its gate-side LCD screen and its speaker. It
reconnects by itself and logs through log4cxx.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME ${ZEV_DEB_DEV})
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "${ZEV_DEB_RUNTIME} (= ${ZEV_DEB_VERSION})")
set(CPACK_COMPONENT_DEV_DESCRIPTION
    "client library of the ZEV licence-plate-recognition camera (development files)
The C header zev_camsdk.h, the CMake package (find_package(zev_camsdk)) and
the pkg-config file (zev_camsdk) for building host programs against
libzev-camsdk1.")

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME ${ZEV_DEB_TOOLS})
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "${ZEV_DEB_RUNTIME} (>= ${ZEV_DEB_VERSION})")
set(CPACK_COMPONENT_TOOLS_DESCRIPTION
    "command-line client and emulated camera for ZEV plate-recognition cameras
zevcam drives a ZEV camera from the command line, one subcommand per family
of the library, and prints plate results; zevcam-sim is an emulated camera
on a loopback address for people without one, which can misbehave on purpose
to test host programs.")

set(CPACK_DEBIAN_BRIDGE_PACKAGE_NAME ${ZEV_DEB_BRIDGE})
set(CPACK_DEBIAN_BRIDGE_PACKAGE_SECTION net)
set(CPACK_DEBIAN_BRIDGE_PACKAGE_DEPENDS "${ZEV_DEB_RUNTIME} (>= ${ZEV_DEB_VERSION})")
set(CPACK_DEBIAN_BRIDGE_PACKAGE_SUGGESTS "mosquitto")
set(CPACK_DEBIAN_BRIDGE_PACKAGE_CONTROL_EXTRA
    ${CMAKE_CURRENT_LIST_DIR}/debian/bridge/conffiles ${CMAKE_CURRENT_LIST_DIR}/debian/bridge/postinst
    ${CMAKE_CURRENT_LIST_DIR}/debian/bridge/prerm ${CMAKE_CURRENT_LIST_DIR}/debian/bridge/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_COMPONENT_BRIDGE_DESCRIPTION
    "ZEV plate-recognition cameras on MQTT, as a service
zevcam-bridge connects the ZEV cameras of a YAML configuration, publishes
their plate results, GPIO and RS485 events on an MQTT broker (with Home
Assistant discovery), takes commands back, and keeps every event in a
journal until the broker has it. The systemd unit is installed, not enabled;
/metrics and /healthz can be served on a local address.")

# The Python package, as Debian installs pure-Python modules: the sources in
# /usr/lib/python3/dist-packages (every Python 3 finds them there; each byte-compiles them into its
# own cache) with a dist-info, so that importlib.metadata and pip know its version. Only the
# package build installs it (a plain `cmake --install` to /usr/local leaves Python alone).
set(ZEV_DEB_PYTHON python3-zev-camsdk)
set(ZEV_PY_DIST_PACKAGES lib/python3/dist-packages)
file(STRINGS ${CMAKE_SOURCE_DIR}/python/pyproject.toml ZEV_PY_VERSION REGEX "^version = ")
string(REGEX REPLACE "^version = \"(.*)\"$" "\\1" ZEV_PY_VERSION "${ZEV_PY_VERSION}")
set(ZEV_PY_DIST_INFO ${CMAKE_BINARY_DIR}/python/zev_camsdk-${ZEV_PY_VERSION}.dist-info)
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/python/METADATA.in ${ZEV_PY_DIST_INFO}/METADATA @ONLY)
file(WRITE ${ZEV_PY_DIST_INFO}/INSTALLER "dpkg\n")
file(WRITE ${ZEV_PY_DIST_INFO}/top_level.txt "zev_camsdk\n")
install(DIRECTORY ${CMAKE_SOURCE_DIR}/python/zev_camsdk DESTINATION ${ZEV_PY_DIST_PACKAGES} COMPONENT python
        EXCLUDE_FROM_ALL FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
        PATTERN __pycache__ EXCLUDE PATTERN "*.pyc" EXCLUDE)
install(DIRECTORY ${ZEV_PY_DIST_INFO} DESTINATION ${ZEV_PY_DIST_PACKAGES} COMPONENT python EXCLUDE_FROM_ALL
        FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/debian/copyright ${CMAKE_BINARY_DIR}/debian/changelog.Debian.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${ZEV_DEB_PYTHON} COMPONENT python EXCLUDE_FROM_ALL)
list(APPEND CPACK_COMPONENTS_ALL python)
set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME ${ZEV_DEB_PYTHON})
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
set(CPACK_DEBIAN_PYTHON_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SHLIBDEPS OFF)
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "python3:any, ${ZEV_DEB_RUNTIME} (>= ${ZEV_DEB_VERSION})")
set(CPACK_DEBIAN_PYTHON_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_LIST_DIR}/debian/python/postinst
    ${CMAKE_CURRENT_LIST_DIR}/debian/python/prerm)
set(CPACK_COMPONENT_PYTHON_DESCRIPTION
    "ZEV licence-plate-recognition cameras from Python
The zev_camsdk package drives ZEV cameras from Python 3 over the C library
libzev-camsdk1 (ctypes, nothing to compile): plate results with their
pictures, GPIO and RS485 events as records, through callbacks or iterators
(also for asyncio), and the camera's commands and gate screen as methods.")

include(CPack)
