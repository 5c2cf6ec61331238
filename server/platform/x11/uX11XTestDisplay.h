#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <string>

namespace qv {

// A connection of our own to the display for sending key events through XTEST; null with the
// reason when the display cannot be opened or has no XTEST.
inline Display* OpenXTestDisplay(const std::string& displayName, std::string& reason) {
    reason.clear();
    Display* display = XOpenDisplay(displayName.empty() ? nullptr : displayName.c_str());
    if (display == nullptr) {
        reason = "cannot open the X11 display";
        return nullptr;
    }
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(display, &eventBase, &errorBase, &major, &minor)) {
        XCloseDisplay(display);
        reason = "the X11 display has no XTEST extension";
        return nullptr;
    }
    // Our keys must not wait behind another client's server grab.
    XTestGrabControl(display, True);
    return display;
}

} // namespace qv
