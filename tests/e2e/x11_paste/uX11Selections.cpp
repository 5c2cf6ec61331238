#include "uX11Selections.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstring>
#include <memory>

namespace qv::test {
namespace {

using TDisplayHandle = std::unique_ptr<Display, decltype(&XCloseDisplay)>;

TDisplayHandle Open(const std::string& displayName) {
    // Windows of other programs may go away while they are looked at; such errors are expected
    // (Xlib's default handler would end the test).
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    return TDisplayHandle(XOpenDisplay(displayName.c_str()), &XCloseDisplay);
}

} // namespace

unsigned long SelectionOwner(const std::string& displayName, const std::string& selection) {
    TDisplayHandle display = Open(displayName);
    if (!display) {
        return 0;
    }
    return XGetSelectionOwner(display.get(), XInternAtom(display.get(), selection.c_str(), False));
}

unsigned long TopLevelWindowOfClass(const std::string& displayName, const std::string& className) {
    TDisplayHandle display = Open(displayName);
    if (!display) {
        return 0;
    }
    Window root = None, parent = None;
    Window* children = nullptr;
    unsigned count = 0;
    unsigned long found = 0;
    if (XQueryTree(display.get(), DefaultRootWindow(display.get()), &root, &parent, &children, &count) == 0) {
        return 0;
    }
    for (unsigned i = 0; i < count && found == 0; ++i) {
        XClassHint hint{};
        if (XGetClassHint(display.get(), children[i], &hint) != 0) {
            if (hint.res_class != nullptr && className == hint.res_class) {
                found = children[i];
            }
            XFree(hint.res_name);
            XFree(hint.res_class);
        }
    }
    if (children != nullptr) {
        XFree(children);
    }
    return found;
}

bool SetActiveWindowProperty(const std::string& displayName, unsigned long window) {
    TDisplayHandle display = Open(displayName);
    if (!display) {
        return false;
    }
    Display* d = display.get();
    const Atom active = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
    if (window == 0) {
        XDeleteProperty(d, DefaultRootWindow(d), active);
    } else {
        const Window value = window;
        XChangeProperty(d, DefaultRootWindow(d), active, XA_WINDOW, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&value), 1);
    }
    XSync(d, False);
    return true;
}

} // namespace qv::test
