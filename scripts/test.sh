#!/usr/bin/env bash
# Sets everything up on a fresh Debian machine, builds and runs every test: the suite in a normal
# build with the demo and the C example, the Windows DLL under Wine, the arm64 build under
# qemu-aarch64, the suite again under AddressSanitizer with
# UndefinedBehaviorSanitizer and under ThreadSanitizer, a short fault soak with many cameras in the
# sanitizer build, network faults between the library and cameras in network namespaces (sanitizer
# build), and every fuzz target for a short while.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
jobs=$(nproc)
[ "$jobs" -lt 4 ] && jobs=4   # most tests wait on the network, not the processor
fuzz_seconds=${ZEV_FUZZ_SECONDS:-30}
soak_seconds=${ZEV_SOAK_SECONDS:-60}
# Each step's heading says how long the run has taken so far, to see where the time goes.
step() { printf '== %s   [%d min %02d s in]\n' "$*" $((SECONDS / 60)) $((SECONDS % 60)); }

step "result codes by name"
bash scripts/check_codes.sh

step "layers: includes run downward"
bash scripts/check_layers.sh

step "build"
bash scripts/build.sh build -DZEV_WERROR=ON
step "tests"
(cd build && ctest -j"$jobs" --output-on-failure --timeout 300)
step "demo"
(cd build && ./tools/zevcam demo >/dev/null)
step "docs"
cmake --build build --target docs
step "packages"
bash scripts/packages.sh build-pkg

step "python"
# The package is installed offline from a copy (the tree stays clean) and tested from there with
# Debian's python3, against this build's library and emulated camera.
py_dir=$(mktemp -d)
cp -r python "$py_dir/src"
/usr/bin/python3 -m pip install -q --no-index --no-build-isolation --root-user-action=ignore \
    --target "$py_dir/site" "$py_dir/src"
py_rc=0
PYTHONPATH="$py_dir/site" PYTHONDONTWRITEBYTECODE=1 ZEV_PY_EXPECT_INSTALLED=1 \
    ZEV_CAMSDK_LIBRARY="$PWD/build/libzev_camsdk.so" ZEVCAM_SIM="$PWD/build/tools/zevcam-sim" \
    /usr/bin/python3 -m pytest -q -p no:cacheprovider -n 4 python/tests || py_rc=$?
rm -rf "$py_dir"
[ "$py_rc" -eq 5 ] && echo "python: pytest collected no tests" >&2
[ "$py_rc" -eq 0 ] || exit 1

step "C#"
# ZevCamSdk.dll, its NUnit tests and the sample, built with Mono into build/csharp and run against
# this build's library and emulated camera.
bash csharp/run-tests.sh build

step "windows: zev_camsdk.dll, 32-bit and 64-bit, under Wine against this build's zevcam-sim"
# Cross-built with mingw-w64; the dependencies are built once per build folder (cold in CI). The zips
# take the C# binding built above.
export ZEVCAMSDK_ASSEMBLY=$PWD/build/csharp/ZevCamSdk.dll
bash scripts/build-windows.sh i686 build-win32
bash tests/windows/run.sh build-win32/cmake build/tools/zevcam-sim
bash scripts/build-windows.sh x86_64 build-win64
bash tests/windows/run.sh build-win64/cmake build/tools/zevcam-sim
unset ZEVCAMSDK_ASSEMBLY

step "arm64: the library, the tools, the bridge and the suite cross-built, run under qemu-aarch64"
# Debian's aarch64-linux-gnu compiler against Debian's arm64 packages (installed by the script, which
# also has binfmt_misc hand arm64 programs to qemu-aarch64); ZEV_JOBS sets the build's parallelism.
bash scripts/build-arm64.sh build-arm64
bash tests/arm64/run.sh build-arm64

step "address and undefined-behaviour sanitizers"
bash scripts/build.sh build-asan -DZEV_SANITIZE=address -DCMAKE_BUILD_TYPE=Debug -DZEV_BUILD_TOOLS=ON \
    -DZEV_BUILD_BENCH=ON
export ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
(cd build-asan && ctest -j"$jobs" --output-on-failure --timeout 600)
step "C# under AddressSanitizer (libasan preloaded into Mono)"
ZEV_CS_ASAN=1 bash csharp/run-tests.sh build-asan

step "fault soak: 20 cameras, ${soak_seconds} s, sanitizers on"
./build-asan/bench/soak/zev_soak --cameras 20 --seconds "$soak_seconds"

step "network faults: cameras in network namespaces, ${ZEV_NETFAULT_SECONDS:-60} s, sanitizers on"
bash tests/netfault/ci.sh build-asan "${ZEV_NETFAULT_SECONDS:-60}"
unset ASAN_OPTIONS UBSAN_OPTIONS

step "thread sanitizer"
bash scripts/build.sh build-tsan -DZEV_SANITIZE=thread -DCMAKE_BUILD_TYPE=Debug -DZEV_BUILD_TOOLS=ON
(cd build-tsan && TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
    ctest -j"$jobs" --output-on-failure --timeout 600)
step "network faults under the thread sanitizer: 20 cameras, 30 s"
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 bash tests/netfault/ci.sh build-tsan 30 20 soak

step "fuzz: every target for ${fuzz_seconds} s"
bash fuzz/run.sh "$fuzz_seconds"
echo "all tests passed in $((SECONDS / 60)) min $((SECONDS % 60)) s"
