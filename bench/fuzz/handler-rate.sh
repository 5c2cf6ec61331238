#!/usr/bin/env bash
# Inputs per second of the connection handler's fuzz target (build/fuzz, ASan + UBSan), measured in
# one run for this build and, when given, another build of the target (an older checkout's), on one
# and the same fixed set of inputs: a folder of inputs (by default the seed corpus together with
# what this build's fuzzer adds to it in GROW seconds) copied over until there are COUNT of them.
# Each build executes the whole set once (-runs=0: the corpus is run and nothing is mutated), with
# the settings of scripts/stress-fuzz.sh (leaks looked for at the end only). The builds take turns,
# ROUNDS times each, so that a change in the machine's load touches both alike. Prints, per round
# and as the median of the rounds: inputs per wall-clock second and inputs per CPU second (user +
# sys of the process, which a machine shared with other work distorts less), both with the
# process's start-up, which is printed too; then the ratio of the two builds' medians. A figure,
# not a test: nothing here passes or fails on time.
#   handler-rate.sh [-n COUNT] [-k ROUNDS] [-g GROW] [-i INPUT_FOLDER] [OTHER_TARGET]
set -euo pipefail
source "$(dirname "$0")/../../scripts/lib.sh"
cd "$QV_ROOT"
count=20000
rounds=3
grow=60
inputs=
while getopts "n:k:g:i:" option; do
    case $option in
    n) count=$OPTARG ;;
    k) rounds=$OPTARG ;;
    g) grow=$OPTARG ;;
    i) inputs=$OPTARG ;;
    *) exit 2 ;;
    esac
done
shift $((OPTIND - 1))
targets=("$QV_ROOT/build/fuzz/bin/fuzz_connection_handler")
[ $# -gt 0 ] && targets+=("$1")
for target in "${targets[@]}"; do
    [ -x "$target" ] || { echo "no fuzz target at $target (cmake --preset fuzz, then build fuzz_connection_handler)" >&2; exit 2; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if [ -z "$inputs" ]; then
    inputs=$work/grown
    mkdir "$inputs"
    cp tests/fuzz/connection_handler/corpus/* "$inputs/"
    "${targets[0]}" -max_total_time="$grow" -seed=1 -max_len=1024 "$inputs" >"$work/grow.log" 2>&1
fi
mkdir "$work/set"
shopt -s nullglob
files=("$inputs"/*)
[ ${#files[@]} -gt 0 ] || { echo "no inputs in $inputs" >&2; exit 2; }
for ((i = 0; i < count; ++i)); do
    cp "${files[$((i % ${#files[@]}))]}" "$work/set/$i"
done
mkdir "$work/empty"

# run TARGET FOLDER: prints "<executed> <wall s> <cpu s>".
run() {
    local TIMEFORMAT='%R %U %S' times
    times=$( { time "$1" -runs=0 -detect_leaks=0 -print_final_stats=1 "$2" >"$work/log" 2>&1; } 2>&1 ) ||
        { tail -n 30 "$work/log" >&2; exit 1; }
    echo "$(awk '/^stat::number_of_executed_units/ { print $2 }' "$work/log") $times"
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

echo "connection handler fuzz target: $count inputs ($((${#files[@]})) distinct, from $inputs), $rounds rounds"
for index in "${!targets[@]}"; do
    read -r _ wall user sys < <(run "${targets[$index]}" "$work/empty")
    awk -v t="${targets[$index]}" -v w="$wall" -v u="$user" -v s="$sys" \
        'BEGIN { printf "  start-up of %-60s %.2f s wall, %.2f s CPU\n", t, w, u + s }'
done
for round in $(seq 1 "$rounds"); do
    for index in "${!targets[@]}"; do
        read -r executed wall user sys < <(run "${targets[$index]}" "$work/set")
        [ "$executed" -ge "$count" ] || { echo "only $executed of $count inputs ran" >&2; exit 1; }
        read -r wall_rate cpu_rate < <(awk -v n="$executed" -v w="$wall" -v u="$user" -v s="$sys" \
            'BEGIN { printf "%d %d\n", n / w, n / (u + s) }')
        echo "$wall_rate" >>"$work/wall-$index"
        echo "$cpu_rate" >>"$work/cpu-$index"
        printf '  round %d, %-60s %6d inputs/s, %6d inputs per CPU second\n' "$round" "${targets[$index]}" \
            "$wall_rate" "$cpu_rate"
    done
done
for index in "${!targets[@]}"; do
    printf 'median %-60s %6s inputs/s, %6s inputs per CPU second\n' "${targets[$index]}" \
        "$(median <"$work/wall-$index")" "$(median <"$work/cpu-$index")"
done
if [ ${#targets[@]} -eq 2 ]; then
    awk -v a="$(median <"$work/wall-0")" -v b="$(median <"$work/wall-1")" \
        -v c="$(median <"$work/cpu-0")" -v d="$(median <"$work/cpu-1")" \
        'BEGIN { printf "this build over the other: %.2f (inputs/s), %.2f (inputs per CPU second)\n", a / b, c / d }'
fi
