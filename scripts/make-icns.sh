#!/usr/bin/env bash
# Makes the application icon of the macOS bundles, server/resources/Quorvane.icns, from
# server/resources/Quorvane.png (256 x 256; stored losslessly as one 'ic08' element, which macOS
# scales for the smaller sizes). Run it after changing the PNG and commit both; the test
# macos_icns_current fails while they disagree. Needs png2icns (Debian package icnsutils).
set -euo pipefail
source "$(dirname "$0")/lib.sh"
cd "$QV_ROOT/server/resources"
png2icns Quorvane.icns Quorvane.png
