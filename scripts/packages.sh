#!/usr/bin/env bash
# packages.sh [DIR]: builds the Debian packages in DIR (default build-pkg), checks them with lintian,
# installs them, builds the C example with pkg-config and the C++ example with find_package against
# the installed copy, runs both against zevcam-sim and removes the packages again (also when a step
# fails). Needs root (or sudo) for dpkg.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build-pkg}
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
address=${ZEV_PKG_ADDRESS:-127.0.9.1}   # a loopback address of its own: the tests use 127.1-250.x.x, the soak 127.0.100+
packages=(libzev-camsdk1 libzev-camsdk-dev zevcam-tools zevcam-bridge python3-zev-camsdk)
broker_port=18839

# The packages install into /usr, so the folder is configured for that prefix (and its multiarch
# library folder); no tests are built into it.
bash scripts/build.sh "$dir" -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_BUILD_TYPE=Release -DZEV_BUILD_TESTS=OFF
rm -f "$dir"/*.deb
(cd "$dir" && cpack -G DEB >/dev/null)
debs=("$dir"/libzev-camsdk1_*.deb "$dir"/libzev-camsdk-dev_*.deb "$dir"/zevcam-tools_*.deb "$dir"/zevcam-bridge_*.deb
      "$dir"/python3-zev-camsdk_*_all.deb)
for d in "${debs[@]}"; do
    echo "$(basename "$d"): $(dpkg-deb -f "$d" Depends)"
done
# The development files belong to exactly the library of the same version.
runtime_version=$(dpkg-deb -f "${debs[0]}" Version)
[ "$(dpkg-deb -f "${debs[1]}" Depends)" = "libzev-camsdk1 (= $runtime_version)" ] ||
    { echo "libzev-camsdk-dev does not depend on libzev-camsdk1 (= $runtime_version)" >&2; exit 1; }

# lintian: errors fail the step, warnings are shown.
lintian_out=$(lintian --allow-root "${debs[@]}" 2>&1 || true)
[ -n "$lintian_out" ] && echo "$lintian_out"
if grep -q '^E:' <<<"$lintian_out"; then
    echo "lintian found errors" >&2
    exit 1
fi

work=$(mktemp -d)
sim=""
broker=""
bridge=""
cleanup() {
    exec 9>&- 2>/dev/null || true   # end of input stops the emulated camera
    for p in $bridge $broker $sim; do
        kill "$p" 2>/dev/null || true
        wait "$p" 2>/dev/null || true
    done
    $sudo dpkg --purge "${packages[@]}" >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT

$sudo dpkg --purge "${packages[@]}" >/dev/null 2>&1 || true
if ! $sudo dpkg -i "${debs[@]}" >"$work/dpkg.log" 2>&1; then
    # Dependencies that are missing come from the archive.
    DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout=600 -f install -y -qq >>"$work/dpkg.log" 2>&1 ||
        { cat "$work/dpkg.log"; exit 1; }
fi
dpkg-query -W -f='installed ${Package} ${Version}\n' "${packages[@]}"
echo "pkg-config zev_camsdk $(pkg-config --modversion zev_camsdk)"

# The consumers are built outside the source tree, from what the packages installed.
cp examples/minimal_host.c examples/cpp/minimal_host.cpp examples/cpp/CMakeLists.txt examples/log4cxx.properties "$work/"
(cd "$work" && cc -Wall -Wextra -o minimal_host minimal_host.c $(pkg-config --cflags --libs zev_camsdk))
cmake -S "$work" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$work/build" >/dev/null
for host in "$work/minimal_host" "$work/build/minimal_host_cpp"; do
    libs=$(ldd "$host")   # not piped into grep -q: under pipefail an early exit of grep fails ldd
    grep -Eq 'libzev_camsdk\.so\.1 => /(usr/)?lib/' <<<"$libs" ||
        { echo "$(basename "$host") does not use the installed library" >&2; exit 1; }
done

# The installed emulated camera pushes plates until its input ends.
mkfifo "$work/sim.in"
(cd "$work" && exec /usr/bin/zevcam-sim --address "$address" --user admin --password secret --plates 1000 \
    --interval 100 <"$work/sim.in" >"$work/sim.log" 2>&1) &
sim=$!
exec 9>"$work/sim.in"
for _ in $(seq 300); do
    grep -q 'on ports 9117' "$work/sim.log" 2>/dev/null && break
    sleep 0.1
done
grep -q 'on ports 9117' "$work/sim.log" 2>/dev/null || { cat "$work/sim.log"; echo "zevcam-sim did not start" >&2; exit 1; }
(cd "$work" && ./minimal_host "$address" admin secret 2 20) >"$work/c.out" ||
    { cat "$work/c.out" "$work/sim.log"; echo "C host failed" >&2; exit 1; }
(cd "$work" && ./build/minimal_host_cpp "$address" admin secret 2 20) >"$work/cpp.out" ||
    { cat "$work/cpp.out" "$work/sim.log"; echo "C++ host failed" >&2; exit 1; }
echo "C host:   $(grep -c '^plate ' "$work/c.out") plate results, e.g. $(grep -m1 '^plate ' "$work/c.out")"
echo "C++ host: $(grep -c '^plate ' "$work/cpp.out") plate results, e.g. $(grep -m1 '^plate ' "$work/cpp.out")"

# The Python package as installed, with Debian's python3 and nothing else on its path: imported from
# dist-packages, its version known to importlib.metadata, one plate result from the camera.
(cd "$work" && env -u PYTHONPATH -u ZEV_CAMSDK_LIBRARY /usr/bin/python3 -I - "$address" >"$work/py.out" 2>&1 <<'EOP'
import importlib.metadata, sys, zev_camsdk
assert zev_camsdk.__file__.startswith("/usr/lib/python3/dist-packages/zev_camsdk/"), zev_camsdk.__file__
assert importlib.metadata.version("zev_camsdk") == zev_camsdk.__version__
with zev_camsdk.Camera(sys.argv[1], user="admin", password="secret") as cam:
    cam.subscribe(plates=True, io=False, serial=False)
    ev = next(e for e in cam.events(timeout=20) if isinstance(e, zev_camsdk.PlateResult))
    print("plate", ev.plate, "full_size", ev.full_size, "online", cam.online)
EOP
) || { cat "$work/py.out"; echo "Python host failed" >&2; exit 1; }
echo "Python:   $(head -1 "$work/py.out")"

# The bridge as installed: its version, its manual pages, its configuration a conffile that passes
# the check as it is, its unit valid and not enabled.
zevcam-bridge --version
[ -f /usr/share/man/man1/zevcam-bridge.1.gz ] && [ -f /usr/share/man/man5/zevcam-bridge.yaml.5.gz ] ||
    { echo "the bridge's manual pages are not installed" >&2; exit 1; }
grep -qx ' */etc/zevcam-bridge/bridge.yaml [0-9a-f]*' <(dpkg-query -W -f='${Conffiles}\n' zevcam-bridge) ||
    { echo "/etc/zevcam-bridge/bridge.yaml is not a conffile" >&2; exit 1; }
