#!/usr/bin/env bash
# Runs every libFuzzer target of the fuzz build for SECONDS each (default 30), with its seed corpus
# from tests/fuzz/<target>/corpus when there is one. Fails on the first crash or sanitizer report.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
cd "$QV_ROOT"
seconds=${1:-30}
bindir=build/fuzz/bin
shopt -s nullglob
targets=("$bindir"/fuzz_*)
[ ${#targets[@]} -gt 0 ] || { qv_say "no fuzz targets built"; exit 0; }
for target in "${targets[@]}"; do
    name=$(basename "$target")
    work=$(mktemp -d)
    seeds=()
    [ -d "tests/fuzz/${name#fuzz_}/corpus" ] && seeds=("tests/fuzz/${name#fuzz_}/corpus")
    qv_say "fuzzing $name for $seconds s"
    if ! "$target" -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$work/" "$work" "${seeds[@]}" \
            >"$work/log" 2>&1; then
        tail -n 60 "$work/log" >&2
        echo "fuzz target $name failed; artifacts in $work" >&2
        exit 1
    fi
    grep -E '^stat::number_of_executed_units' "$work/log" | sed "s/^/$name: /" >&2 || true
    rm -rf "$work"
done
