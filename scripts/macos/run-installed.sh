#!/usr/bin/env bash
# Starts the installed server as a user would, with Homebrew moved aside so that nothing can be
# loaded from it, for a few seconds: the cocoa platform plugin must load from the bundle, the
# listener must answer on its port, and SIGTERM must end the server with status 0. What dyld and
# Qt's plugin loader said is kept in installed-run.log.
#   scripts/macos/run-installed.sh [/Applications/Quorvane_Server.app]
# macOS only; needs sudo to move Homebrew's prefix.
set -euo pipefail

bundle=${1:-/Applications/Quorvane_Server.app}
log=installed-run.log
brew_prefix=$(brew --prefix)
aside="$brew_prefix.aside"

restore() {
    if [ -d "$aside" ]; then
        sudo mv "$aside" "$brew_prefix"
    fi
}
trap restore EXIT
sudo mv "$brew_prefix" "$aside"

home=$(mktemp -d)
HOME="$home" DYLD_PRINT_LIBRARIES=1 QT_DEBUG_PLUGINS=1 \
    "$bundle/Contents/MacOS/Quorvane_Server" --update-manifest= >"$log" 2>&1 &
server=$!

# The listener's port, 8888 unless another program holds it: the log names it.
answered=""
for _ in $(seq 1 60); do
    if ! kill -0 "$server" 2>/dev/null; then
        break
    fi
    if nc -z 127.0.0.1 8888 2>/dev/null; then
        answered=yes
        break
    fi
    sleep 0.5
done

kill -TERM "$server" 2>/dev/null || true
status=0
wait "$server" || status=$?

faults=0
if [ -z "$answered" ]; then
    echo "the listener did not answer on port 8888" >&2
    faults=1
fi
if [ "$status" -ne 0 ]; then
    echo "the server ended with status $status after SIGTERM" >&2
    faults=1
fi
if ! grep -q "$bundle/Contents/PlugIns/platforms/libqcocoa.dylib" "$log"; then
    echo "the cocoa platform plugin was not loaded from the bundle" >&2
    faults=1
fi
if grep -F "$brew_prefix" "$log" | grep -q 'dyld'; then
    echo "a library was looked for in Homebrew:" >&2
    grep -F "$brew_prefix" "$log" >&2
    faults=1
fi
if [ "$faults" -ne 0 ]; then
    tail -n 100 "$log" >&2
    exit 1
fi
echo "the installed server started without Homebrew, listened and ended on SIGTERM"
