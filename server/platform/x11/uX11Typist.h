// Types a text as key events on an X11 display through XTest, every character as itself whatever
// the layout (uX11TypingLogic.h decides the keys). On a connection of its own, kept open between
// scans; the held modifiers are TX11Keyboard's business and are released around the typing by the
// caller.
//
// Keys the mapping has are pressed where they are (with Shift where the character is on the second
// level), computed by XKB from the keyboard's present state: group, Num Lock and the like, so the
// keycode found is the one that yields the character now. Other characters go on spare key codes
// (none of the mapping's keysyms), remapped with XChangeKeyboardMapping for each batch and put back
// to nothing afterwards, also when an X request fails midway.
//
// Ordering. The server sends every client a MappingNotify when the mapping changes, before the key
// events typed after it on our connection, so a client handles the change before the key. But a
// client reads the new keysyms when it handles that notice, which may be well after the server sent
// it; a code changed again in the meantime (the next batch, or the restoring) would give the earlier
// key the later keysym. XTest offers no way to know that a client has handled a key, so between
// batches and before the restoring the typist waits until the focused client has caught up:
// - where its top-level window takes _NET_WM_PING (Qt, GTK and most toolkits), a ping goes to it
//   after the keys, and its answer, which it sends once it has handled every event before the ping,
//   ends the wait (bounded by PingLimit: a client that hangs does not hold the scan for good);
// - otherwise (xterm and other plain Xlib programs) a fixed Pause, the only thing left.
// A text whose characters the layout has needs no mapping change and no wait; one with fewer
// distinct other characters than there are spare codes needs one of each.
// Alternatives rejected: restoring later on a timer (the mapping stays changed while the user types,
// and the next scan must wait for it anyway), one spare code per distinct character (there are 19
// on Xvfb, a handful on some keyboards).
//
// Caps Lock would turn a lowercase letter on a spare code into a capital (clients apply the Lock to
// any key that does not consume it), so a locked Lock modifier is unlocked for the typing and locked
// again after it; the clients see only the state change (and the LED), no key event.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct _XDisplay;

namespace qv {

class TX11Typist {
public:
    // Opens `displayName` (empty: $DISPLAY). Null when the display cannot be opened or has no XTEST
    // extension; `reason` then says which, in English, for tests and diagnostics.
    static std::unique_ptr<TX11Typist> Open(const std::string& displayName, std::string& reason);
    ~TX11Typist();
    TX11Typist(const TX11Typist&) = delete;
    TX11Typist& operator=(const TX11Typist&) = delete;

    enum class TResult : unsigned char {
        trTyped,          // every key went out
        trNoSpareKeycode, // a keysym needs a spare code and the mapping has none; nothing was typed
        trFailed,         // an X request failed; keys before it may have gone out
    };

    // Runs the caller's event loop for at most `limit`, or until `done` answers true (asked often,
    // about every millisecond).
    using TWaitFor = std::function<void(std::chrono::milliseconds limit, const std::function<bool()>& done)>;

    struct TCatchUp {
        std::chrono::milliseconds PingLimit{1000};
        std::chrono::milliseconds Pause{100};
        TWaitFor Wait;
    };

    // Types the keysyms in order (press and release each), into the window that has the focus.
    // The catch-up runs before a spare code is changed again and before the mapping is put back.
    TResult Type(const std::vector<std::uint32_t>& keysyms, const TCatchUp& catchUp);

    // How many spare codes the last Type mapped and how many batches it typed (for the benchmark).
    unsigned LastSpareCodesMapped() const { return FLastSpareCodesMapped; }
    unsigned LastBatches() const { return FLastBatches; }
    // How the last catch-up ended: the focused client answered the ping, or the wait ran out (the
    // client takes no ping, or it did not answer within PingLimit).
    bool LastCatchUpAnswered() const { return FLastCatchUpAnswered; }

private:
    struct TState;
    explicit TX11Typist(_XDisplay* display);
    void DrainEvents();
    // The window that takes _NET_WM_PING for the focus window (it or an ancestor), or 0.
    unsigned long PingWindow();
    void CatchUp(unsigned long pingWindow, const TCatchUp& catchUp);

    _XDisplay* FDisplay;
    std::unique_ptr<TState> FState;
    unsigned FLastSpareCodesMapped = 0;
    unsigned FLastBatches = 0;
    bool FLastCatchUpAnswered = false;
    unsigned long FPingSerial = 0;
};

} // namespace qv
