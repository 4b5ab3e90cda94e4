#!/usr/bin/env bash
# tests/windows/suite.sh WIN_BUILD_DIR: the main GoogleTest suite (zev_tests.exe, cross-built by
# scripts/build-windows.sh) under Wine, each test in a process of its own as ctest runs it on Linux
# (global library state never leaks from one test into the next), ZEV_JOBS (default 4) at a time.
# A test passes when its output holds gtest's "[  PASSED  ] 1 test." and no "[  FAILED  ]": Wine's
# exit status is not reliable. Tests that need what only POSIX offers are not built for Windows
# (#ifndef _WIN32 in their sources, each with its reason; the README lists them).
# Run by tests/windows/run.sh, or alone (it then starts and ends Wine's server itself).
set -euo pipefail
dir=$(realpath "${1:?windows build directory}")
exe=$dir/zev_tests.exe
jobs=${ZEV_JOBS:-4}
[ -f "$exe" ] || { echo "suite: no $exe (scripts/build-windows.sh builds it)" >&2; exit 1; }
case $(objdump -f "$exe" 2>/dev/null | sed -n 's/.*file format //p') in
  pei-i386) arch=i686 ;;
  pei-x86-64) arch=x86_64 ;;
  *) echo "suite: $exe is no Windows program" >&2; exit 1 ;;
esac
export WINEPREFIX=$dir/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
[ $arch = i686 ] && export WINEARCH=win32 || export WINEARCH=win64
work=$(mktemp -d)
own_server=0
if [ -z "${ZEV_WINE_SERVER_UP:-}" ]; then
  own_server=1
  wineserver -p 2>/dev/null || true
  timeout 120 wineboot -i >/dev/null 2>&1 || { echo "suite: SKIPPED: wine cannot start here"; rm -rf "$work"; exit 0; }
fi
cleanup() { [ $own_server -eq 0 ] || wineserver -k 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT

# The test names, as gtest lists them ("Suite." then "  Name", parameters after "  #").
(cd "$dir" && timeout 120 wine "$exe" --gtest_list_tests) 2>/dev/null | tr -d '\r' |
  awk '/^[^ ]/ { suite = $1; next } /^  / { print suite $1 }' >"$work/tests"
total=$(wc -l <"$work/tests")
if [ "$total" -eq 0 ]; then echo "FAIL: zev_tests.exe listed no tests"; exit 1; fi
echo "-- the GoogleTest suite under Wine ($arch): $total tests, $jobs at a time"

mkdir "$work/out"
run_one() {
  local name=$1 out=$2/out/${1//\//_}.txt
  (cd "$3" && timeout 240 wine "$4" --gtest_filter="$name") >"$out" 2>&1 || echo "exit status $?" >>"$out"
}
export -f run_one
t0=$(date +%s)
xargs -a "$work/tests" -d '\n' -P "$jobs" -I{} bash -c 'run_one "$@"' _ {} "$work" "$dir" "$exe"
seconds=$(( $(date +%s) - t0 ))

passed=0 skipped=() failed=()
while IFS= read -r name; do
  out=$work/out/${name//\//_}.txt
  if tr -d '\r' <"$out" | grep -q '^\[  SKIPPED \] 1 test'; then
    skipped+=("$name: $(tr -d '\r' <"$out" | grep -m1 -A1 'Skipped' | tail -1)")
  elif tr -d '\r' <"$out" | grep -q '^\[  PASSED  \] 1 test\.' && ! grep -q '^\[  FAILED  \]' "$out"; then
    passed=$((passed + 1))
  else
    failed+=("$name")
    echo "FAIL: $name"
    tr -d '\r' <"$out" | grep -E 'Failure|error|Expected|Which is|Value of|Actual|exit status|\[  FAILED' | head -20 | sed 's/^/    /'
  fi
done <"$work/tests"
for s in "${skipped[@]}"; do echo "skipped: $s"; done
echo "suite ($arch): $passed passed, ${#skipped[@]} skipped, ${#failed[@]} failed of $total in $seconds s"
[ ${#failed[@]} -eq 0 ]
