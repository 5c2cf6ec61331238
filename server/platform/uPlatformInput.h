// Clipboard and synthesised key strokes into the application that has the keyboard focus.
// One interface, one backend per platform (X11 + XTest on Linux, Quartz events on macOS), and a
// recording backend for tests. Every operation runs on the main (UI) thread. Error texts are
// localized; an error out-argument is emptied on entry and holds a text only when the result is false.
#pragma once

#include <memory>
#include <string>

namespace qv {

class TPlatformInput {
public:
    virtual ~TPlatformInput() = default;

    // Puts the text on the system clipboard, unchanged (no trimming, no line break added).
    virtual bool SetClipboardText(const std::string& text, std::string& error) = 0;

    // Waits 20 ms, checks the permission, then sends the paste shortcut and, for "ENTER" or "TAB"
    // (ASCII case ignored), Return or Tab. Any other action pastes only.
    virtual bool PasteAndSubmit(const std::string& submitAction, std::string& error) = 0;

    // True when key strokes can reach other applications; otherwise `hint` says what to do.
    virtual bool CheckAccessibilityPermission(bool prompt, std::string& hint) = 0;

    // The start-up hint of this platform (ltHintMac, ltHintX11).
    virtual std::string PlatformInputHint() = 0;
};

// The backend of the platform this program was built for.
std::unique_ptr<TPlatformInput> CreateDefaultPlatformInput();

} // namespace qv
