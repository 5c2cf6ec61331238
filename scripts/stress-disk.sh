#!/usr/bin/env bash
# Disk trouble, run by scripts/stress.sh inside a mount namespace of its own (unshare -m): the
# server's home folder is a small tmpfs that is filled up, then made read-only, then given room
# again. A paired phone pings throughout. Figures: refused writes are answered UNAUTHORIZED, the
# security file is never lost or truncated, and the server serves again once there is room.
set -uo pipefail
source "$(dirname "$0")/lib.sh"
cd "$QV_ROOT"
bin=build/default/bin
failed=0
source scripts/stress-lib.sh

mountpoint=$(mktemp -d)
mount -t tmpfs -o size=512k,mode=700 qv-stress-disk "$mountpoint" || { echo "  cannot mount a tmpfs here"; exit 1; }
keep_server_home=1
start_real_server "$mountpoint"
file="$mountpoint/.quorvane_server_security.ini"
sequence=1
ping() { # ping EXPECTED(0 served, 3 refused) LABEL
    local rc=0
    "$bin/bench_stress_ping" --port "$server_port" --server-id "$server_id" --device-id "$phone_device" \
        --secret "$phone_secret" --first-sequence "$sequence" --count 3 || rc=$?
    sequence=$((sequence + 3))
    if [ "$rc" = "$1" ]; then echo "  $2: as expected"; else echo "  $2: UNEXPECTED (status $rc)"; failed=1; fi
}
intact() { # intact LABEL: the security file still holds the server id and the phone
    if grep -q "Id=$server_id" "$file" && grep -q "Secret=$phone_secret" "$file"; then
        echo "  security file after $1: intact ($(stat -c %s "$file") bytes)"
    else
        echo "  security file after $1: DAMAGED"; failed=1
    fi
}
if [ -n "$server_port" ]; then
    ping 0 "pings with room on the disk"
    intact "pings with room"
    # Fill the disk, bounded by the tmpfs size.
    dd if=/dev/zero of="$mountpoint/filler" bs=4k count=1000 2>/dev/null || true
    ping 3 "pings on a full disk"
    intact "pings on a full disk"
    rm -f "$mountpoint/filler" # room again, but read-only: the refusals are for the read-only disk alone
    if mount -o remount,ro "$mountpoint"; then
        ping 3 "pings on a read-only disk"
    else
        echo "  MEASUREMENT FAILED: the home could not be made read-only"; failed=1
    fi
    intact "pings on a read-only disk"
    mount -o remount,rw "$mountpoint"
    ping 0 "pings once there is room again"
    intact "room again"
fi
stop_real_server
umount "$mountpoint" 2>/dev/null || umount -l "$mountpoint" # a lazy unmount when the ended server is still being reaped
rmdir "$mountpoint"
exit "$failed"
