// Synthesised key strokes on an X11 display through XTest, with the held-modifier handling around
// them. Owns its own Xlib connection (not Qt's), kept open between pastes (opening one costs about
// half a millisecond, more on a loaded machine); the input devices are read afresh for each paste.
// Every request is checked for X errors, which are trapped instead of ending the process.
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

    // One logical stroke: Ctrl+V (Control pressed before V and released after it; V is never
    // pressed without Control), Return or Tab. True when the events went out without an X error.
    bool PostStroke(TKeyStroke stroke, bool down);

    // Reads the keyboard devices afresh, then releases the modifier keys held now (and clears keys the XTEST device still holds from an
    // earlier restore), so the strokes reach the target without them. Returns false on an X error.
    bool ReleaseHeldModifiers();
    // Puts back what ReleaseHeldModifiers released, as far as the user still holds it.
    bool RestoreHeldModifiers();
    // The keycodes released by ReleaseHeldModifiers (for tests and the benchmark).
    const std::vector<unsigned>& ReleasedModifiers() const { return FReleased; }

    // The focus window and its direct children (see IsTargetFetch); empty when nothing has the focus.
    std::vector<unsigned> FocusWindows();

    // Waits until the server has processed every request sent so far; false when one failed.
    bool Sync();

private:
    struct TState;
    explicit TX11Keyboard(_XDisplay* display);
    void OpenDevices();
    void CloseDevices();

    _XDisplay* FDisplay;
    std::unique_ptr<TState> FState;
    std::vector<unsigned> FReleased;
};

} // namespace qv
