// The macOS backend: the general pasteboard through QClipboard, Command+V and Return or Tab as
// Quartz events posted at the HID tap, and the Accessibility trust check bound at run time.
// Built only on Apple.
#pragma once

#include <cstdint>

#include "uPlatformInput.h"

namespace qv {

// True when the process may post events to other applications. With `prompt`, the system may offer
// the user its permission dialog. HIServices and CoreFoundation are opened and closed per call.
bool IsAccessibilityTrusted(bool prompt);

// One keyboard event at the HID event tap, its modifier flags replaced by `flags` (0: no modifier
// at all, whatever the user holds). False when the event cannot be created.
bool PostKeyEvent(std::uint16_t keyCode, bool keyDown, std::uint64_t flags);

class TMacPlatformInput final : public TPlatformInput {
public:
    [[nodiscard]] bool SetClipboardText(const std::string& text, std::string& error) override;
    [[nodiscard]] bool PasteAndSubmit(const std::string& submitAction, std::string& error) override;
    bool CheckAccessibilityPermission(bool prompt, std::string& hint) override;
    std::string PlatformInputHint() override;
};

} // namespace qv