zevcam-bridge --check-config /etc/zevcam-bridge/bridge.yaml
unit=$(dpkg -L zevcam-bridge | grep '/zevcam-bridge\.service$')
if command -v systemd-analyze >/dev/null; then
    # Only what systemd itself finds wrong with the unit fails ("man" may be missing from a build machine).
    verify=$(systemd-analyze verify "$unit" 2>&1 | grep -v "man " || true)
    [ -z "$verify" ] || { echo "$verify" >&2; exit 1; }
fi
for key in DynamicUser=yes StateDirectory=zevcam-bridge ProtectSystem=strict Restart=on-failure; do
    grep -qx "$key" "$unit" || { echo "$unit lacks $key" >&2; exit 1; }
done
[ -z "$(ls /etc/systemd/system/*.wants/zevcam-bridge.service 2>/dev/null)" ] ||
    { echo "the package enabled the unit" >&2; exit 1; }

# The unit's command line, in the unit's working directory, with its environment file, against the
# emulated camera and a broker of its own; SIGTERM ends it with "offline".
state=/var/lib/zevcam-bridge
$sudo mkdir -p "$state"
cat >"$work/mosquitto.conf" <<EOC
listener $broker_port $address
allow_anonymous true
EOC
# (9>&-: the emulated camera's input stays with this script alone, so that closing it ends the camera)
mosquitto -c "$work/mosquitto.conf" >"$work/mosquitto.log" 2>&1 9>&- &
broker=$!
echo "ZEVCAM_ENTRY1_PASSWORD=secret" | $sudo tee /etc/zevcam-bridge/bridge.env >/dev/null
$sudo tee /etc/zevcam-bridge/bridge.yaml >/dev/null <<EOC
broker: {host: $address, port: $broker_port, client_id: package-test}
journal: {path: $state/journal.db}
http: {address: $address, port: 9108}
cameras:
  - name: entry-1
    address: $address
    password_env: ZEVCAM_ENTRY1_PASSWORD
