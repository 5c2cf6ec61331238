// Synthesised key strokes on an X11 display through XTest, with the held-modifier handling around
// them. Owns its own Xlib connection (not Qt's), kept open between pastes (opening one costs about
// half a millisecond, more on a loaded machine); the input devices are read afresh for each paste.
// Every request is checked for X errors, which are trapped instead of ending the process.
//
// Held modifiers. On macOS each synthesised event carries its own modifier flags, so Return goes
// out with none whatever the user holds. XTest cannot do that: it only presses and releases keys,
// and every event the target gets carries the server's current modifier state. So the keys the
// user holds are released through XTest before the strokes and pressed again afterwards, which is
// as far as XTest goes. What it still cannot do:
// - The target sees those releases and presses as key events; an application that acts on a lone
//   modifier release (Alt opening a menu bar) will do so.
// - Lock states (Caps Lock, Num Lock) and XKB latched or locked modifiers (sticky keys) are states,
//   not held keys; pressing the lock key would toggle them, so they stay as they are.
// - A key the user lets go of in the microseconds between the check of the keyboard's state and
//   its restoring comes back pressed until the user presses and releases it again.
// - The active layout decides which keycode yields "v"; with no "v" in any group the paste fails.
// The restoring goes through the physical keyboard device that still holds the key (an XTest
// device event), not through the XTEST device: a key restored through XTest stays held on the
// XTEST device after the user lets go, and a later XTest press of it (our next Ctrl) is then a
// repeat that never reaches the combined state, so Ctrl+V becomes a plain "v". Keys left held on
// the XTEST device by other programs are cleared first for the same reason. Its cost per paste is
// in bench/README.md.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "uPasteKeys.h"

struct _XDisplay;

namespace qv {

// The name of the display a connection is on ("host:N.S"), for a second connection to the same
// server; `xlibDisplay` is a Display* (Qt's own). Empty when null.
std::string X11DisplayName(void* xlibDisplay);

class TX11Keyboard {
public:
    // Opens `displayName` (empty: $DISPLAY). Null when the display cannot be opened or has no
    // XTEST extension; `reason` then says which, in English, for tests and diagnostics.
    static std::unique_ptr<TX11Keyboard> Open(const std::string& displayName, std::string& reason);
    ~TX11Keyboard();
    TX11Keyboard(const TX11Keyboard&) = delete;
    TX11Keyboard& operator=(const TX11Keyboard&) = delete;

    // One logical stroke: the paste chord (its modifiers pressed before its key and released after
    // it; the key is never pressed without them), Return or Tab. A press is sent without waiting
    // for the server (but the key only once the modifiers are down); the release that must follow
    // it waits until the server has processed both, and is true when neither met an X error.
    bool PostStroke(TKeyStroke stroke, bool down);

    // The chord ksPaste sends from now on: Ctrl+V (the default), Ctrl+Shift+V or Shift+Insert.
    // Keys by keysym (Control_L, Shift_L, v, Insert), so the layout decides their keycodes.
    void SetPasteShortcut(TPasteShortcut shortcut) { FPasteShortcut = shortcut; }

    // Reads the keyboard devices afresh, then releases the modifier keys held now (and clears keys the XTEST
    // device still holds from an earlier restore), so the strokes reach the target without them. Returns
    // false on an X error.
    bool ReleaseHeldModifiers();
    // Puts back what ReleaseHeldModifiers released, as far as the user still holds it.
    bool RestoreHeldModifiers();
    // The keycodes released by ReleaseHeldModifiers (for tests and the benchmark).
    const std::vector<unsigned>& ReleasedModifiers() const { return FReleased; }

    // The focus window and its direct children (see IsTargetFetch); empty when nothing has the focus.
    std::vector<unsigned> FocusWindows();

    // Waits until the server has processed every request sent so far (no round trip when the last
    // request had a reply); false when one failed.
    bool Sync();

    // Handles the events the server sent this connection (it selects none, but every client gets a
    // MappingNotify for each change of the keyboard mapping): Xlib's key code cache follows the
    // change, and the events do not pile up in its queue, which nothing else reads. Typing changes
    // the mapping a few times per scan.
    void HandleEvents();

private:
    struct TState;
    explicit TX11Keyboard(_XDisplay* display);
    void RefreshDevices();
    void CloseDevices();

    _XDisplay* FDisplay;
    std::unique_ptr<TState> FState;
    std::vector<unsigned> FReleased;
    TPasteShortcut FPasteShortcut = TPasteShortcut::psCtrlV;
};

} // namespace qv
