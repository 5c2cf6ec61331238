#!/usr/bin/env bash
# The server under load, faults and hostile peers: runs the measurements and prints their figures.
# All traffic goes to 127.0.0.1 (the flood uses other loopback source addresses, so that it comes
# from other hosts than the well-behaved client); every run is bounded in count and time.
#   1. connection flood: silent and trickling connections while a client on 127.0.0.1 is served
#   2. garbage request lines          3. fuzzing the live handlers
#   4. crash and restart              5. disk trouble
#   6. timing of refused proofs       7. memory after a flood of short connections from many addresses
# Usage: scripts/stress.sh [SECTION...]: the sections named by their numbers (scripts/stress.sh 1 2 4),
# all of them when none is named.
# HOLD_SECONDS sets how long the flood is held open (default 15); SERVER_PRESET the build of the
# server that the floods and garbage lines go to (default asan, so that a sanitizer report shows as a
# fault); GARBAGE_LINES how many garbage lines are sent (default 100000); SERVER_BINARY another server
# program to measure, SERVER_HOST_BINARY another build of the server host whose log lines are
# counted (tests/e2e/x11_paste's qv_server_host); FUZZ_RUNS how many inputs the handler fuzzer runs (default 10000000) in
# FUZZ_JOBS processes (default 2); CRASH_ROUNDS how often the server is killed (default 100);
# CHURN_CONNECTIONS and CHURN_SECONDS bound the flood of short connections (default 675000 in at
# most 45 s).
# Exits non-zero when a measured figure shows a fault (a well-behaved client refused, a crash, a
# leak, a sequence number accepted twice, a pairing or the server id lost, a proof check whose time
# depends on where the proof is wrong).
set -euo pipefail
source "$(dirname "$0")/lib.sh"
cd "$QV_ROOT"

sections=("$@")
[ ${#sections[@]} -gt 0 ] || sections=(1 2 3 4 5 6 7)
for section in "${sections[@]}"; do
    case $section in
    [1-7]) ;;
    *) echo "usage: scripts/stress.sh [SECTION...] (sections 1 to 7; all when none is named)" >&2; exit 2 ;;
    esac
done
want() { [[ " ${sections[*]} " == *" $1 "* ]]; }

hold=${HOLD_SECONDS:-15}
qv_build default bench_stress_flood bench_stress_timing
bin=build/default/bin
failed=0
run() { # run LABEL COMMAND...: prints the figures; a failing measurement is noted, not fatal
    echo
    echo "--- $1"
    shift
    if ! timeout "${run_timeout:-900}" "$@"; then
        echo "  MEASUREMENT FAILED: $*"
        failed=1
    fi
}

source "$(dirname "$0")/stress-lib.sh"

server_host=${SERVER_HOST_BINARY:-build/${SERVER_PRESET:-asan}/bin/qv_server_host}
if want 1 || want 2 || want 4 || want 5 || want 7; then
    qv_build "${SERVER_PRESET:-asan}" Quorvane_Server
fi
if want 1 || want 2; then
    # The server's log, counted: the test host of the end-to-end tests is the same server with
    # each log line on its stdout ("LOG <hex>").
    [ -n "${SERVER_HOST_BINARY:-}" ] || qv_build "${SERVER_PRESET:-asan}" qv_server_host
    qv_build default bench_stress_garbage
fi

# run_counted LABEL COMMAND...: run against the server host started before, then the figures of
# its log over that run: its lines, how many of them were refusals in full, summaries of refusals
# and refused pairings, and how often the 500 lines of the window's log turned over at that rate.
run_counted() {
    local label=$1 from started seconds lines
    shift
    from=$(wc -l <"$server_log")
    started=$(date +%s.%N)
    run "$label" "$@"
    seconds=$(awk -v a="$started" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }')
    sleep 1 # the last lines queued for the main thread reach the output
    lines=$(tail -n +"$((from + 1))" "$server_log" | grep '^LOG ' || true)
    count() { [ -z "$lines" ] && echo 0 || printf '%s\n' "$lines" | grep -c "$(printf '%s' "$1" | od -An -tx1 | tr -d ' \n')" || true; }
    local all full summaries pairings
    all=$([ -z "$lines" ] && echo 0 || printf '%s\n' "$lines" | wc -l)
    full=$(count 'Rejected unauthorized connection [')
    summaries=$(count ' more unauthorized connections from [')
    pairings=$(count 'Pairing failed: ')
    echo "  server log: $all lines in $seconds s ($(awk -v n="$all" -v s="$seconds" 'BEGIN { printf "%.1f", (s > 0 ? n / s : 0) }') a second):" \
        "$full refusals in full, $summaries summaries of refusals, $pairings refused pairings"
    echo "  the log keeps 500 lines: at this rate they turn over every" \
        "$(awk -v n="$all" -v s="$seconds" 'BEGIN { if (n > 0) printf "%.1f s", 500 * s / n; else print "never" }')"
}

