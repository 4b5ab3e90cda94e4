#!/usr/bin/env bash
# run-tests.sh BUILD_DIR [NUNIT_OPTIONS...]: builds ZevCamSdk.dll, the tests and the sample with Mono's mcs into
# BUILD_DIR/csharp, and runs the NUnit tests against BUILD_DIR's library and zevcam-sim. Exits non-zero
# when a build or a test fails. ZEV_CS_ASAN=1: the native side under AddressSanitizer (BUILD_DIR is an
# ASan build), preloading libasan into Mono. Options go to nunit-console, e.g. -run=ZevCamSdk.Tests.EventTests.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
build=$(cd "${1:?usage: run-tests.sh BUILD_DIR [NUNIT_OPTIONS...]}" && pwd)
shift
out="$build/csharp"
mkdir -p "$out"
nunit=$(ls /usr/lib/cli/nunit.framework-2.6*/nunit.framework.dll | tail -1)

bash "$here/build.sh" "$out"
mcs -langversion:7 -target:library -debug -nowarn:1591 -r:"$out/ZevCamSdk.dll" -r:"$nunit" \
    -r:System.Core.dll -out:"$out/ZevCamSdk.Tests.dll" "$here"/tests/*.cs
mcs -langversion:7 -target:exe -r:"$out/ZevCamSdk.dll" -out:"$out/ExitProbe.exe" "$here"/tests/probe/*.cs
cp "$nunit" "$out/"

export LD_LIBRARY_PATH="$build${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
export ZEV_SOURCE_DIR="$root" ZEVCAM_SIM="$build/tools/zevcam-sim"
if [ "${ZEV_CS_ASAN:-0}" = 1 ]; then
    asan=$(gcc -print-file-name=libasan.so)
    # Mono's own allocations are not the library's to answer for; its signals are its own.
    # Leaks are not looked for: Mono keeps much of what it allocates until the process ends.
    export LD_PRELOAD="$asan" ASAN_OPTIONS="detect_leaks=0:handle_segv=0:allow_user_segv_handler=1:abort_on_error=1"
    export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
fi
cd "$out"
# A hang (a handle left open at unload, a callback that never returns) fails like a test.
exec timeout --kill-after=30 1800 nunit-console -nologo -labels -noshadow -result="$out/TestResult.xml" "$@" \
    "$out/ZevCamSdk.Tests.dll"
