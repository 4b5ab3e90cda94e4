#!/usr/bin/env bash
# tests/windows/run.sh WIN_BUILD_DIR ZEVCAM_SIM: checks a Windows build (scripts/build-windows.sh):
# the DLL's export and import tables, then the C host programs and zevcam.exe under Wine against
# the Linux zevcam-sim on loopback (127.0.23.x; Wine uses the host's sockets), then zevcam-sim.exe
# under Wine serving the Linux zevcam (beside ZEVCAM_SIM) and the Windows programs. Each case checks
# the marker lines the program prints, since Wine's exit status is not reliable.
set -euo pipefail
dir=$(realpath "${1:?windows build directory}")
sim=$(realpath "${2:?path of the Linux zevcam-sim}")
here=$(cd "$(dirname "$0")" && pwd)
header=$here/../../include/zev_camsdk.h
dll=$dir/zev_camsdk.dll
case $(objdump -f "$dll" 2>/dev/null | sed -n 's/.*file format //p') in
  pei-i386) arch=i686 ;;
  pei-x86-64) arch=x86_64 ;;
  *) echo "windows: $dll is no Windows DLL" >&2; exit 1 ;;
esac
objdump=$arch-w64-mingw32-objdump
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }

echo "-- export and import tables ($arch)"
want=$(sed -n 's/^ZEV_CAMSDK_API .*ZEV_CDECL \(ZEV_CAMSDK_[A-Za-z0-9_]*\)(.*/\1/p' "$header" | sort)
have=$($objdump -p "$dll" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' | sed -n 's/^\s*\[ *[0-9]*\] //p' | sort)
if [ -n "$want" ] && [ "$want" = "$have" ]; then
  pass "the DLL exports exactly the header's $(echo "$want" | wc -l) functions, undecorated"
else
  fail "exports differ from the header:"; diff <(echo "$want") <(echo "$have") || true
fi
system_dlls="advapi32.dll kernel32.dll msvcrt.dll ws2_32.dll mswsock.dll rpcrt4.dll shell32.dll user32.dll ole32.dll"
imports=$($objdump -p "$dll" | sed -n 's/^\s*DLL Name: //p' | tr 'A-Z' 'a-z' | sort -u)
bad=""
for d in $imports; do [[ " $system_dlls " == *" $d "* ]] || bad="$bad $d"; done
if [ -z "$bad" ]; then pass "imports only system DLLs: $(echo $imports)"; else fail "imports non-system DLLs:$bad"; fi
# The version resource: the fixed block's file and product versions, and the texts beside them.
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$dir/CMakeCache.txt")
fixed=$(od -An -v -tx1 "$dll" | tr -d ' \n' | grep -o 'bd04effe00000100.\{32\}' | head -1 | cut -c17-)
le32() { echo $((16#${1:6:2}${1:4:2}${1:2:2}${1:0:2})); }
fixed_text() { local ms ls; ms=$(le32 "${fixed:$1:8}"); ls=$(le32 "${fixed:$(($1 + 8)):8}")
  echo "$((ms >> 16)).$((ms & 65535)).$((ls >> 16))"; }
resource_value() { strings -el "$dll" | sed -n "/^$1\$/{n;p;q}"; }
if [ -n "$fixed" ] && [ "$(fixed_text 0)" = "$version" ] && [ "$(fixed_text 16)" = "$version" ] &&
   [ "$(resource_value FileVersion)" = "$version" ] && [ "$(resource_value ProductVersion)" = "$version" ] &&
   [ "$(resource_value ProductName)" = "zev_camsdk" ] && [ -n "$(resource_value FileDescription)" ] &&
   resource_value LegalCopyright | grep -q 'Apache License, Version 2.0'; then
  pass "version resource: $version, \"$(resource_value FileDescription)\", $(resource_value LegalCopyright)"
else
  fail "version resource (want $version): fixed ${fixed:-none}, FileVersion \"$(resource_value FileVersion)\"," \
    "ProductVersion \"$(resource_value ProductVersion)\", ProductName \"$(resource_value ProductName)\"," \
    "LegalCopyright \"$(resource_value LegalCopyright)\""
fi
if [ -f "$dir/zev_camsdk.lib" ] && command -v llvm-nm >/dev/null; then
  n=$(llvm-nm "$dir/zev_camsdk.lib" 2>/dev/null | grep -c ' T __imp_.*ZEV_CAMSDK_' || true)
  [ "$n" -eq "$(echo "$want" | wc -l)" ] && pass "zev_camsdk.lib imports all $n functions" \
    || fail "zev_camsdk.lib holds $n of the functions"
fi

# An MSVC-style link (clang and lld-link stand in for cl and link) against zev_camsdk.lib imports
# the undecorated names from zev_camsdk.dll.
if [ -f "$dir/zev_camsdk.lib" ] && command -v clang >/dev/null && command -v lld-link >/dev/null; then
  [ $arch = i686 ] && target=i686-pc-windows-msvc || target=x86_64-pc-windows-msvc
  probe=$(mktemp -d)
  printf 'int __cdecl ZEV_CAMSDK_Init(void);\nvoid __cdecl ZEV_CAMSDK_Fini(void);\nint entry(void) { ZEV_CAMSDK_Init(); ZEV_CAMSDK_Fini(); return 0; }\n' >"$probe/p.c"
  if clang --target=$target -c "$probe/p.c" -o "$probe/p.obj" &&
     lld-link /nologo /entry:entry /subsystem:console /nodefaultlib /out:"$probe/p.exe" "$probe/p.obj" "$dir/zev_camsdk.lib" &&
     [ "$($objdump -p "$probe/p.exe" | sed -n '/DLL Name: zev_camsdk.dll/,/^$/p' | grep -cE ' ZEV_CAMSDK_(Init|Fini)$')" -eq 2 ]; then
    pass "an MSVC-style link against zev_camsdk.lib imports ZEV_CAMSDK_Init and ZEV_CAMSDK_Fini from zev_camsdk.dll"
  else
    fail "an MSVC-style link against zev_camsdk.lib"
  fi
  rm -rf "$probe"
fi

echo "-- under Wine"
export WINEPREFIX=$dir/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
[ $arch = i686 ] && export WINEARCH=win32 || export WINEARCH=win64
# One server kept for the whole run: each program then starts in a fraction of a second.
if ! command -v wine >/dev/null || ! { wineserver -p 2>/dev/null || true; timeout 120 wineboot -i >/dev/null 2>&1; }; then
  echo "windows: SKIPPED the Wine tests: wine cannot start here"
  [ $failures -eq 0 ]; exit
fi
work=$(mktemp -d)
sim_pid=""
stop_sim() {
  if [ -n "$sim_pid" ]; then exec 3>&- || true; wait "$sim_pid" 2>/dev/null || true; sim_pid=""; fi
}
cleanup() { stop_sim; wineserver -k 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT
# start_sim N ARGS...: zevcam-sim on 127.0.23.N, its input held open on fd 3 (its end stops it).
# sim_cmd is the program: the Linux zevcam-sim, or zevcam-sim.exe under Wine (start_winsim).
sim_cmd=("$sim")
start_sim() {
  local n=$1; shift
  sim_log=$work/sim$n.log; rm -f "$work/in$n"; mkfifo "$work/in$n"; exec 3<>"$work/in$n"
  (cd "$dir" && exec "${sim_cmd[@]}" --address 127.0.23.$n "$@") <"$work/in$n" >"$sim_log" 2>&1 3>&- &
  sim_pid=$!
  for _ in $(seq 1 1200); do
    grep -q "on ports" "$sim_log" && return 0
    kill -0 $sim_pid 2>/dev/null || break
    sleep 0.05
  done
  fail "${sim_cmd[*]} did not start on 127.0.23.$n"; cat "$sim_log"; return 1
}
start_winsim() { sim_cmd=(timeout 300 wine ./zevcam-sim.exe); start_sim "$@"; local rc=$?; sim_cmd=("$sim"); return $rc; }
# run_case NAME MARKER... -- COMMAND...: runs a Windows program in the build folder; every marker must appear.
run_case() {
  local name=$1; shift; local markers=()
  while [ "$1" != "--" ]; do markers+=("$1"); shift; done; shift
  local out=$work/out.txt rc=0
  (cd "$dir" && timeout 120 wine "$@") >"$out" 2>&1 || rc=$?
  for m in "${markers[@]}"; do
    if ! grep -qF -- "$m" "$out"; then fail "$name: no \"$m\" (exit $rc)"; sed 's/^/    /' "$out"; return; fi
  done
  pass "$name"
}
# run_gtest NAME PROGRAM: a GoogleTest program passes.
run_gtest() {
  local name=$1 out=$work/gtest.txt rc=0; shift
  (cd "$dir" && timeout 300 wine "$@") >"$out" 2>&1 || rc=$?
  if grep -q '^\[  PASSED  \]' "$out" && ! grep -q '^\[  FAILED  \]' "$out"; then
    pass "$name: $(grep '^\[==========\] .* ran' "$out" | sed 's/^\[==========\] //')"
  else
    fail "$name (exit $rc)"; grep -E '^\[  FAILED|Failure|error' "$out" | head -20 | sed 's/^/    /'
  fi
}
run_gtest "the platform layer's tests" ./zev_platform_tests.exe
# run_fed NAME COUNT MARKER... -- COMMAND...: as run_case, and once the program has subscribed, the
# camera pushes COUNT plate results (a result pushed before the subscription would not be sent).
run_fed() {
  local name=$1 count=$2; shift 2; local markers=()
  while [ "$1" != "--" ]; do markers+=("$1"); shift; done; shift
  local out=$work/out.txt rc=0
  : >"$out"
  (cd "$dir" && exec timeout 120 wine "$@") >"$out" 2>&1 &
  local pid=$!
  for _ in $(seq 1 1200); do grep -q "^subscribed: " "$out" && break; kill -0 $pid 2>/dev/null || break; sleep 0.05; done
  for _ in $(seq 1 "$count"); do echo plate >&3; done
  wait $pid || rc=$?
  for m in "${markers[@]}"; do
    if ! grep -qF -- "$m" "$out"; then fail "$name: no \"$m\" (exit $rc)"; sed 's/^/    /' "$out"; return; fi
  done
  pass "$name"
}
n=0
for host in zev_host_implib zev_host_dynamic; do
  n=$((n + 1)); start_sim $n --quiet
  run_fed "$host: 3 plate results with both pictures, then Fini" 3 "PLATES-OK 3" "FINI-DONE" -- ./$host.exe plates 127.0.23.$n 3 fini
  stop_sim
  n=$((n + 1)); start_sim $n --quiet
  run_fed "$host: 3 plate results, exit without Fini" 3 "PLATES-OK 3" "EXIT-WITHOUT-FINI" -- ./$host.exe plates 127.0.23.$n 3 nofini
  stop_sim
done
n=$((n + 1)); start_sim $n --quiet
run_case "Init and Fini twice with a handle open" "CYCLES-OK" -- ./zev_host_implib.exe cycles 127.0.23.$n
stop_sim
n=$((n + 1)); start_sim $n --quiet
run_fed "DisConnect from the plate callback" 3 "DisConnect from the callback: 0" "CBDISC-OK" -- ./zev_host_dynamic.exe cbdisconnect 127.0.23.$n
stop_sim
n=$((n + 1)); start_sim $n --drop-every 2 --quiet
run_case "a dropped camera: offline, reconnect with the back-off, online" "status after the reconnect: 1" "RECONNECT-OK" -- ./zev_host_implib.exe reconnect 127.0.23.$n
stop_sim
n=$((n + 1)); start_sim $n
run_case "zevcam.exe ADDRESS time get" "time: " "T" ":" -- ./zevcam.exe --user admin --password admin 127.0.23.$n time get
run_case "zevcam.exe ADDRESS net get (auxiliary channel, port 8117)" "address1: " "address3: " -- ./zevcam.exe 127.0.23.$n net get
stop_sim
grep -q '"cmd":"getTime"\|getTime' "$sim_log" || fail "zevcam.exe time: the camera saw no time query"
# The demo logs in with the credentials it is given (here a camera whose password is no default),
# and without any it refuses before it connects: there is no built-in password.
n=$((n + 1)); start_sim $n --user gate --password 'S3cret pw'
ZEVCAM_USER=gate ZEVCAM_PASSWORD='S3cret pw' run_case "zevcam.exe demo with ZEVCAM_USER and ZEVCAM_PASSWORD" \
  "summary: 3 plate results, 0 step(s) failed" -- ./zevcam.exe demo 127.0.23.$n
run_case "zevcam.exe demo with --user and --password" "summary: 3 plate results, 0 step(s) failed" \
  -- ./zevcam.exe --user gate --password 'S3cret pw' demo 127.0.23.$n
stop_sim
n=$((n + 1)); start_sim $n
run_case "zevcam.exe demo without credentials is refused" "give --user and --password (or ZEVCAM_USER and ZEVCAM_PASSWORD)" \
  -- ./zevcam.exe demo 127.0.23.$n
stop_sim
! grep -q '^recv ' "$sim_log" || fail "zevcam.exe demo without credentials: the camera heard from it"
# The host's ANSI code page decides how a picture's path is read: 936 (GBK) under a Chinese locale.
# Wine names the file on disk in the Linux locale's character set: a private zh_CN.UTF-8 locale
# (LOCPATH) when the machine has none.
if ! locale -a 2>/dev/null | grep -qi '^zh_CN\.utf-\?8$'; then
  mkdir -p "$work/locale"
  localedef -i zh_CN -f UTF-8 "$work/locale/zh_CN.UTF-8" >/dev/null 2>&1 || true
  export LOCPATH=$work/locale
fi
n=$((n + 1)); start_sim $n
LANG=zh_CN.UTF-8 LC_ALL=zh_CN.UTF-8 run_case "GBK path of an advertising picture (code page 936)" "ANSI code page 936" "ADVERT-OK" \
  -- ./zev_host_implib.exe advert 127.0.23.$n
stop_sim
LANG=zh_CN.UTF-8 LC_ALL=zh_CN.UTF-8 run_gtest "the platform layer's tests under code page 936" ./zev_platform_tests.exe
if grep -qF '"picName":"广告.jpg"' "$sim_log"; then pass "the camera got \"picName\":\"广告.jpg\" in UTF-8"
else fail "the camera did not get the picture's name in UTF-8"; grep -i advert "$sim_log" | head -3; fi

# zevcam-sim.exe, the emulated camera built for Windows, under Wine: serving the Linux zevcam, and
# zevcam.exe and a C host under Wine; its input lines push plates; the end of its input stops it.
linux_zevcam=$(dirname "$sim")/zevcam
# stopped_sim NAME: the camera of the last start_sim stopped at the end of its input.
stopped_sim() {
  stop_sim
  if grep -q "zevcam-sim: stopped" "$sim_log"; then pass "$1"; else fail "$1"; sed 's/^/    /' "$sim_log" | tail -5; fi
}
if [ -x "$dir/zevcam-sim.exe" ]; then
  if start_winsim 41; then
    out=$work/linux.txt
    if timeout 60 "$linux_zevcam" --user admin --password admin 127.0.23.41 time get >"$out" 2>&1 &&
       grep -q "^time: " "$out" && grep -q "recv getTime 50003" "$sim_log"; then
      pass "zevcam-sim.exe serves the Linux zevcam: time get"
    else
      fail "zevcam-sim.exe serving the Linux zevcam"; sed 's/^/    /' "$out" "$sim_log" | tail -10
    fi
    if timeout 60 "$linux_zevcam" 127.0.23.41 net get >"$out" 2>&1 && grep -q "^devid: ZEV-LPR-000001" "$out"; then
      pass "zevcam-sim.exe serves the Linux zevcam: net get (auxiliary channel, port 8117)"
    else
      fail "zevcam-sim.exe serving the auxiliary channel"; sed 's/^/    /' "$out" | tail -5
    fi
    stopped_sim "zevcam-sim.exe stops at the end of its input"
  fi
  if start_winsim 42; then
    run_case "zevcam.exe against zevcam-sim.exe: time get" "time: " -- ./zevcam.exe --user admin --password admin 127.0.23.42 time get
    run_case "zevcam.exe demo against zevcam-sim.exe" "summary: 3 plate results, 0 step(s) failed" -- ./zevcam.exe --user admin --password admin demo 127.0.23.42
    stop_sim
  fi
  if start_winsim 43 --quiet; then
    run_fed "zevcam-sim.exe input lines push 3 plate results to zev_host_implib.exe" 3 "PLATES-OK 3" "FINI-DONE" \
      -- ./zev_host_implib.exe plates 127.0.23.43 3 fini
    grep -c "^push plate " "$sim_log" | grep -qx 3 || fail "zevcam-sim.exe did not say it pushed 3 plates"
    stop_sim
  fi
  # The camera's own side ends the connection: its thread must close it and take the next one.
  if start_winsim 44 --drop-every 2 --quiet; then
    run_case "zevcam-sim.exe dropping the connection: offline, reconnect, online" "status after the reconnect: 1" \
      "RECONNECT-OK" -- ./zev_host_implib.exe reconnect 127.0.23.44
    stop_sim
  fi
else
  fail "no zevcam-sim.exe in $dir"
fi
# The main GoogleTest suite, each test in a process of its own (tests/windows/suite.sh).
if ZEV_WINE_SERVER_UP=1 bash "$here/suite.sh" "$dir"; then pass "the GoogleTest suite"; else fail "the GoogleTest suite"; fi
[ $failures -eq 0 ] && echo "windows ($arch): all checks passed" || { echo "windows ($arch): $failures check(s) failed"; exit 1; }
