#!/usr/bin/env bash
# tests/arm64/run.sh ARM64_BUILD_DIR: checks an arm64 build (scripts/build-arm64.sh) on this machine,
# its programs run by qemu-aarch64: that they are arm64 code with arm64's spin-wait hint, the test
# suite against the emulated camera (ctest), short soaks of camera and network faults, the Debian
# packages (lintian), and a
# host program built against the -dev package unpacked into a sysroot, which receives plates from
# the packaged zevcam-sim, beside the packaged bridge publishing them on a broker of this machine.
#   ZEV_JOBS                ctest's parallelism (default 4: the tests mostly wait on the network)
#   ZEV_ARM64_SOAK_SECONDS  the fault soak's length (default 30)
#   ZEV_ARM64_NETFAULT_SECONDS  the network-fault soak's length (default 30; needs root and namespaces)
# Prints one "arm64: skipped: ..." line and exits 0 when qemu-aarch64 cannot run arm64 programs here.
set -euo pipefail
dir=$(realpath "${1:?usage: tests/arm64/run.sh ARM64_BUILD_DIR}")
root=$(cd "$(dirname "$0")/../.." && pwd)
jobs=${ZEV_JOBS:-4}
soak_seconds=${ZEV_ARM64_SOAK_SECONDS:-30}
netfault_seconds=${ZEV_ARM64_NETFAULT_SECONDS:-30}
address=127.0.31.1   # the loopback addresses of these checks: 127.0.31.x
broker_port=18832
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }

if ! command -v qemu-aarch64 >/dev/null || [ ! -e /proc/sys/fs/binfmt_misc/qemu-aarch64 ] ||
   ! "$dir/tools/zevcam" --version >/dev/null 2>&1; then
  echo "arm64: skipped: qemu-aarch64 cannot run arm64 programs here (qemu-user and binfmt_misc: scripts/build-arm64.sh sets them up)"
  exit 0
fi

