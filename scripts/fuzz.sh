#!/usr/bin/env bash
# Runs every libFuzzer target of the fuzz build for SECONDS each (default 30), side by side, each with
# its seed corpus from tests/fuzz/<target>/corpus when there is one. Fails when any target crashed or
# a sanitizer reported, after all of them have ended; the failing targets' logs are printed.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
cd "$QV_ROOT"
seconds=${1:-30}
bindir=build/fuzz/bin
shopt -s nullglob
targets=("$bindir"/fuzz_*)
[ ${#targets[@]} -gt 0 ] || { qv_say "no fuzz targets built"; exit 0; }

declare -A pids works
qv_say "fuzzing ${#targets[@]} targets side by side for $seconds s"
for target in "${targets[@]}"; do
    name=$(basename "$target")
    work=$(mktemp -d)
    seeds=()
    [ -d "tests/fuzz/${name#fuzz_}/corpus" ] && seeds=("tests/fuzz/${name#fuzz_}/corpus")
    "$target" -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$work/" "$work" "${seeds[@]}" \
        >"$work/log" 2>&1 &
    pids[$name]=$!
    works[$name]=$work
done

failed=0
for name in "${!pids[@]}"; do
    work=${works[$name]}
    if wait "${pids[$name]}"; then
        grep -E '^stat::number_of_executed_units' "$work/log" | sed "s/^/$name: /" >&2 || true
        rm -rf "$work"
    else
        tail -n 60 "$work/log" >&2
        echo "fuzz target $name failed; artifacts in $work" >&2
        failed=1
    fi
done
exit "$failed"
