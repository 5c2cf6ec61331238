#!/usr/bin/env bash
# Installs what is missing, builds the server and starts it with the arguments given
# (for example --update-manifest= to switch the update check off). Without a display it runs
# under a virtual X server (Xvfb), so the server still listens and answers phones.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
cd "$QV_ROOT"

qv_install_packages
qv_build default
server=build/default/bin/Quorvane_Server
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    qv_say "no display: starting the server under Xvfb"
    exec xvfb-run -a -s "-screen 0 1280x800x24" "$server" "$@"
fi
exec "$server" "$@"
