// How a scan goes into the focused application: which keys paste it, or whether it is typed. The
// user's setting (`PasteKeys`, with per-application rules) names a way or leaves it to `auto`, which
// looks at the focused application: a terminal does not paste on Ctrl+V (that is a control
// character there), so it gets its own paste keys, and xterm, whose paste key Shift+Insert reads
// the PRIMARY selection, gets the text on PRIMARY as well. `auto` never types into a terminal: a
// terminal's paste is bracketed, so a line break in a printed barcode cannot run a command, while
// typed keys would. No Qt, no platform headers.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qv {

// The setting, as written in the language file.
enum class TPasteKeys : unsigned char { pkAuto, pkCtrlV, pkCtrlShiftV, pkShiftInsert, pkType };

// "auto", "ctrl+v", "ctrl+shift+v", "shift+insert", "type".
std::string_view PasteKeysWord(TPasteKeys keys);
// The setting a word names, ASCII letter case ignored; nothing for any other text.
std::optional<TPasteKeys> ParsePasteKeysWord(std::string_view word);

// The key chord that pastes. On macOS Ctrl stands for Command (Command+V is the paste there, in
// terminals too) and Insert for the Help key at its place.
enum class TPasteShortcut : unsigned char { psCtrlV, psCtrlShiftV, psShiftInsert };

// What one scan does: paste with a shortcut (the clipboard holds the text, on PRIMARY too where
// AlsoPrimary says so), or type the text as key events.
struct TPasteMethod {
    bool Type = false;
    TPasteShortcut Shortcut = TPasteShortcut::psCtrlV; // when not typed
    bool AlsoPrimary = false;                          // when not typed: xterm reads PRIMARY
    bool operator==(const TPasteMethod&) const = default;
};

// The words of the log and the history: "Ctrl+V", "Ctrl+Shift+V", "Shift+Insert", "typed" (on
// macOS "Command+V", "Command+Shift+V", "Shift+Help").
std::string PasteMethodWord(const TPasteMethod& method, bool macos);

// Whether the application id (an X11 window's class or instance name, a Wayland app id, a macOS
// bundle id; ASCII letter case ignored) is a terminal emulator's.
bool IsTerminalApplication(std::string_view applicationId);
// Whether it is xterm (or uxterm), whose paste key reads the PRIMARY selection.
bool PastesFromPrimary(std::string_view applicationId);

// The method for a setting and the focused application (empty id: not known, which `auto` treats as
// no terminal). On macOS `auto` is always Command+V: terminals there paste with it.
TPasteMethod ResolvePasteMethod(TPasteKeys keys, std::string_view applicationId, bool macos);

} // namespace qv
