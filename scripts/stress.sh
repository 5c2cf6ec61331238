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
# GARBAGE_LINES how many garbage lines are sent (default 100000). Exits non-zero when a measured
# figure shows a fault (a well-behaved client refused, a proof check whose time depends on where
# the proof is wrong).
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
    if ! timeout 900 "$@"; then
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

# The listening TCP port of process $1, from /proc; empty until it listens.
listening_port() {
    local pid=$1 inodes
    inodes=$(ls -l "/proc/$pid/fd" 2>/dev/null | grep -o 'socket:\[[0-9]*\]' | tr -dc '0-9\n' | sort -u | tr '\n' ' ')
    [ -n "$inodes" ] || return 0
    local hex
    hex=$(awk -v inodes=" $inodes" '$4 == "0A" && index(inodes, " " $10 " ") { split($2, a, ":"); print a[2]; exit }' \
        "/proc/$pid/net/tcp")
    [ -z "$hex" ] || echo $((16#$hex))
}

# A real server in a home of its own with one paired phone written into its security file (the
# phone's sequence numbers start at 1). Sets server_home, server_pid, server_port, server_id,
# phone_device and phone_secret.
start_real_server() {
    local preset=${SERVER_PRESET:-asan} tries
    server_home=$(mktemp -d)
    server_id=$(od -An -tx1 -N16 /dev/urandom | tr -d ' \n')
    phone_secret=$(od -An -tx1 -N32 /dev/urandom | tr -d ' \n')
    phone_device=stress-phone-1
    printf '\xEF\xBB\xBF[Server]\nId=%s\n\n[Device.%s]\nName=stress phone\nSecret=%s\nLastSequence=0\n\n' \
        "$server_id" "$phone_device" "$phone_secret" >"$server_home/.quorvane_server_security.ini"
    chmod 600 "$server_home/.quorvane_server_security.ini"
    # No update check (it would leave the machine); no display needed.
    HOME=$server_home QT_QPA_PLATFORM=offscreen \
        "build/$preset/bin/Quorvane_Server" --update-manifest= >"$server_home/server.log" 2>&1 &
    server_pid=$!
    server_port=""
    for tries in $(seq 1 100); do
        server_port=$(listening_port "$server_pid")
        [ -n "$server_port" ] && break
        kill -0 "$server_pid" 2>/dev/null || break
        sleep 0.2 # polling the server's start, at most 20 s
    done
    [ -n "$server_port" ] || { echo "  MEASUREMENT FAILED: the server did not start listening"; failed=1; }
}

# Ends the server through its own shutdown (SIGTERM), reports whether it was still running and
# whether it wrote a sanitizer report, and removes its home.
stop_real_server() {
    local tries
    if kill -0 "$server_pid" 2>/dev/null; then echo "  server still running at the end: yes"
    else echo "  server still running at the end: NO"; failed=1; fi
    kill -TERM "$server_pid" 2>/dev/null || true
    for tries in $(seq 1 100); do
        kill -0 "$server_pid" 2>/dev/null || break
        sleep 0.2 # waiting for its shutdown, at most 20 s
    done
    kill -KILL "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
    if grep -qE 'ERROR: [A-Za-z]+Sanitizer|runtime error:' "$server_home/server.log"; then
        echo "  sanitizer report from the server:"
        grep -E -A12 'ERROR: [A-Za-z]+Sanitizer|runtime error:' "$server_home/server.log" | head -40
        failed=1
    else
        echo "  sanitizer reports from the server: none"
    fi
    rm -rf "$server_home"
}

have_server=0
[ -f server/protocol/controller.cmake ] && have_server=1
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
echo "=== 3. fuzzing the live handlers: not yet measured: needs the protocol handlers"
echo "=== 4. crash and restart: not yet measured: needs the protocol handlers"
echo "=== 5. disk trouble: not yet measured: needs the protocol handlers"

echo
echo "=== 6. timing of refused proofs"
run "first wrong character against last wrong character" "$bin/bench_stress_timing" --samples 20000

echo
if [ "$failed" -ne 0 ]; then
    echo "stress: a measurement shows a fault (see above)"
    exit 1
fi
echo "stress: every measured figure is within its bound"
