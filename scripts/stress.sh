#!/usr/bin/env bash
# The server under load, faults and hostile peers: runs the measurements and prints their figures.
# All traffic goes to 127.0.0.1 (the flood uses other loopback source addresses, so that it comes
# from other hosts than the well-behaved client); every run is bounded in count and time.
#   1. connection flood: silent and trickling connections while a client on 127.0.0.1 is served
#   2. garbage request lines          3. fuzzing the live handlers
#   4. crash and restart              5. disk trouble
#   6. timing of refused proofs
# HOLD_SECONDS sets how long the flood is held open (default 15); SERVER_PRESET the build of the
# server that the garbage lines go to (default asan, so that a sanitizer report shows as a fault);
# GARBAGE_LINES how many garbage lines are sent (default 100000); SERVER_BINARY another server
# program to measure; FUZZ_RUNS how many inputs the handler fuzzer runs (default 10000000) in
# FUZZ_JOBS processes (default 2); CRASH_ROUNDS how often the server is killed (default 100).
# Exits non-zero when a measured figure shows a fault (a well-behaved client refused, a crash, a
# leak, a sequence number accepted twice, a pairing or the server id lost, a proof check whose time
# depends on where the proof is wrong).
set -euo pipefail
source "$(dirname "$0")/lib.sh"
cd "$QV_ROOT"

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

echo "=== 1. connection flood on the line server alone (1000 silent + 1000 sending a byte a second, held ${hold} s)"
run "one hostile host" "$bin/bench_stress_flood" --source single --hold "$hold"
run "one address per connection (many hosts)" "$bin/bench_stress_flood" --source spread --hold "$hold"
run "one hostile host, server limited to 1024 descriptors" \
    "$bin/bench_stress_flood" --source single --hold "$hold" --server-nofile 1024
# Many hosts beyond the bound are refused with the phones among them: the bound keeps the server
# alive and its resources fixed, it cannot tell a phone from a flooding host by address alone.
echo
echo "--- many hosts, server limited to 1024 descriptors (expected: the phone is refused while the"
echo "    bound is full; the server stays up and serves again once the flood is gone)"
timeout 300 "$bin/bench_stress_flood" --source spread --hold "$hold" --server-nofile 1024 || true

source "$(dirname "$0")/stress-lib.sh"

have_server=0
[ -f server/protocol/uScannerLink.h ] && have_server=1
if [ "$have_server" = 1 ]; then
    qv_build "${SERVER_PRESET:-asan}" Quorvane_Server
    qv_build default bench_stress_garbage
    echo
    echo "=== 1. connection flood against the server, a paired phone pinging"
    start_real_server
    if [ -n "$server_port" ]; then
        run "one hostile host" "$bin/bench_stress_flood" --source single --hold "$hold" --exchanges 20 \
            --server-pid "$server_pid" --port "$server_port" --server-id "$server_id" \
            --device-id "$phone_device" --secret "$phone_secret"
    fi
    stop_real_server

    # The server's log, counted: the test host of the end-to-end tests is the same server with
    # each log line on its stdout ("LOG <hex>").
    qv_build "${SERVER_PRESET:-asan}" qv_server_host
    echo
    echo "=== 1. connection flood against the server, its log lines counted"
    SERVER_BINARY=build/${SERVER_PRESET:-asan}/bin/qv_server_host start_real_server
    if [ -n "$server_port" ]; then
        log_before=$(grep -c '^LOG ' "$server_log" || true)
        flood_started=$(date +%s)
        run "one hostile host" "$bin/bench_stress_flood" --source single --hold "$hold" --exchanges 20 \
            --server-pid "$server_pid" --port "$server_port" --server-id "$server_id" \
            --device-id "$phone_device" --secret "$phone_secret"
        flood_seconds=$(($(date +%s) - flood_started))
        unsupported_hex=$(printf 'unsupported protocol' | od -An -tx1 | tr -d ' \n')
        log_lines=$(($(grep -c '^LOG ' "$server_log" || true) - log_before))
        unsupported_lines=$(grep '^LOG ' "$server_log" | grep -c "$unsupported_hex" || true)
        echo "  server log: $log_lines lines in ${flood_seconds} s, $unsupported_lines of them \"unsupported protocol\";"
        echo "  the log keeps 500 lines, so it turned over every $((flood_seconds * 500 / (log_lines > 0 ? log_lines : 1))) s"
    fi
    stop_real_server
fi

echo
if [ "$have_server" = 1 ]; then
    echo "=== 2. garbage request lines (${GARBAGE_LINES:-100000} from 16 connections)"
    start_real_server
    if [ -n "$server_port" ]; then
        run "garbage lines against the server on port $server_port" "$bin/bench_stress_garbage" \
            --port "$server_port" --server-id "$server_id" --device-id "$phone_device" \
            --secret "$phone_secret" --lines "${GARBAGE_LINES:-100000}" --connections 16 --seconds 600
    fi
    stop_real_server
else
    echo "=== 2. garbage request lines: not yet measured: needs the protocol handlers"
fi
echo
if [ "$have_server" = 1 ]; then
    fuzz_runs=${FUZZ_RUNS:-10000000}
    fuzz_jobs=${FUZZ_JOBS:-2}
    echo "=== 3. fuzzing the live handlers ($fuzz_runs executions in $fuzz_jobs processes)"
    qv_build fuzz fuzz_connection_handler
    # Bounded by its count; the time bound only ends a machine far slower than expected.
    run_timeout=$((fuzz_runs / 50 + 600)) run "the scanner link's connection handler" bash scripts/stress-fuzz.sh "$fuzz_runs" "$fuzz_jobs"
else
    echo "=== 3. fuzzing the live handlers: not yet measured: needs the protocol handlers"
fi

echo
if [ "$have_server" = 1 ]; then
    echo "=== 4. crash and restart (the server killed ${CRASH_ROUNDS:-100} times while two phones scan and ping)"
    qv_build default bench_stress_crash
    crash_home=$(mktemp -d)
    crash_log=$(mktemp)
    run "SIGKILL at random moments, restarted with the same home" "$bin/bench_stress_crash" \
        --server "${SERVER_BINARY:-build/${SERVER_PRESET:-asan}/bin/Quorvane_Server}" --home "$crash_home" \
        --server-log "$crash_log" --rounds "${CRASH_ROUNDS:-100}"
    rm -rf "$crash_home" "$crash_log"
else
    echo "=== 4. crash and restart: not yet measured: needs the protocol handlers"
fi
if [ "$have_server" = 1 ]; then
    echo "=== 5. disk trouble (the server's home on a small tmpfs, filled, then read-only)"
    qv_build default bench_stress_ping
    if ! SERVER_PRESET=${SERVER_PRESET:-asan} timeout 300 unshare -m bash scripts/stress-disk.sh; then
        echo "  MEASUREMENT FAILED: disk trouble"
        failed=1
    fi
else
    echo "=== 5. disk trouble: not yet measured: needs the protocol handlers"
fi

echo
echo "=== 6. timing of refused proofs"
run "first wrong character against last wrong character" "$bin/bench_stress_timing" --samples 20000

echo
if [ "$failed" -ne 0 ]; then
    echo "stress: a measurement shows a fault (see above)"
    exit 1
fi
echo "stress: every measured figure is within its bound"
