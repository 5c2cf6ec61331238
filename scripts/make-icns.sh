#!/usr/bin/env bash
# Makes the application icon of the macOS bundles, server/resources/Quorvane.icns, from
# server/resources/Quorvane.png: a PNG image for every size from 16 to 1024 pixels
# (scripts/make-icns.py). Run it after changing the PNG and commit both; the test
# macos_icns_current fails while they disagree. Needs Debian's python3-pil.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
cd "$QV_ROOT/server/resources"
/usr/bin/python3 "$QV_ROOT/scripts/make-icns.py" Quorvane.png Quorvane.icns
