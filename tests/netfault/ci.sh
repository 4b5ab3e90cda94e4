#!/usr/bin/env bash
# tests/netfault/ci.sh BUILD_DIR [SECONDS] [CAMERAS] [RUNS]: the network-fault step of the test
# command.
# Runs, all at once and each in a private network namespace of its own (tests/netfault/run.sh):
# the scenarios that time the reconnect back-off after connects that fail at once (backoff), the
# heartbeat detection of a partition (partition) and of a half-open connection (halfopen), the
# back-off after rejects (reject), a delayed radio link that must not drop (delay), 400 cameras cut
# off while healthy ones keep their timing (blackhole), a camera 100 ms away that connects and
# reconnects and takes an upload over a slow link (far); and a soak of
# CAMERAS cameras (50) under every fault for SECONDS (60). Prints each run's lines and one summary
# line per run; exits non-zero when one failed. RUNS (words) picks some of them.
# Skips with one line (exit 0) when this machine cannot make network namespaces.
set -uo pipefail
cd "$(dirname "$0")/../.."
build=${1:?usage: tests/netfault/ci.sh BUILD_DIR [SECONDS] [CAMERAS] [RUNS]}
seconds=${2:-60}
cameras=${3:-50}
read -r -a runs <<<"${4:-backoff partition halfopen reject delay blackhole far soak}"
host=$build/tests/netfault/netfault_host
logs=$build/netfault
mkdir -p "$logs"

if [ "$(id -u)" -ne 0 ] || ! unshare -n true 2>/dev/null || ! command -v nft >/dev/null; then
    echo "network faults: skipped (this machine cannot make network namespaces: needs root, unshare and nft)"
    exit 0
fi

pids=()
for r in "${runs[@]}"; do
    args=(--mode "$r")
    [ "$r" = soak ] && args+=(--cameras "$cameras" --seconds "$seconds" --table "$logs/soak-table.txt")
    # Each run in a directory of its own: the library looks for its log configuration there.
    mkdir -p "$logs/$r"
    (cd "$logs/$r" && exec bash "$OLDPWD/tests/netfault/run.sh" "$OLDPWD/$host" "${args[@]}") \
        >"$logs/$r.log" 2>&1 &
    pids+=($!)
done

failed=0
summary=()
for i in "${!runs[@]}"; do
    r=${runs[$i]}
    rc=0
    wait "${pids[$i]}" || rc=$?
    echo "-- $r"
    grep -v '^log4cxx: ' "$logs/$r.log"
    if [ "$rc" -eq 77 ]; then
        summary+=("$r: skipped (no network namespaces)")
    elif [ "$rc" -ne 0 ]; then
        failed=1
        summary+=("$r: FAILED (exit status $rc, log $logs/$r.log)")
    else
        summary+=("$r: passed")
    fi
done
echo "-- network faults"
printf '%s\n' "${summary[@]}"
exit "$failed"
