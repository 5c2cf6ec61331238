// The X11 backend: the clipboard is Qt's (the X11 CLIPBOARD selection, served by our event loop),
// the keys go out through XTest on a connection of our own. Needs the application to run on Qt's
// xcb platform, so that the clipboard the target reads is the one we set.
//
// X11: a paste is a conversation, not a copy. Ctrl+V makes the target ask the clipboard's owner
// (us) for the text; the request reaches our event loop as a SelectionRequest, Qt answers it, and
// only then does the target have the text. A Return sent straight after Ctrl+V can overtake that
// and submit an empty field, and the next scan's text can replace ours before it was fetched (the
// target then pastes the next text twice). So Ctrl+V goes out as soon as the clipboard is ours on
// the server (no fixed pause: the selection is ours the moment the server says so), and then the
// main thread runs its event loop (user input excluded) until Qt's answer to the focused client's
// request has written the text (uX11ClipboardWatch.h: not a request for TARGETS, not a clipboard
// manager's copy, not a request Qt refuses), makes one round trip on Qt's connection so the answer
// is in the server before our next key, and goes on: with Return or Tab, or by returning. Bounded
// by FetchLimit; when it passes, no Return or Tab goes out and the paste fails (the text stays on
// the clipboard for a paste by hand): a target that never took the text must not be reported as
// served, and a key sent into it (a terminal, a read-only form) would act on something else. Only
// a fetch after Ctrl+V counts; a clipboard manager's copy of the new text does not.
// Alternatives rejected: a fixed pause (too short for a busy target, a waste for every other one),
// watching the target's window (no common signal that the text arrived). How soon the fetch comes
// after Ctrl+V is measured by bench/paste (bench/README.md).
//
// Before the paste, SetClipboardText makes sure the server names us as the owner: Qt stamps its
// claim with the newest server time it has seen, and the server silently ignores a claim older
// than the current owner's (another application that copied while our main thread was busy).
//
// The paste keys. Ctrl+V, Ctrl+Shift+V (terminals) and Shift+Insert (xterm, which reads PRIMARY)
// go out the same way, with the same wait for the fetch. A text marked AlsoPrimary is owned on
// PRIMARY as on CLIPBOARD, and a fetch of either counts. A concealed text also offers the target
// "x-kde-passwordManagerHint" with the value "secret", which clipboard managers read to skip it; a
// request for that target is never the paste's fetch.
//
// The focused application is the class of WM_CLASS: of the window _NET_ACTIVE_WINDOW names where
// a window manager keeps it, else of the input focus window or the nearest ancestor that has one
// (without a window manager the focus is on the application's own top-level or a child of it).
//
// The clipboard's earlier contents are read through Qt (every format the owner lists, each
// conversion bounded by Qt's own timeout and the whole read by ReadLimit, after a request of our
// own has shown that the owner answers at all) and put back as our own offer; an empty clipboard
// is given back empty by giving up the ownership. Another client that took CLIPBOARD after our
// text keeps it (checked on the server, not by Qt's belief).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "uPlatformInput.h"
#include "x11/uX11ClipboardWatch.h"

namespace qv {

class TX11Keyboard;
class TX11Typist;

class TX11PlatformInput final : public TPlatformInput {
public:
    struct TOptions {
        // How long the submit key (and the return of PasteAndSubmit) waits for the target to fetch
        // the text after Ctrl+V. On a local display the fetch comes within a few milliseconds; a busy
        // target may take longer, and an early Return would submit an empty form, so the bound is
        // generous. A target that never fetches (a terminal, a window without a text field) costs
        // this much per scan, and the scan fails.
        std::chrono::milliseconds FetchLimit{500};
        // How long SetClipboardText tries to become the owner of CLIPBOARD (and of PRIMARY).
        std::chrono::milliseconds OwnershipLimit{500};
        // How long ReadClipboard may take over the clipboard owner's formats; past it the read
        // fails and nothing is put back after the scan. An owner that never answers (a hung
        // program) is found out within this bound by a TARGETS request of our own; one that lists
        // its formats and then stops answering holds that conversion for Qt's own timeout (five
        // seconds) before the read gives up.
        std::chrono::milliseconds ReadLimit{3000};
        // Runs on the main thread right before the paste keys go out, once the fetch is watched:
        // tests hold the paste there while another client reads the clipboard.
        std::function<void()> BeforePasteKeys;
        // How long typing waits for the focused client to handle the keys typed on spare key codes
        // before those codes change again or are put back (uX11Typist.h): until it answers a ping,
        // within TypingPingLimit, or TypingPause for a client that takes no ping. Spent only by a
        // text with characters the layout lacks: once before the restoring, and once more for each
        // further batch of spare codes.
        std::chrono::milliseconds TypingPingLimit{1000};
        std::chrono::milliseconds TypingPause{100};
    };

    TX11PlatformInput();
    explicit TX11PlatformInput(TOptions options);
    ~TX11PlatformInput() override;

    [[nodiscard]] bool SetClipboardText(const std::string& text, std::string& error) override;
    [[nodiscard]] bool SetClipboardTextMarked(const std::string& text, const TClipboardMarks& marks,
                                              std::string& error) override;
    [[nodiscard]] bool PasteAndSubmit(const std::string& submitAction, std::string& error) override;
    [[nodiscard]] bool PasteWithShortcut(TPasteShortcut shortcut, const std::string& submitAction,
                                         std::string& error) override;
    std::string FocusedApplicationId() override;
    [[nodiscard]] bool ReadClipboard(TClipboardContents& contents, std::string& error) override;
    TClipboardRestore RestoreClipboard(const TClipboardContents& contents, std::string& error) override;
    [[nodiscard]] bool TypeAndSubmit(const std::string& text, const std::string& submitAction,
                                     std::string& error) override;
    bool CheckAccessibilityPermission(bool prompt, std::string& hint) override;
    std::string PlatformInputHint() override;
    TPasteOutcome LastPasteOutcome() const override { return FLastOutcome; }

private:
    // Whether the server names us as the owner of CLIPBOARD (primary: of PRIMARY).
    bool OwnsClipboardOnServer(bool primary = false);
    const TX11ClipboardAtoms& Atoms();
    // The XTest connection to the display Qt is on, opened on first use and kept; null when Qt is
    // not on X11 or the display has no XTEST.
    TX11Keyboard* Keyboard();
    // The typing connection to the same display, opened on first use and kept; null as Keyboard().
    TX11Typist* Typist();

    TOptions FOptions;
    TPasteOutcome FLastOutcome;
    std::optional<TX11ClipboardAtoms> FAtoms;
    std::unique_ptr<TX11Keyboard> FKeyboard;
    std::string FKeyboardDisplay;
    bool FTextOnPrimary = false; // the last text set is on PRIMARY too
    std::unique_ptr<TX11Typist> FTypist;
    std::string FTypistDisplay;
};

} // namespace qv
