// Clipboard and synthesised key strokes into the application that has the keyboard focus.
// One interface, one backend per platform (X11 + XTest on Linux, Quartz events on macOS), and a
// recording backend for tests. Every operation runs on the main (UI) thread. Error texts are
// localized; an error out-argument is emptied on entry and holds a text only when the result is false.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "uPasteKeys.h"
#include "uPasteMethod.h"

namespace qv {

// What a backend saw of the target application during the last PasteAndSubmit, beyond the
// Boolean result. On X11 the target fetches the clipboard asynchronously after Ctrl+V; the backend
// waits (bounded) until it has done so before Return or Tab goes out, and before PasteAndSubmit
// returns (so that the next scan cannot replace the text before it was fetched). A target that never
// fetched gets no Return or Tab, and the paste fails: a field that did not take the text is not a
// delivered scan.
struct TPasteOutcome {
    bool PasteSent = false;                    // the paste shortcut went out (press and release)
    TSubmitKey SubmitKey = TSubmitKey::skNone; // what the action asks to follow the paste
    bool FetchWatched = false;                 // this backend watches the target's fetch (X11 only)
    bool FetchConfirmed = false;               // the target fetched the text after the paste shortcut
    int FetchWaitMs = 0;                       // time from the paste shortcut to the fetch, or to giving up
    int FetchLimitMs = 0;                      // the bound of that wait
    bool Typed = false;                        // the text went out as key events, not as a paste
};

// How the scan is marked on the clipboard.
struct TClipboardMarks {
    // Also on the PRIMARY selection (X11, and Wayland where the compositor has one), for xterm's
    // Shift+Insert; ignored on macOS.
    bool AlsoPrimary = false;
    // Marked for clipboard managers not to record: on X11 and Wayland the extra type
    // "x-kde-passwordManagerHint" with the value "secret", on macOS the types
    // "org.nspasteboard.ConcealedType" and "org.nspasteboard.TransientType".
    bool Concealed = false;
};

// What a clipboard held, every format of it, to be put back after a scan. The data may be the
// user's private data: it is wiped when dropped.
struct TClipboardFormat {
    std::string MimeType; // a MIME type where the platform has one ("text/plain", "image/png"),
                          // else the platform's own name of the format (on macOS the pasteboard
                          // type, a UTI such as "public.png", which is what is put back)
    std::string Data;
    // The item the format belongs to, counted from 0: a macOS pasteboard holds items (each file
    // copied in the Finder is one), each with formats of its own; elsewhere always 0.
    std::size_t Item = 0;
};
struct TClipboardContents {
    std::vector<TClipboardFormat> Formats; // empty: the clipboard was empty
    TClipboardContents() = default;
    TClipboardContents(const TClipboardContents&) = default;
    TClipboardContents& operator=(const TClipboardContents&) = default;
    TClipboardContents(TClipboardContents&&) = default;
    TClipboardContents& operator=(TClipboardContents&&) = default;
    ~TClipboardContents();
};

// What putting a clipboard back came to.
enum class TClipboardRestore : unsigned char {
    crRestored, // the earlier contents are back
    crChanged,  // another program took the clipboard after the scan: it stays as that program left it
    crFailed,   // the contents could not be put back (error says why); the scan's text stays
};

// The paste went out but the watched fetch never came within the bound (FetchWatched and PasteSent
// but not FetchConfirmed): the focused application did not take the text.
bool PasteNotTaken(const TPasteOutcome& outcome);

// The error of PasteAndSubmit when the paste was not taken, in the current language: no submit key
// was sent and the text is still on the clipboard. Empty for every other outcome.
std::string PasteOutcomeError(const TPasteOutcome& outcome);

class TPlatformInput {
public:
    virtual ~TPlatformInput() = default;

    // Puts the text on the system clipboard, unchanged (no trimming, no line break added).
    [[nodiscard]] virtual bool SetClipboardText(const std::string& text, std::string& error) = 0;