work=$(mktemp -d)
pids=()
cleanup() {
  exec 9>&- 2>/dev/null || true   # end of input stops the emulated camera
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
# wait_for FILE TEXT: until FILE holds TEXT (at most a minute: the programs run emulated). Pictures
# make some files binary.
wait_for() {
  for _ in $(seq 600); do grep -aqF -- "$2" "$1" 2>/dev/null && return 0; sleep 0.1; done
  return 1
}

echo "-- arm64 code"
for f in libzev_camsdk.so.1 tools/zevcam tools/zevcam-sim tools/bridge/zevcam-bridge tests/zev_tests; do
  machine=$(readelf -h "$dir/$f" | sed -n 's/^ *Machine: *//p')
  [ "$machine" = AArch64 ] && pass "$f: $machine" || fail "$f is built for '$machine', not AArch64"
done
# The spin-wait of the poll, worker and reply waits hints the processor with yield (pause on x86).
yields=$(aarch64-linux-gnu-objdump -d --no-show-raw-insn "$dir/libzev_camsdk.so.1" | grep -cw yield || true)
[ "$yields" -gt 0 ] && pass "the library's spin-waits hint with yield ($yields places)" ||
  fail "no yield instruction in the library's spin-waits"

echo "-- the test suite under qemu-aarch64"
if (cd "$dir" && ctest -j"$jobs" --output-on-failure --timeout 600) >"$dir/arm64-ctest.log" 2>&1; then
  pass "ctest: $(grep -E '^[0-9]+% tests passed' "$dir/arm64-ctest.log")"
else
  fail "ctest"; grep -E '^\s+[0-9]+ - |tests passed' "$dir/arm64-ctest.log" | sed 's/^/    /'
fi

echo "-- fault soak: 10 cameras, $soak_seconds s"
if (cd "$work" && "$dir/bench/soak/zev_soak" --cameras 10 --seconds "$soak_seconds") >"$work/soak.log" 2>&1; then
  pass "fault soak: $(grep -v '^log4cxx' "$work/soak.log" | tail -1)"
else
  fail "fault soak"; tail -20 "$work/soak.log" | sed 's/^/    /'
fi

echo "-- network faults: 20 cameras in network namespaces, $netfault_seconds s"
# The soak of tests/netfault (loss, partitions, rejects, removed routes, half-open connections,
# report floods) with the arm64 host and cameras; it says itself when namespaces cannot be made.
# (ci.sh takes the build folder relative to the checkout)
if bash "$root/tests/netfault/ci.sh" "$(realpath --relative-to="$root" "$dir")" "$netfault_seconds" 20 soak \
     >"$work/netfault.log" 2>&1; then
  pass "network faults: $(grep -E '^reports: ' "$work/netfault.log" | head -1) $(grep -E '^soak: |skipped' "$work/netfault.log" | tail -1)"
else
  fail "network faults"; grep -vE '^log4cxx' "$work/netfault.log" | tail -30 | sed 's/^/    /'
fi

echo "-- Debian packages"
rm -f "$dir"/*.deb
(cd "$dir" && cpack -G DEB) >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; fail "cpack"; }
debs=("$dir"/libzev-camsdk1_*_arm64.deb "$dir"/libzev-camsdk-dev_*_arm64.deb "$dir"/zevcam-tools_*_arm64.deb
      "$dir"/zevcam-bridge_*_arm64.deb)
for d in "${debs[@]}"; do
  [ -f "$d" ] && [ "$(dpkg-deb -f "$d" Architecture)" = arm64 ] && pass "$(basename "$d"): $(dpkg-deb -f "$d" Depends)" ||
    fail "no arm64 package $(basename "$d")"
done
runtime_version=$(dpkg-deb -f "${debs[0]}" Version)
[ "$(dpkg-deb -f "${debs[1]}" Depends)" = "libzev-camsdk1 (= $runtime_version)" ] ||
  fail "libzev-camsdk-dev does not depend on libzev-camsdk1 (= $runtime_version)"
lintian_out=$(lintian --allow-root "${debs[@]}" 2>&1 || true)
[ -n "$lintian_out" ] && echo "$lintian_out" | sed 's/^/    /'
grep -q '^E:' <<<"$lintian_out" && fail "lintian found errors" || pass "lintian: no errors"

echo "-- a host program against the packages, unpacked into a sysroot"
sysroot=$work/sysroot
for d in "${debs[@]}"; do dpkg-deb -x "$d" "$sysroot"; done
libdir=$sysroot/usr/lib/aarch64-linux-gnu
[ -e "$libdir/libzev_camsdk.so.1" ] && [ -e "$libdir/pkgconfig/zev_camsdk.pc" ] &&
  pass "the library and its pkg-config file in the multiarch folder" || fail "nothing in usr/lib/aarch64-linux-gnu"
cp "$root/examples/minimal_host.c" "$root/examples/cpp/minimal_host.cpp" "$root/examples/cpp/CMakeLists.txt" "$work/"
if (cd "$work" && aarch64-linux-gnu-gcc -Wall -Wextra -o minimal_host minimal_host.c \
      $(PKG_CONFIG_LIBDIR=$libdir/pkgconfig pkg-config --cflags --libs zev_camsdk)) &&
   cmake -S "$work" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
     -DCMAKE_TOOLCHAIN_FILE="$root/cmake/aarch64-linux-gnu.cmake" -DCMAKE_PREFIX_PATH="$sysroot/usr" >/dev/null &&
   cmake --build "$work/build" >/dev/null; then
  pass "minimal_host.c (pkg-config) and examples/cpp (find_package) built against the sysroot"
else
  fail "building the host programs against the sysroot"
fi
export LD_LIBRARY_PATH=$libdir   # the arm64 loader (/lib/ld-linux-aarch64.so.1) finds the packaged library
for host in "$work/minimal_host" "$work/build/minimal_host_cpp"; do
  [ -x "$host" ] || continue
  # (the arm64 loader's own list: LD_TRACE_LOADED_OBJECTS would ask the emulator's x86_64 loader)
  libs=$(qemu-aarch64 /lib/ld-linux-aarch64.so.1 --list "$host" 2>&1 || true)
  grep -qF "libzev_camsdk.so.1 => $libdir/" <<<"$libs" || fail "$(basename "$host") does not load the sysroot's library"
done
# The packaged emulated camera pushes plates until its input ends.
mkfifo "$work/sim.in"
(cd "$work" && exec "$sysroot/usr/bin/zevcam-sim" --address "$address" --user admin --password secret \
   --plates 1000 --interval 100 <"$work/sim.in" >"$work/sim.log" 2>&1) &
pids+=($!)
exec 9>"$work/sim.in"
if wait_for "$work/sim.log" "on ports 9117"; then
  for host in "$work/minimal_host" "$work/build/minimal_host_cpp"; do
    [ -x "$host" ] || continue
    name=$(basename "$host")
    if (cd "$work" && "$host" "$address" admin secret 2 60) >"$work/$name.out" 2>&1 &&
       [ "$(grep -c '^plate ' "$work/$name.out")" -ge 2 ]; then
      pass "$name under qemu-aarch64: $(grep -c '^plate ' "$work/$name.out") plate results, e.g. $(grep -m1 '^plate ' "$work/$name.out")"
    else
      fail "$name received no plates"; sed 's/^/    /' "$work/$name.out"
    fi
  done
else
  fail "the packaged zevcam-sim did not start"; cat "$work/sim.log"
fi

echo "-- the packaged bridge under qemu-aarch64 against mosquitto"
bridge=$sysroot/usr/bin/zevcam-bridge
"$bridge" --version >/dev/null && "$bridge" --check-config "$sysroot/etc/zevcam-bridge/bridge.yaml" >/dev/null &&
  pass "zevcam-bridge --version, and --check-config of its packaged configuration" ||
  fail "the packaged zevcam-bridge does not check its own configuration"
printf 'listener %s %s\nallow_anonymous true\n' "$broker_port" "$address" >"$work/mosquitto.conf"
mosquitto -c "$work/mosquitto.conf" >"$work/mosquitto.log" 2>&1 9>&- &
pids+=($!)
for _ in $(seq 100); do
  rc=0   # 27: connected, and no message within the wait: the broker is up
  mosquitto_sub -h "$address" -p "$broker_port" -t x -W 1 -C 1 >/dev/null 2>&1 || rc=$?
  [ "$rc" -eq 27 ] && break
  sleep 0.1
done
mosquitto_sub -h "$address" -p "$broker_port" -t 'zevcam/#' -v >"$work/mqtt.out" 2>&1 9>&- &
pids+=($!)
cat >"$work/bridge.yaml" <<EOC
broker: {host: $address, port: $broker_port, client_id: arm64-test}
journal: {path: $work/journal.db}
cameras:
  - name: entry-1
    address: $address
    password_env: ZEVCAM_ENTRY1_PASSWORD
EOC
(cd "$work" && ZEVCAM_ENTRY1_PASSWORD=secret exec "$bridge" "$work/bridge.yaml") 2>"$work/bridge.log" 9>&- &
bridge_pid=$!
if wait_for "$work/mqtt.out" "zevcam/entry-1/plate {"; then
  pass "the bridge published plates: $(grep -a -m1 '^zevcam/entry-1/plate ' "$work/mqtt.out" | cut -c1-100)"
else
  fail "the bridge published no plate"; sed 's/^/    /' "$work/bridge.log" | tail -20
fi
kill -TERM "$bridge_pid" 2>/dev/null || true
rc=0
wait "$bridge_pid" || rc=$?
if [ "$rc" -eq 0 ] && wait_for "$work/mqtt.out" "zevcam/bridge/status offline"; then
  pass "SIGTERM ends the bridge with 0 and \"offline\""
else
  fail "the bridge ended with $rc on SIGTERM"; tail -5 "$work/bridge.log" | sed 's/^/    /'
fi

[ $failures -eq 0 ] && echo "arm64: all checks passed" || { echo "arm64: $failures check(s) failed"; exit 1; }
