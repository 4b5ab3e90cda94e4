#!/usr/bin/env bash
# fuzz/run.sh SECONDS [TARGET...]: builds the fuzz targets with clang into build-fuzz and runs every
# target (or the ones named) for SECONDS, all at once, each starting from its seed corpus in
# fuzz/corpus/<target>/ and from what earlier runs found (build-fuzz/corpus/<target>/). Prints one
# line per target: executions, executions per second, peak memory, corpus size, crashes. Exits
# non-zero when a target crashed, leaked, hung or could not run; the inputs that did it are in
# build-fuzz/artifacts/<target>/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:?usage: fuzz/run.sh SECONDS [TARGET...]}
shift
out=build-fuzz

cmake -S . -B "$out" -G Ninja -DZEV_BUILD_FUZZ=ON -DZEV_BUILD_TESTS=OFF -DZEV_BUILD_TOOLS=OFF \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$out" -- -j"$(nproc)" >"$out/build.log" 2>&1 || { cat "$out/build.log"; exit 1; }

if [ $# -gt 0 ]; then
    targets=("$@")
else
    targets=()
    for src in fuzz/*.cpp; do targets+=("$(basename "$src" .cpp)"); done
fi

# Each target is one process; the sanitizers' own checks (leaks included) stay on.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:allocator_may_return_null=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
pids=()
for t in "${targets[@]}"; do
    mkdir -p "$out/corpus/$t" "$out/artifacts/$t" "$out/logs" "fuzz/corpus/$t"
    rm -f "$out/artifacts/$t"/*
    "$out/fuzz/$t" -max_total_time="$seconds" -max_len=8192 -timeout=30 -rss_limit_mb=3072 \
        -print_final_stats=1 -artifact_prefix="$out/artifacts/$t/" \
        "$out/corpus/$t" "fuzz/corpus/$t" >"$out/logs/$t.log" 2>&1 &
    pids+=($!)
done

failed=0
for i in "${!targets[@]}"; do
    t=${targets[$i]}
    rc=0
    wait "${pids[$i]}" || rc=$?
    log="$out/logs/$t.log"
    execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
    rss=$(sed -n 's/^stat::peak_rss_mb: *//p' "$log" | tail -1)
    # A target that died on its first inputs has no corpus line: that is reported below, not here.
    corpus=$(grep -oE 'corp: [0-9]+' "$log" | tail -1 | cut -d' ' -f2 || true)
    crashes=$(find "$out/artifacts/$t" -type f | wc -l)
    printf '%-22s %11s executions %7s/s  %5s MB  corpus %6s inputs  %s crashes\n' "$t" "${execs:-?}" \
        "${rate:-?}" "${rss:-?}" "${corpus:-?}" "$crashes"
    if [ "$rc" -ne 0 ] || [ "$crashes" -ne 0 ]; then
        failed=1
        echo "  $t: exit status $rc; log $log, inputs in $out/artifacts/$t/" >&2
        grep -m3 -E 'ERROR|invariant broken|runtime error' "$log" | sed 's/^/  /' >&2 || true
    fi
done
exit "$failed"
