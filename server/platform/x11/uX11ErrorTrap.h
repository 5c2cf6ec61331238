#pragma once

#include <X11/Xlib.h>

namespace qv {

// Xlib reports errors through one process-wide handler whose default ends the process. While one
// of our calls runs, errors on our own connection are counted instead; errors of any other
// connection (Qt's Xlib display) go to the handler that was installed before. Installed only for
// the duration of a call, so that the process keeps whatever handler it had between pastes. The
// keyboard and the typist share the one chain of traps, so that a trap of one nested in a trap of
// the other still hands foreign errors to the handler from before either.
class TX11ErrorTrap {
public:
    // How a trap ends. ekSync: the server has processed every request sent before the trap ends,
    // so their errors were counted (a round trip, made only when a request is still unanswered).
    // ekFlush: the requests are only sent; their errors are counted by the next call on this
    // connection, which runs in a trap of its own (a key press whose release follows at once).
    enum TEnd : unsigned char { ekSync, ekFlush };

    TX11ErrorTrap(Display* display, int& errors, TEnd end = ekSync)
        : FDisplay(display), Errors(errors), FEnd(end) {
        // Each call answers for its own requests only: the closing sync of the previous call may
        // have counted errors after its result was taken.
        bool nested = false;
        for (TX11ErrorTrap* trap = sActive; trap != nullptr; trap = trap->FOuter) {
            nested = nested || trap->FDisplay == display;
        }
        if (!nested) {
            Errors = 0;
        }
        FOuter = sActive;
        sActive = this;
        FPrevious = XSetErrorHandler(&TX11ErrorTrap::Handle);
    }
    ~TX11ErrorTrap() {
        // Errors of this call arrive while the trap is still in place.
        if (FEnd == ekFlush) {
            XFlush(FDisplay);
        } else if (Unanswered(FDisplay)) {
            XSync(FDisplay, False);
        }
        XSetErrorHandler(FPrevious);
        sActive = FOuter;
    }
    TX11ErrorTrap(const TX11ErrorTrap&) = delete;
    TX11ErrorTrap& operator=(const TX11ErrorTrap&) = delete;

    // Requests sent on the connection that the server has not answered yet. A request that has a
    // reply, or an XSync, leaves none: its reply comes after every error of what was sent before.
    static bool Unanswered(Display* display) {
        return LastKnownRequestProcessed(display) + 1 < NextRequest(display);
    }

    // Waits until the server has processed every request so far; true when none failed since the
    // last check.
    bool Check() {
        XSync(FDisplay, False);
        const bool clean = Errors == 0;
        Errors = 0;
        return clean;
    }

private:
    static int Handle(Display* display, XErrorEvent* event) {
        for (TX11ErrorTrap* trap = sActive; trap != nullptr; trap = trap->FOuter) {
            if (trap->FDisplay == display) {
                ++trap->Errors;
                return 0;
            }
        }
        // The outermost trap holds the handler from before any of ours.
        TX11ErrorTrap* outermost = sActive;
        while (outermost != nullptr && outermost->FOuter != nullptr) {
            outermost = outermost->FOuter;
        }
        if (outermost != nullptr && outermost->FPrevious != nullptr) {
            return outermost->FPrevious(display, event);
        }
        return 0;
    }

    static inline TX11ErrorTrap* sActive = nullptr;
    Display* FDisplay;
    int& Errors;
    TEnd FEnd;
    TX11ErrorTrap* FOuter = nullptr;
    XErrorHandler FPrevious = nullptr;
};

} // namespace qv