EOC
for _ in $(seq 100); do
    # exit 27: connected, and timed out waiting for a message: the broker is up
    rc=0
    mosquitto_sub -h "$address" -p "$broker_port" -t x -W 1 -C 1 >/dev/null 2>&1 || rc=$?
    [ "$rc" -eq 27 ] && break
    sleep 0.1
done
mosquitto_sub -h "$address" -p "$broker_port" -t 'zevcam/#' -v >"$work/mqtt.out" 2>&1 9>&- &
sub=$!
start=$(sed -n 's/^ExecStart=//p' "$unit")
envfile=$(sed -n 's/^EnvironmentFile=-\{0,1\}//p' "$unit")
(cd "$(sed -n 's/^WorkingDirectory=//p' "$unit")" && set -a && . "$envfile" && set +a && exec $start) \
    2>"$work/bridge.log" 9>&- &
bridge=$!
for _ in $(seq 200); do
    grep -q '^zevcam/entry-1/plate {' "$work/mqtt.out" && break
    sleep 0.1
done
grep -q '^zevcam/entry-1/plate {' "$work/mqtt.out" ||
    { cat "$work/bridge.log" "$work/mqtt.out"; echo "the installed bridge published no plate" >&2; exit 1; }
health=$(curl -s --noproxy '*' "http://$address:9108/healthz")
[ "$health" = "ok" ] || { echo "healthz: $health" >&2; exit 1; }
kill -TERM "$bridge"
wait "$bridge" || { cat "$work/bridge.log"; echo "the bridge did not end with 0 on SIGTERM" >&2; exit 1; }
bridge=""
for _ in $(seq 50); do
    grep -q '^zevcam/bridge/status offline' "$work/mqtt.out" && break
    sleep 0.1
done
kill "$sub" 2>/dev/null || true
grep -q '^zevcam/bridge/status offline' "$work/mqtt.out" || { echo "no offline status after SIGTERM" >&2; exit 1; }
echo "bridge:   $(grep -c '^zevcam/entry-1/plate {' "$work/mqtt.out") plates published; log: $(head -1 "$work/bridge.log")"
exec 9>&-
wait "$sim" || true
sim=""
kill "$broker" 2>/dev/null || true
wait "$broker" 2>/dev/null || true
broker=""

files=$(dpkg -L "${packages[@]}" | grep -v '^/\.$')
$sudo dpkg --purge "${packages[@]}" >/dev/null
left=$(dpkg-query -W -f='${Status}\n' "${packages[@]}" 2>/dev/null || true)
if grep -q 'install ok installed' <<<"$left"; then
    echo "packages still installed" >&2
    exit 1
fi
# Nothing of them is left: no file they installed (folders others share aside), no configuration,
# no state of the service.
for f in $files; do
    # (folders, and links to folders such as /lib on a merged /usr, are shared with others)
    if [ ! -d "$f" ] && { [ -f "$f" ] || [ -L "$f" ]; }; then echo "left after purge: $f" >&2; exit 1; fi
done
for d in /etc/zevcam-bridge /var/lib/zevcam-bridge /var/lib/private/zevcam-bridge /usr/share/doc/zevcam-bridge \
    /usr/lib/python3/dist-packages/zev_camsdk; do
    if [ -e "$d" ]; then echo "left after purge: $d" >&2; exit 1; fi
done
echo "packages built, installed, used and removed"
