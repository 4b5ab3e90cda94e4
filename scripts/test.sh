#!/usr/bin/env bash
# Sets everything up on a fresh Debian machine, builds and runs every test: the suite in a normal
# build, the demo and the C example, then the whole suite again under AddressSanitizer with
# UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
jobs=$(nproc)
[ "$jobs" -lt 4 ] && jobs=4   # most tests wait on the network, not the processor

echo "== build"
bash scripts/build.sh build
echo "== tests"
(cd build && ctest -j"$jobs" --output-on-failure --timeout 300)
echo "== demo"
(cd build && ./tools/zevcam demo >/dev/null)

echo "== address and undefined-behaviour sanitizers"
bash scripts/build.sh build-asan -DZEV_SANITIZE=address -DCMAKE_BUILD_TYPE=Debug -DZEV_BUILD_TOOLS=ON
(cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest -j"$jobs" --output-on-failure --timeout 600)
echo "all tests passed"
