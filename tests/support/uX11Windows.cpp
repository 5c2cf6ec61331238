/*
 * Polls an X display until a viewable direct child of the root window carries the wanted title.
 * The wait opens one connection of its own, and each round lists the root's children afresh and
 * reads the title of those that are mapped. The connection is closed by its handle on every
 * return, while the lists and property data that Xlib hands out are freed by hand.
 */
#include "uX11Windows.h"

#include <X11/Xlib.h>
#include <poll.h>

#include <memory>
#include <string>

namespace qv::test {
namespace {

using TDisplayHandle = std::unique_ptr<Display, decltype(&XCloseDisplay)>;

} // namespace

std::string WindowTitle(Display* display, unsigned long window) {
    const Atom netWmName = XInternAtom(display, "_NET_WM_NAME", False);
    const Atom utf8String = XInternAtom(display, "UTF8_STRING", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    std::string title;
    // The length 256 counts 32-bit units, so at most 1024 bytes of the title are read and a longer
    // one comes back cut.
    if (XGetWindowProperty(display, window, netWmName, 0, 256, False, utf8String, &type, &format, &count,
                           &after, &data) == Success &&
        data != nullptr) {
        // The count is in items of the returned format, so it is a byte length only when the
        // format is 8.
        if (type == utf8String && format == 8) {
            title.assign(reinterpret_cast<const char*>(data), count);
        }
        XFree(data);
    }
    return title;
}

bool WaitForViewableWindow(const std::string& displayName, const std::string& title,
                           std::chrono::milliseconds timeout) {
    // Windows of the server may go away between listing and asking; such errors are expected.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    TDisplayHandle display(XOpenDisplay(displayName.c_str()), &XCloseDisplay);
    if (!display) {
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        Window root = None;
        Window parent = None;
        Window* children = nullptr;
        unsigned int count = 0;
        bool found = false;
        if (XQueryTree(display.get(), XDefaultRootWindow(display.get()), &root, &parent, &children, &count) !=
            0) {
            for (unsigned int i = 0; i < count && !found; ++i) {
                XWindowAttributes attributes{};
                // Attributes are asked first: a window that has gone gives 0 here and is passed
                // over without a title request.
                found = XGetWindowAttributes(display.get(), children[i], &attributes) != 0 &&
                        attributes.map_state == IsViewable &&
                        WindowTitle(display.get(), children[i]) == title;
            }
            if (children != nullptr) {
                XFree(children);
            }
        }
        if (found) {
            return true;
        }
        // The deadline is tested after the look, so even a zero timeout gets one full look.
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        pollfd none{};
        poll(&none, 0, 20); // a bounded pause between looks at the display
    }
}

} // namespace qv::test
