# Helpers of scripts/stress.sh and scripts/stress-disk.sh: a real server with a paired phone.
# shellcheck shell=bash
# Expects bin (the folder of the probe programs) and failed (set to 1 on a fault).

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

# A real server in a home of its own ($1, else a new temporary folder) with one paired phone written into its security file (the
# phone's sequence numbers start at 1). Sets server_home, server_pid, server_port, server_id,
# phone_device and phone_secret.
start_real_server() {
    local preset=${SERVER_PRESET:-asan} tries
    server_home=${1:-$(mktemp -d)}
    # The server's output goes outside its home, so that the home can be made read-only under it.
    server_log=$(mktemp)
    server_id=$(od -An -tx1 -N16 /dev/urandom | tr -d ' \n')
    phone_secret=$(od -An -tx1 -N32 /dev/urandom | tr -d ' \n')
    phone_device=stress-phone-1
    printf '\xEF\xBB\xBF[Server]\nId=%s\n\n[Device.%s]\nName=stress phone\nSecret=%s\nLastSequence=0\n\n' \
        "$server_id" "$phone_device" "$phone_secret" >"$server_home/.quorvane_server_security.ini"
    chmod 600 "$server_home/.quorvane_server_security.ini"
    # The log in English, so that its lines can be counted by their text.
    printf '[General]\nLanguage=en\n' >"$server_home/.quorvane_server.ini"
    # No update check (it would leave the machine); no display needed.
    # Its stdin is a FIFO this shell holds open, for a server program that ends when stdin ends.
    server_fifo=$(mktemp -u)
    mkfifo -m 600 "$server_fifo"
    exec {server_stdin}<>"$server_fifo"
    HOME=$server_home QT_QPA_PLATFORM=offscreen \
        "${SERVER_BINARY:-build/$preset/bin/Quorvane_Server}" --update-manifest= >"$server_log" 2>&1 \
        <&"$server_stdin" &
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
    if grep -qE 'ERROR: [A-Za-z]+Sanitizer|runtime error:' "$server_log"; then
        echo "  sanitizer report from the server:"
        grep -E -A12 'ERROR: [A-Za-z]+Sanitizer|runtime error:' "$server_log" | head -40
        failed=1
    else
        echo "  sanitizer reports from the server: none"
    fi
    rm -f "$server_log"
    exec {server_stdin}>&-
    rm -f "$server_fifo"
    [ -n "${keep_server_home:-}" ] || rm -rf "$server_home"
}

