#!/usr/bin/env bash
# build-arm64.sh BUILD_DIR [cmake options...]: cross-builds the library, zevcam, zevcam-sim,
# zevcam-bridge, the tests and the fault soak for 64-bit ARM Linux (aarch64-linux-gnu) with Debian's
# g++-aarch64-linux-gnu against Debian's arm64 packages of every dependency (multiarch), and has
# this machine run arm64 programs under qemu-aarch64 (binfmt_misc), as the tests need.
#   ZEV_JOBS  build parallelism (default: the processor count)
# Installs what is missing with apt-get. The arm64 development files that Debian does not let stand
# beside the amd64 ones are unpacked into BUILD_DIR/arm64-dev-HASH instead (HASH names their
# versions).
set -euo pipefail
build=${1:?usage: scripts/build-arm64.sh BUILD_DIR [cmake options...]}
shift
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=${ZEV_JOBS:-$(nproc)}
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }
apt_install() {
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq -o DPkg::Lock::Timeout=600 "$@" >/dev/null
}

# This machine's tools: the cross compiler, qemu-user with its binfmt entries, the packaging tools.
tools=(cmake ninja-build pkg-config dpkg-dev lintian help2man libcli11-dev g++-aarch64-linux-gnu qemu-user
       qemu-user-binfmt binfmt-support)
# The arm64 libraries that CMakeLists.txt, tools/*/CMakeLists.txt, tests/ and bench/ look for. Each
# -dev package is Multi-Arch: same, so apt keeps it at the version of its amd64 twin.
arm64_dev=(libcjson-dev libmosquitto-dev libsqlite3-dev libmicrohttpd-dev libssl-dev libqrencode-dev
           libgtest-dev libgmock-dev libpng-dev libbenchmark-dev)
# Development packages that conflict with their amd64 twins: libyaml-cpp-dev is not Multi-Arch, and
# liblog4cxx-dev needs libapr1-dev and libaprutil1-dev, which are not either (installing them would
# remove the amd64 ones). Their runtime libraries are installed; the -dev files are unpacked.
unpacked_dev=(liblog4cxx-dev libyaml-cpp-dev libapr1-dev libaprutil1-dev)

missing=()
for p in "${tools[@]}"; do installed "$p" || missing+=("$p"); done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  $sudo apt-get update -qq
  apt_install "${missing[@]}"
fi
if ! dpkg --print-foreign-architectures | grep -qx arm64; then
  $sudo dpkg --add-architecture arm64
  $sudo apt-get update -qq
fi
# runtime_of DEV: the library packages a -dev package needs at exactly its own version.
runtime_of() {
  dpkg-query -W -f='${Depends}\n' "$1" 2>/dev/null || apt-cache show --no-all-versions "$1" | sed -n 's/^Depends: //p'
}
runtime_names() { runtime_of "$1" | tr ',' '\n' | sed -n 's/^ *\([a-z0-9.+-]*\) (= .*/\1/p'; }
missing=()
for p in "${arm64_dev[@]}"; do installed "$p:arm64" || missing+=("$p:arm64"); done
for p in "${unpacked_dev[@]}"; do
  for r in $(runtime_names "$p"); do installed "$r:arm64" || missing+=("$r:arm64"); done
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  $sudo apt-get update -qq
  apt_install "${missing[@]}"
fi

# The unpacked development files, at the version of their installed arm64 runtime libraries.
mkdir -p "$build"
build=$(cd "$build" && pwd)
wanted=()
for p in "${unpacked_dev[@]}"; do
  r=$(runtime_names "$p" | head -1)
  wanted+=("$p:arm64=$(dpkg-query -W -f='${Version}' "$r:arm64")")
done
hash=$(printf '%s\n' "${wanted[@]}" | sha256sum | cut -c1-16)
dev=$build/arm64-dev-$hash
if [ ! -f "$dev/.complete" ]; then
  echo "== arm64 development files: ${wanted[*]}"
  rm -rf "$dev" "$dev.debs"
  mkdir -p "$dev" "$dev.debs"
  # (apt's own user cannot write into the folder: root downloads, and apt says so in a warning)
  (cd "$dev.debs" && apt-get download -qq "${wanted[@]}" 2> >(grep -v 'unsandboxed as root' >&2)) ||
    { echo "build-arm64.sh: cannot download ${wanted[*]}" >&2; exit 1; }
  for d in "$dev.debs"/*.deb; do dpkg-deb -x "$d" "$dev"; done
  rm -rf "$dev.debs"
  libdir=$dev/usr/lib/aarch64-linux-gnu
  # Their pkg-config modules point into this folder; their development links to the installed libraries.
  sed -i "s|^\([a-z_]*\)=/usr|\1=$dev/usr|" "$libdir"/pkgconfig/*.pc
  for l in "$libdir"/*.so; do
    [ -L "$l" ] && [ ! -e "$l" ] && ln -sf "/usr/lib/aarch64-linux-gnu/$(readlink "$l")" "$l"
  done
  touch "$dev/.complete"
fi

# arm64 programs run here under qemu-aarch64 through binfmt_misc: the tests start zevcam, zevcam-sim
# and zevcam-bridge as child processes. (Debian's qemu-user-binfmt leaves binfmt_misc alone inside a
# container.)
binfmt=/proc/sys/fs/binfmt_misc
if [ ! -e $binfmt/qemu-aarch64 ]; then
  [ -e $binfmt/register ] || $sudo mount -t binfmt_misc binfmt_misc $binfmt 2>/dev/null || true
  [ -e $binfmt/register ] && $sudo update-binfmts --import qemu-aarch64 >/dev/null 2>&1 || true
fi
[ -e $binfmt/qemu-aarch64 ] && { $sudo update-binfmts --enable qemu-aarch64 >/dev/null 2>&1 || true; }
# Where arm64 programs cannot run, the build still completes: no man pages (help2man runs the
# programs), the tests listed when ctest runs them instead of after their link.
printf 'int main(void) { return 0; }\n' >"$build/arm64-probe.c"
aarch64-linux-gnu-gcc -o "$build/arm64-probe" "$build/arm64-probe.c"
if ! "$build/arm64-probe" 2>/dev/null; then
  echo "build-arm64.sh: this machine cannot run arm64 programs (qemu-aarch64 through binfmt_misc)" >&2
  set -- -DHELP2MAN=HELP2MAN-NOTFOUND -DCMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE=PRE_TEST "$@"
else
  set -- -UHELP2MAN -DCMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE=POST_BUILD "$@"
fi

echo "== zev_camsdk for aarch64-linux-gnu (jobs=$jobs)"
# pkg-config's answers stay in the cache: other development files, another configuration.
if [ -f "$build/CMakeCache.txt" ] && ! grep -qxF "ZEV_ARM64_DEV:UNINITIALIZED=$dev" "$build/CMakeCache.txt"; then
  rm -f "$build/CMakeCache.txt"
fi
# The packages (cpack) are made from this folder too: Release, as scripts/packages.sh builds them
# (no debug information to write: a shorter build), for /usr and its multiarch library folder
# (GNUInstallDirs picks that one only for native builds).
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/aarch64-linux-gnu.cmake" \
  -DZEV_ARM64_DEV="$dev" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DCMAKE_INSTALL_LIBDIR=lib/aarch64-linux-gnu -DZEV_BUILD_BENCH=ON "$@" >/dev/null
cmake --build "$build" -- -j"$jobs"
