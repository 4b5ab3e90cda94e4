#!/usr/bin/env bash
# build-windows.sh ARCH BUILD_DIR: cross-builds zev_camsdk.dll, zevcam.exe and zevcam-sim.exe for
# Windows on Debian with mingw-w64 and zips what ships. ARCH is i686 (32-bit, the DLL parking
# programs load) or x86_64.
#   ZEV_WIN_DEPS_SRC  folder with the dependency sources and build-deps.sh (default: ../shared/third_party
#                     beside the checkout)
#   ZEVCAMSDK_ASSEMBLY  a ZevCamSdk.dll (the .NET binding) to put into the zip as well
#   ZEV_JOBS          build parallelism (default: the processor count)
# The dependencies are built once into BUILD_DIR/deps-TRIPLET-HASH, HASH naming their sources.
set -euo pipefail
arch=${1:?arch: i686 or x86_64}
build=${2:?build directory}
case $arch in
  i686) triplet=i686-w64-mingw32 zip_tag=win32 ;;
  x86_64) triplet=x86_64-w64-mingw32 zip_tag=win64 ;;
  *) echo "build-windows.sh: ARCH must be i686 or x86_64, not $arch" >&2; exit 2 ;;
esac
root=$(cd "$(dirname "$0")/.." && pwd)
deps_src=${ZEV_WIN_DEPS_SRC:-$root/../shared/third_party}
jobs=${ZEV_JOBS:-$(nproc)}
if [ ! -f "$deps_src/build-deps.sh" ]; then
  echo "build-windows.sh: no dependency sources in $deps_src (set ZEV_WIN_DEPS_SRC)" >&2
  exit 2
fi
deps_src=$(cd "$deps_src" && pwd)

# Debian packages: the cross compilers, Wine for the tests (32-bit Wine needs the i386 architecture),
# GoogleTest's sources, llvm-dlltool for the MSVC import library.
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
packages=(cmake ninja-build patch bc zip locales llvm lld clang g++-mingw-w64-i686 g++-mingw-w64-x86-64 wine wine32:i386 wine64
          googletest)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  dpkg --print-foreign-architectures | grep -qx i386 || $sudo dpkg --add-architecture i386
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq -o DPkg::Lock::Timeout=600 "${missing[@]}" >/dev/null
fi

mkdir -p "$build"
build=$(cd "$build" && pwd)
hash=$(cd "$deps_src" && find . -type f ! -name '*.md' -print0 | LC_ALL=C sort -z | xargs -0 sha256sum | sha256sum | cut -c1-16)
deps=$build/deps-$triplet-$hash
if [ ! -f "$deps/.complete" ]; then
  echo "== dependencies for $triplet (cached in $deps)"
  rm -rf "$deps" "$deps.build"
  t0=$(date +%s)
  WORK=$deps.build bash "$deps_src/build-deps.sh" "$triplet" "$deps" static "$jobs"
  rm -rf "$deps.build"
  touch "$deps/.complete"
  echo "== dependencies built in $(( $(date +%s) - t0 )) s (jobs=$jobs)"
fi

echo "== zev_camsdk.dll for $triplet"
cmake -S "$root" -B "$build/cmake" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$deps/share/toolchain-$triplet.cmake" \
  -DZEV_WIN_DEPS="$deps" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build/cmake" -- -j"$jobs"

# What ships, in one zip.
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/cmake/CMakeCache.txt")
name=zev_camsdk-$version-$zip_tag
stage=$build/$name
rm -rf "$stage" "$build/$name.zip"
mkdir -p "$stage"
c=$build/cmake
cp "$c/zev_camsdk.dll" "$c/libzev_camsdk.dll.a" "$c/zev_camsdk.def" "$c/zevcam.exe" "$c/zevcam-sim.exe" \
   "$root/include/zev_camsdk.h" "$root/examples/log4cxx.properties" "$stage/"
[ -f "$c/zev_camsdk.lib" ] && cp "$c/zev_camsdk.lib" "$stage/"
if [ -n "${ZEVCAMSDK_ASSEMBLY:-}" ]; then cp "$ZEVCAMSDK_ASSEMBLY" "$stage/ZevCamSdk.dll"; fi
(cd "$build" && zip -qr "$name.zip" "$name")
echo "== $build/$name.zip"
