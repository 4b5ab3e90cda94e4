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
address=127.0.9.1   # a loopback address of its own: the tests use 127.1-250.x.x, the soak 127.0.100+
packages=(libzev-camsdk1 libzev-camsdk-dev zevcam-tools)

# The packages install into /usr, so the folder is configured for that prefix (and its multiarch
# library folder); no tests are built into it.
bash scripts/build.sh "$dir" -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_BUILD_TYPE=Release -DZEV_BUILD_TESTS=OFF
rm -f "$dir"/*.deb
(cd "$dir" && cpack -G DEB >/dev/null)
debs=("$dir"/libzev-camsdk1_*.deb "$dir"/libzev-camsdk-dev_*.deb "$dir"/zevcam-tools_*.deb)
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
cleanup() {
    exec 9>&- 2>/dev/null || true   # end of input stops the emulated camera
    if [ -n "$sim" ]; then
        kill "$sim" 2>/dev/null || true
        wait "$sim" 2>/dev/null || true
    fi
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
exec 9>&-
wait "$sim" || true
sim=""

$sudo dpkg --purge "${packages[@]}" >/dev/null
left=$(dpkg-query -W -f='${Status}\n' "${packages[@]}" 2>/dev/null || true)
if grep -q 'install ok installed' <<<"$left"; then
    echo "packages still installed" >&2
    exit 1
fi
echo "packages built, installed, used and removed"
