#!/usr/bin/env bash
# Fails when a dependency that the layering rules out appears in the sources or the build
# description. Arrows point down only; these never exist:
#   crypto -> anything but the standard library and the OS
#   net, common, the scanner link (protocol/), the scan history (history/), the instance claim
#   (instance/ but its door) -> Qt
#   the instance door (the running server's side of the local socket) -> Qt Widgets or the window
#   grammar, store, localization, update checker -> Qt Widgets or a window type
#   platform backends, and anything else below the window -> the window (TForm1, uMain.h)
# A short look at #include lines and target_link_libraries lines, not a build: quick enough to run
# before every test run.
set -uo pipefail
cd "$(dirname "$0")/.."

failures=0
fail() {
    printf 'arrow ruled out: %s\n' "$*" >&2
    failures=$((failures + 1))
}

sources() { find "$@" -type f \( -name '*.h' -o -name '*.cpp' -o -name '*.mm' \) 2>/dev/null | sort; }

# Qt headers are <Q...> or <Qt...>; the Widgets module's classes are named here by the ones a
# window uses, plus the module header itself.
qt_include='^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]Q'
widgets_include='^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"](QtWidgets|QWidget|QApplication|QLabel|QPushButton|QCheckBox|QComboBox|QMessageBox|QPlainTextEdit|QSystemTrayIcon|QMenu|QAction|QDialog|QMainWindow)[>/".]'
window_include='^[[:space:]]*#[[:space:]]*include[[:space:]]*"uMain\.h"'

# crypto: its own headers and the system's only.
for file in $(sources server/crypto); do
    while IFS= read -r line; do
        header=$(sed -E 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"([^"]+)".*/\1/' <<<"$line")
        [ -e "server/crypto/$header" ] || fail "$file includes \"$header\" from outside the crypto unit"
    done < <(grep -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$file")
done

# No Qt at all in the Qt-free layers.
for dir in server/crypto server/net server/common server/protocol server/history; do
    for file in $(sources "$dir"); do
        grep -qE "$qt_include" "$file" && fail "$file includes Qt"
    done
done

# The claim a start makes comes before QApplication exists: no Qt. Only the door, which serves the
# running server's socket on its event loop, is Qt (Core).
for file in $(sources server/instance); do
    case "$file" in server/instance/uInstanceDoor.*) continue ;; esac
    grep -qE "$qt_include" "$file" && fail "$file includes Qt"
done

# No Qt Widgets and no window type below the window.
for file in $(sources server/protocol server/net server/crypto server/common server/localization server/update \
              server/instance server/pairing/uPairingStore.h server/pairing/uPairingStore.cpp); do
    grep -qE "$widgets_include" "$file" && fail "$file includes a Qt Widgets header"
done
for file in $(sources server uninstaller); do
    case "$file" in server/app/*|server/main.cpp) continue ;; esac
    grep -qE "$window_include" "$file" && fail "$file includes the window (uMain.h)"
    grep -qw 'TForm1' "$file" && fail "$file names the window type TForm1"
done

# Link lines: the Qt-free libraries link no Qt, and crypto links no library of ours.
link_lines() {
    # every target_link_libraries(<target> ...) call of the build description, joined onto one line
    find server -name CMakeLists.txt -o -name '*.cmake' | sort | while read -r cmake; do
        tr '\n' ' ' <"$cmake" | grep -oE "target_link_libraries\($1[[:space:]][^)]*\)"
    done
}
for target in qv_crypto qv_common qv_net qv_grammar qv_link qv_pairing_store qv_localization \
              qv_language_settings qv_update qv_files qv_instance qv_history; do
    # The whole list is read first: a grep that stops at its first match would end the pipe early.
    lines=$(link_lines "$target")
    grep -qE 'Qt6::|Qt::' <<<"$lines" && fail "$target links Qt"
done
lines=$(link_lines qv_crypto)
grep -qE '[[:space:]]qv_' <<<"$lines" && fail "qv_crypto links another library of ours"

if [ "$failures" -gt 0 ]; then
    printf '%d arrow(s) ruled out; see the list above\n' "$failures" >&2
    exit 1
fi
echo "arrows: none of the ruled-out dependencies found"
