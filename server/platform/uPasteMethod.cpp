#include "uPasteMethod.h"

#include <array>

#include "uText.h"

namespace qv {
namespace {

constexpr std::array<std::pair<TPasteKeys, std::string_view>, 5> kPasteKeysWords = {{
    {TPasteKeys::pkAuto, "auto"},
    {TPasteKeys::pkCtrlV, "ctrl+v"},
    {TPasteKeys::pkCtrlShiftV, "ctrl+shift+v"},
    {TPasteKeys::pkShiftInsert, "shift+insert"},
    {TPasteKeys::pkType, "type"},
}};

// Terminal emulators by the names their windows carry: the X11 class (and instance where it
// differs), the Wayland app id, the macOS bundle id. Matched whole, ASCII case ignored.
constexpr auto kTerminals = std::to_array<std::string_view>(
    {// xterm and the rxvt family
     "xterm", "uxterm", "urxvt", "rxvt", "rxvt-unicode", "urxvt-256color", "eterm", "aterm",
     // GNOME, KDE, Xfce, LXDE/LXQt, MATE, Cinnamon, elementary, Deepin
     "gnome-terminal", "gnome-terminal-server", "org.gnome.terminal", "org.gnome.console", "kgx",
     "org.gnome.ptyxis", "ptyxis", "konsole", "org.kde.konsole", "yakuake", "org.kde.yakuake",
     "xfce4-terminal", "org.xfce.terminal", "lxterminal", "qterminal", "mate-terminal",
     "io.elementary.terminal", "deepin-terminal", "guake", "tilda", "terminology", "sakura",
     // the stand-alone ones
     "alacritty", "kitty", "foot", "footclient", "tilix", "com.gexperts.tilix", "terminator", "st",
     "st-256color", "wezterm", "org.wezfurlong.wezterm", "ghostty", "com.mitchellh.ghostty", "blackbox",
     "com.raggesilver.blackbox", "termite", "cool-retro-term", "hyper", "contour", "rio", "warp", "tabby",
     "extraterm", "zutty",
     // macOS bundle ids
     "com.apple.terminal", "com.googlecode.iterm2", "net.kovidgoyal.kitty", "io.alacritty",
     "com.github.wez.wezterm", "co.zeit.hyper", "dev.warp.warp-stable", "org.tabby"});

constexpr auto kPrimaryPasters = std::to_array<std::string_view>({"xterm", "uxterm"});

template <std::size_t N> bool Listed(const std::array<std::string_view, N>& names, std::string_view id) {
    for (const std::string_view name : names) {
        if (AsciiEqualsIgnoreCase(name, id)) {
            return true;
        }
    }
    return false;
}

} // namespace

std::string_view PasteKeysWord(TPasteKeys keys) {
    for (const auto& [value, word] : kPasteKeysWords) {
        if (value == keys) {
            return word;
        }
    }
    return "auto";
}

std::optional<TPasteKeys> ParsePasteKeysWord(std::string_view word) {
    for (const auto& [value, known] : kPasteKeysWords) {
        if (AsciiEqualsIgnoreCase(word, known)) {
            return value;
        }
    }
    return std::nullopt;
}

std::string PasteMethodWord(const TPasteMethod& method, bool macos) {
    if (method.Type) {
        return "typed";
    }
    switch (method.Shortcut) {
    case TPasteShortcut::psCtrlShiftV:
        return macos ? "Command+Shift+V" : "Ctrl+Shift+V";
    case TPasteShortcut::psShiftInsert:
        return macos ? "Shift+Help" : "Shift+Insert";
    case TPasteShortcut::psCtrlV:
        break;
    }
    return macos ? "Command+V" : "Ctrl+V";
}

bool IsTerminalApplication(std::string_view applicationId) {
    return !applicationId.empty() && Listed(kTerminals, applicationId);
}

bool PastesFromPrimary(std::string_view applicationId) {
    return !applicationId.empty() && Listed(kPrimaryPasters, applicationId);
}

TPasteMethod ResolvePasteMethod(TPasteKeys keys, std::string_view applicationId, bool macos) {
    TPasteMethod method;
    switch (keys) {
    case TPasteKeys::pkType:
        method.Type = true;
        return method;
    case TPasteKeys::pkCtrlV:
        return method;
    case TPasteKeys::pkCtrlShiftV:
        method.Shortcut = TPasteShortcut::psCtrlShiftV;
        return method;
    case TPasteKeys::pkShiftInsert:
        // Shift+Insert reads PRIMARY in X terminals and CLIPBOARD in toolkits: both hold the text.
        method.Shortcut = TPasteShortcut::psShiftInsert;
        method.AlsoPrimary = !macos;
        return method;
    case TPasteKeys::pkAuto:
        break;
    }
    if (macos || !IsTerminalApplication(applicationId)) {
        return method;
    }
    if (PastesFromPrimary(applicationId)) {
        method.Shortcut = TPasteShortcut::psShiftInsert;
        method.AlsoPrimary = true;
    } else {
        method.Shortcut = TPasteShortcut::psCtrlShiftV;
    }
    return method;
}

} // namespace qv
