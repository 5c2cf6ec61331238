// The X11 backend: the clipboard is Qt's (the X11 CLIPBOARD selection, served by our event loop),
// the keys go out through XTest on a connection of our own. Needs the application to run on Qt's
// xcb platform, so that the clipboard the target reads is the one we set.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "uPlatformInput.h"
#include "x11/uX11ClipboardWatch.h"

namespace qv {

class TX11Keyboard;

class TX11PlatformInput final : public TPlatformInput {
public:
    struct TOptions {
        // How long the submit key (and the return of PasteAndSubmit) waits for the target to fetch
        // the text after Ctrl+V. On a local display the fetch comes within a few milliseconds; a busy
        // target may take longer, and an early Return would submit an empty form, so the bound is
        // generous. A target that never fetches (a terminal, a window without a text field) costs
        // this much per scan.
        std::chrono::milliseconds FFetchLimit{500};
        // How long SetClipboardText tries to become the owner of CLIPBOARD.
        std::chrono::milliseconds FOwnershipLimit{500};
    };

    TX11PlatformInput();
    explicit TX11PlatformInput(TOptions options);
    ~TX11PlatformInput() override;

    bool SetClipboardText(const std::string& text, std::string& error) override;
    bool PasteAndSubmit(const std::string& submitAction, std::string& error) override;
    bool CheckAccessibilityPermission(bool prompt, std::string& hint) override;
    std::string PlatformInputHint() override;
    TPasteOutcome LastPasteOutcome() const override { return FLastOutcome; }

private:
    bool OwnsClipboardOnServer();
    const TX11ClipboardAtoms& Atoms();
    // The XTest connection to the display Qt is on, opened on first use and kept; null when Qt is
    // not on X11 or the display has no XTEST.
    TX11Keyboard* Keyboard();

    TOptions FOptions;
    TPasteOutcome FLastOutcome;
    std::optional<TX11ClipboardAtoms> FAtoms;
    std::unique_ptr<TX11Keyboard> FKeyboard;
    std::string FKeyboardDisplay;
};

} // namespace qv
