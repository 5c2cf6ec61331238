#!/usr/bin/env bash
# Renders the main window in each language, with the message log collapsed and expanded, to
# docs/window-<language>.png and docs/window-<language>-log.png. Needs no display: the window is
# drawn on Qt's offscreen platform. With --pairing: docs/window-<language>-pairing.png instead, the
# window showing a pairing code. The scan history and the settings windows, in each language, go to
# docs/history-<language>.png and docs/settings-<language>.png on every run.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
cd "$QV_ROOT"

qv_install_packages
qv_build default qv_app_screenshot
mkdir -p docs
QT_QPA_PLATFORM=offscreen build/default/bin/qv_app_screenshot "$@" docs
QT_QPA_PLATFORM=offscreen build/default/bin/qv_app_screenshot --windows docs
