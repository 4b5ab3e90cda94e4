# 64-bit ARM Linux (aarch64-linux-gnu): Debian's cross compiler against Debian's arm64 packages,
# installed beside the amd64 ones (multiarch). scripts/build-arm64.sh installs both and passes
#   ZEV_ARM64_DEV  a folder with the arm64 development files that cannot be installed beside the
#                  amd64 ones (Debian marks them, or what they need, as not co-installable), unpacked
#                  from their Debian packages and searched before the installed ones.
# Programs of the build (test discovery, the tests themselves) run under qemu-aarch64; the loader and
# the libraries are the installed arm64 ones (/lib/ld-linux-aarch64.so.1, /usr/lib/aarch64-linux-gnu).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ZEV_ARM64_DEV)
# The target's libraries and CMake packages are found in the multiarch folders of aarch64-linux-gnu
# (the library architecture above); programs (help2man, gzip, dpkg-shlibdeps) are this machine's.

# pkg-config reads the arm64 modules only (never the build machine's x86_64 ones).
set(ZEV_ARM64_PKG_CONFIG_LIBDIR /usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig)
if(ZEV_ARM64_DEV)
  set(ZEV_ARM64_PKG_CONFIG_LIBDIR ${ZEV_ARM64_DEV}/usr/lib/aarch64-linux-gnu/pkgconfig:${ZEV_ARM64_PKG_CONFIG_LIBDIR})
endif()
set(ENV{PKG_CONFIG_LIBDIR} ${ZEV_ARM64_PKG_CONFIG_LIBDIR})
set(ENV{PKG_CONFIG_PATH} "")

find_program(ZEV_QEMU_AARCH64 qemu-aarch64)
if(ZEV_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${ZEV_QEMU_AARCH64})
endif()