    // Checks the permission, then sends the paste shortcut and, for "ENTER" or "TAB" (ASCII case
    // ignored), Return or Tab. Any other action pastes only. macOS waits 20 ms first, for its
    // pasteboard; X11 sends the paste at once (the clipboard is ours on the server by then) and the
    // submit key only once the target has fetched the text (see uX11PlatformInput.h); when it never
    // does within the bound, nothing follows the paste and the result is false.
    [[nodiscard]] virtual bool PasteAndSubmit(const std::string& submitAction, std::string& error) = 0;

    // SetClipboardText with marks. The default ignores them (a backend that has no such thing).
    [[nodiscard]] virtual bool SetClipboardTextMarked(const std::string& text, const TClipboardMarks& marks,
                                                      std::string& error) {
        (void)marks;
        return SetClipboardText(text, error);
    }

    // PasteAndSubmit with the paste keys named. PasteAndSubmit is this with psCtrlV; the default
    // refuses every other shortcut with a localized error (ltErrorPasteKeysUnavailable).
    [[nodiscard]] virtual bool PasteWithShortcut(TPasteShortcut shortcut, const std::string& submitAction,
                                                 std::string& error);

    // Types the text as key events into the focused application, then Return or Tab as for a paste.
    // A Tab in the text becomes the Tab key and a line break (LF, CR or CR LF) the Return key; every
    // other character is typed as itself, whatever the keyboard layout (CJK and emoji included).
    // The clipboard is not touched. False with a localized error (ltErrorTypingUnavailable where the
    // backend cannot type); the outcome says Typed when every key went out.
    [[nodiscard]] virtual bool TypeAndSubmit(const std::string& text, const std::string& submitAction,
                                             std::string& error);

    // The application that has the keyboard focus now: its X11 window class, its Wayland app id
    // where the compositor tells it, its macOS bundle id. Empty when not known.
    virtual std::string FocusedApplicationId() { return {}; }

    // Reads every format the clipboard holds now. False with a localized error when it cannot be
    // read (the default: ltErrorClipboardRestoreUnavailable).
    [[nodiscard]] virtual bool ReadClipboard(TClipboardContents& contents, std::string& error);

    // Puts `contents` back on the clipboard, unless another program took the clipboard after our
    // last SetClipboardText (crChanged, nothing done). The default fails like ReadClipboard.
    virtual TClipboardRestore RestoreClipboard(const TClipboardContents& contents, std::string& error);

    // True when key strokes can reach other applications; otherwise `hint` says what to do.
    virtual bool CheckAccessibilityPermission(bool prompt, std::string& hint) = 0;

    // The start-up hint of this platform (ltHintMac, ltHintX11).
    virtual std::string PlatformInputHint() = 0;

    // Details of the last PasteAndSubmit on this object (default: nothing observed).
    virtual TPasteOutcome LastPasteOutcome() const { return {}; }

    // One line, in the current language, naming how pastes reach the focused application and why
    // (the window logs it once at start); empty where there is only one way.
    virtual std::string RouteLogLine() { return {}; }

    // Called on the main thread when what CheckAccessibilityPermission answers changed without a
    // call (the user answered a desktop's permission dialog, the desktop withdrew the grant), so
    // that the window can show it; backends whose permission changes only when checked never call it.
    virtual void SetPermissionChangedHandler(std::function<void()> /*handler*/) {}
};

// The backend of the platform this program was built for. On Linux the choice is made at run time:
// in a Wayland session the Wayland route the compositor supports (uWaylandLogic.h), otherwise XTest.
std::unique_ptr<TPlatformInput> CreateDefaultPlatformInput();
// The same, with the bound of the wait for the target's fetch (where the backend waits for one; on
// macOS, which cannot see the fetch, the time a clipboard restore leaves the target to read).
std::unique_ptr<TPlatformInput> CreateDefaultPlatformInput(std::chrono::milliseconds fetchLimit);

} // namespace qv
