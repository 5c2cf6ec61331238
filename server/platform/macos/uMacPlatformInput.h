// The macOS backend: the general pasteboard through AppKit (uMacPasteboard.h), the paste chords,
// Return, Tab and typed text as Quartz events posted at the HID tap, and the Accessibility trust
// check bound at run time. Built only on Apple.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "uPlatformInput.h"

namespace qv {

// True when the process may post events to other applications. With `prompt`, the system may offer
// the user its permission dialog. HIServices and CoreFoundation are opened and closed per call.
bool IsAccessibilityTrusted(bool prompt);

// One keyboard event at the HID event tap, its modifier flags replaced by `flags` (0: no modifier
// at all, whatever the user holds). False when the event cannot be created.
bool PostKeyEvent(std::uint16_t keyCode, bool keyDown, std::uint64_t flags);

// One keyboard event that carries `text` (at most a few UTF-16 units) as its characters, with no
// modifier, so that the target inserts the text whatever the keyboard layout. False when the event
// cannot be created.
bool PostUnicodeKeyEvent(const std::u16string& text, bool keyDown);

class TMacPlatformInput final : public TPlatformInput {
public:
    // A target reads the pasteboard when it handles the paste keys, and nothing tells us when that
    // was: RestoreClipboard waits until `restoreSettle` has passed since the keys went out, so that
    // a target that is slow to handle them does not paste the earlier contents instead of the scan.
    explicit TMacPlatformInput(std::chrono::milliseconds restoreSettle = std::chrono::milliseconds(500))
        : FRestoreSettle(restoreSettle) {}

    [[nodiscard]] bool SetClipboardText(const std::string& text, std::string& error) override;
    [[nodiscard]] bool SetClipboardTextMarked(const std::string& text, const TClipboardMarks& marks,
                                              std::string& error) override;
    [[nodiscard]] bool PasteAndSubmit(const std::string& submitAction, std::string& error) override;
    [[nodiscard]] bool PasteWithShortcut(TPasteShortcut shortcut, const std::string& submitAction,
                                         std::string& error) override;
    [[nodiscard]] bool TypeAndSubmit(const std::string& text, const std::string& submitAction,
                                     std::string& error) override;
    std::string FocusedApplicationId() override;
    [[nodiscard]] bool ReadClipboard(TClipboardContents& contents, std::string& error) override;
    TClipboardRestore RestoreClipboard(const TClipboardContents& contents, std::string& error) override;
    bool CheckAccessibilityPermission(bool prompt, std::string& hint) override;
    std::string PlatformInputHint() override;
    TPasteOutcome LastPasteOutcome() const override { return FLastOutcome; }

private:
    // The pasteboard's change count right after our last write of a scan; none before the first
    // one and after a restore. Another count there means another program wrote since.
    std::optional<long> FOwnChangeCount;
    // When the last paste keys went out.
    std::optional<std::chrono::steady_clock::time_point> FPastedAt;
    std::chrono::milliseconds FRestoreSettle;
    TPasteOutcome FLastOutcome;
};

} // namespace qv