if want 1; then
    echo "=== 1. connection flood on the line server alone (1000 silent + 1000 sending a byte a second, held ${hold} s)"
    run "one hostile host" "$bin/bench_stress_flood" --source single --hold "$hold"
    run "one address per connection (many hosts)" "$bin/bench_stress_flood" --source spread --hold "$hold"
    run "one hostile host, server limited to 1024 descriptors" \
        "$bin/bench_stress_flood" --source single --hold "$hold" --server-nofile 1024
    # Many hosts beyond the bound: the oldest flood connections, which never made a valid request,
    # make room for the client's (this handler marks none), so the client is served throughout.
    run "many hosts beyond the bound, server limited to 1024 descriptors" \
        "$bin/bench_stress_flood" --source spread --hold "$hold" --server-nofile 1024
    run "64 addresses of 64 silent connections: the whole default bound" "$bin/bench_stress_flood" \
        --silent 4096 --trickle 0 --source spread --addresses 64 --hold "$hold"

    echo
    echo "=== 1. connection flood against the server, a paired phone pinging"
    start_real_server
    if [ -n "$server_port" ]; then
        run "one hostile host" "$bin/bench_stress_flood" --source single --hold "$hold" --exchanges 20 \
            --server-pid "$server_pid" --port "$server_port" --server-id "$server_id" \
            --device-id "$phone_device" --secret "$phone_secret"
    fi
    stop_real_server
    start_real_server
    if [ -n "$server_port" ]; then
        run "64 addresses of 64 silent connections (the whole default bound)" "$bin/bench_stress_flood" \
            --silent 4096 --trickle 0 --source spread --addresses 64 --hold "$hold" --exchanges 20 \
            --server-pid "$server_pid" --port "$server_port" --server-id "$server_id" \
            --device-id "$phone_device" --secret "$phone_secret"
    fi
    stop_real_server

    echo
    echo "=== 1. connection flood against the server, its log lines counted"
    SERVER_BINARY=$server_host start_real_server
    if [ -n "$server_port" ]; then
        run_counted "one hostile host" "$bin/bench_stress_flood" --source single --hold "$hold" \
            --exchanges 20 --server-pid "$server_pid" --port "$server_port" --server-id "$server_id" \
            --device-id "$phone_device" --secret "$phone_secret"
    fi
    stop_real_server
    SERVER_BINARY=$server_host start_real_server
    if [ -n "$server_port" ]; then
        # The phone's sequence numbers start at 1 on a fresh server.
        run_counted "64 addresses of 64 silent connections" "$bin/bench_stress_flood" --silent 4096 \
            --trickle 0 --source spread --addresses 64 --hold "$hold" --exchanges 20 \
            --server-pid "$server_pid" --port "$server_port" --server-id "$server_id" \
            --device-id "$phone_device" --secret "$phone_secret"
    fi
    stop_real_server
fi

if want 2; then
    echo
    echo "=== 2. garbage request lines (${GARBAGE_LINES:-100000} from 16 connections), the server's log lines counted"
    SERVER_BINARY=$server_host start_real_server
    if [ -n "$server_port" ]; then
        run_counted "garbage lines against the server on port $server_port" "$bin/bench_stress_garbage" \
            --port "$server_port" --server-id "$server_id" --device-id "$phone_device" \
            --secret "$phone_secret" --lines "${GARBAGE_LINES:-100000}" --connections 16 --seconds 600
    fi
    stop_real_server
fi
if want 3; then
    fuzz_runs=${FUZZ_RUNS:-10000000}
    fuzz_jobs=${FUZZ_JOBS:-2}
    echo
    echo "=== 3. fuzzing the live handlers ($fuzz_runs executions in $fuzz_jobs processes)"
    qv_build fuzz fuzz_connection_handler
    # Bounded by its count; the time bound only ends a machine far slower than expected.
    run_timeout=$((fuzz_runs / 50 + 600)) run "the scanner link's connection handler" bash scripts/stress-fuzz.sh "$fuzz_runs" "$fuzz_jobs"
fi

if want 4; then
    echo
    echo "=== 4. crash and restart (the server killed ${CRASH_ROUNDS:-100} times while two phones scan and ping)"
    qv_build default bench_stress_crash
    crash_home=$(mktemp -d)
    crash_log=$(mktemp)
    run "SIGKILL at random moments, restarted with the same home" "$bin/bench_stress_crash" \
        --server "${SERVER_BINARY:-build/${SERVER_PRESET:-asan}/bin/Quorvane_Server}" --home "$crash_home" \
        --server-log "$crash_log" --rounds "${CRASH_ROUNDS:-100}"
    rm -rf "$crash_home" "$crash_log"
fi
if want 5; then
    echo
    echo "=== 5. disk trouble (the server's home on a small tmpfs, filled, then read-only)"
    qv_build default bench_stress_ping
    if ! SERVER_PRESET=${SERVER_PRESET:-asan} timeout 300 unshare -m bash scripts/stress-disk.sh; then
        echo "  MEASUREMENT FAILED: disk trouble"
        failed=1
    fi
fi

if want 6; then
    echo
    echo "=== 6. timing of refused proofs"
    run "first wrong character against last wrong character" "$bin/bench_stress_timing" --samples 20000
fi

if want 7; then
    echo
    echo "=== 7. memory after a flood of short connections, each from an address of its own"
    qv_build default bench_stress_churn
    start_real_server
    if [ -n "$server_port" ]; then
        # Every connection sends a line that is no request and is refused; the server's resident
        # size before, at the peak, and 10 s after the flood, when its threads have wound down.
        run "${CHURN_CONNECTIONS:-675000} connections in at most ${CHURN_SECONDS:-45} s" "$bin/bench_stress_churn" \
            --server-pid "$server_pid" --port "$server_port" --connections "${CHURN_CONNECTIONS:-675000}" \
            --seconds "${CHURN_SECONDS:-45}" --after 10
    fi
    stop_real_server
fi

echo
if [ "$failed" -ne 0 ]; then
    echo "stress: a measurement shows a fault (see above)"
    exit 1
fi
echo "stress: every measured figure is within its bound"
