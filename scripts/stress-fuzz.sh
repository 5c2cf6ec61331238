#!/usr/bin/env bash
# The long run of the scanner link's connection handler fuzz target, for scripts/stress.sh: RUNS
# inputs in all, shared out over JOBS processes, from the seed corpus. Leaks are looked for once per
# process at its end (over every input it ran) rather than after each input, which would cost a
# third of the rate; scripts/fuzz.sh checks after each input. Prints the executions, the rate and
# the coverage; fails on a crash, a broken invariant or a leak.
# Inputs are at most FUZZ_MAX_LEN bytes (default 1024): a whole exchange is 150-600 bytes, so an
# input holds one to a few of them; longer inputs only repeat exchanges (lines too long for the
# server are the line reader target's and the garbage measurement's subject), and inputs of up to
# 4096 bytes ran at about 0.7 times the rate (870 against 1,100-1,250 inputs a second a process,
# measured with the window-based target that the scanner link's own replaced).
#   stress-fuzz.sh RUNS JOBS
set -uo pipefail
source "$(dirname "$0")/lib.sh"
cd "$QV_ROOT"
runs=${1:-10000000}
jobs=${2:-2}
max_len=${FUZZ_MAX_LEN:-1024}
target=$QV_ROOT/build/fuzz/bin/fuzz_connection_handler
seeds=$QV_ROOT/tests/fuzz/connection_handler/corpus
work=$(mktemp -d)
per_job=$(((runs + jobs - 1) / jobs))
started=$(date +%s)
pids=()
for job in $(seq 1 "$jobs"); do
    mkdir -p "$work/corpus-$job"
    "$target" -runs="$per_job" -max_len="$max_len" -detect_leaks=0 -print_final_stats=1 -seed="$job" -artifact_prefix="$work/job-$job-" \
        "$work/corpus-$job" "$seeds" >"$work/job-$job.log" 2>&1 &
    pids+=($!)
done
failed=0
for index in "${!pids[@]}"; do
    if ! wait "${pids[$index]}"; then
        failed=1
        echo "  process $((index + 1)) FAILED:"
        grep -E -A20 'ERROR: |invariant broken|deadly signal|uncaught exception' "$work/job-$((index + 1)).log" | head -40 |
            sed 's/^/    /'
    fi
done
seconds=$(($(date +%s) - started))
executed=0
for job in $(seq 1 "$jobs"); do
    count=$(grep -E '^stat::number_of_executed_units' "$work/job-$job.log" | awk '{ print $2 }')
    executed=$((executed + ${count:-0}))
    grep -E '^#[0-9]+.*(DONE|pulse)' "$work/job-$job.log" | tail -1 | sed "s/^/  process $job, last: /"
done
echo "  executions: $executed of $runs in ${seconds} s ($((executed / (seconds > 0 ? seconds : 1))) per second)"
echo "  crashes, broken invariants and leaks: $([ "$failed" = 0 ] && echo none || echo "YES (artifacts in $work)")"
[ "$executed" -ge "$runs" ] || { echo "  FEWER EXECUTIONS THAN ASKED"; failed=1; }
[ "$failed" = 0 ] && rm -rf "$work"
exit "$failed"
