/*
 * Looks for the process's window among the root window's direct children and gives it the focus,
 * scanning again until a window takes it or time runs out. Between scans it sleeps on the display
 * connection, so a change under the root wakes it early. The X error handler it installs is
 * process-wide and stays set after the return.
 */
#include "uX11Focus.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>

#include <memory>
#include <vector>

namespace qv::test {
namespace {

using TDisplayHandle = std::unique_ptr<Display, decltype(&XCloseDisplay)>;

long WindowPid(Display* display, Window window, Atom netWmPid) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    long pid = -1;
    if (XGetWindowProperty(display, window, netWmPid, 0, 1, False, XA_CARDINAL, &type, &format, &count,
                           &after, &data) == Success &&
        data != nullptr) {
        // A window without the property yields type None and format 0, so the result stays -1 and
        // matches no real process.
        if (type == XA_CARDINAL && format == 32 && count == 1) {
            pid = *reinterpret_cast<long*>(data); // Xlib hands 32-bit items out as longs
        }
        XFree(data);
    }
    return pid;
}

// The process's viewable top-level windows.
std::vector<Window> ViewableWindowsOf(Display* display, pid_t pid) {
    const Atom netWmPid = XInternAtom(display, "_NET_WM_PID", False);
    std::vector<Window> found;
    Window root = None, parent = None;
    Window* children = nullptr;
    unsigned count = 0;
    if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) == 0) {
        return found;
    }
    for (unsigned i = 0; i < count; ++i) {
        XWindowAttributes attributes{};
        // Zero means the window has gone since the listing. Viewability matters because the server
        // refuses the focus to any other window with BadMatch.
        if (XGetWindowAttributes(display, children[i], &attributes) != 0 &&
            attributes.map_state == IsViewable && WindowPid(display, children[i], netWmPid) == pid) {
            found.push_back(children[i]);
        }
    }
    if (children != nullptr) {
        XFree(children);
    }
    return found;
}

} // namespace

bool FocusWindowOfProcess(const std::string& displayName, pid_t pid, std::chrono::milliseconds timeout,
                          std::string& error) {
    // Windows of other programs may go away between listing and asking; such errors are expected.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    TDisplayHandle display(XOpenDisplay(displayName.c_str()), &XCloseDisplay);
    if (!display) {
        error = "cannot open " + displayName;
        return false;
    }
    Display* d = display.get();
    // Windows appearing, being mapped or named: each is a reason to look again.
    XSelectInput(d, DefaultRootWindow(d), SubstructureNotifyMask | PropertyChangeMask);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        for (const Window window : ViewableWindowsOf(d, pid)) {
            XSetInputFocus(d, window, RevertToParent, CurrentTime);
            Window focus = None;
            int revert = 0;
            // XSetInputFocus has no reply; this query is answered after it and shows whether it
            // worked. If not, the next window is tried.
            XGetInputFocus(d, &focus, &revert);
            if (focus == window) {
                return true;
            }
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // Checked after a scan, so a zero timeout still gets one try, and poll is not given a
        // negative time, which would wait forever.
        if (left.count() <= 0) {
            error = "no viewable window of process " + std::to_string(pid) + " took the focus";
            return false;
        }
        // Waits for the next event on the display, at most until the deadline.
        if (XPending(d) == 0) {
            // Replies read during the scan may have left events in Xlib's queue, where poll on the
            // socket cannot see them, hence the check first.
            pollfd wait{ConnectionNumber(d), POLLIN, 0};
            poll(&wait, 1, static_cast<int>(left.count()));
        }
        while (XPending(d) > 0) {
            XEvent event;
            XNextEvent(d, &event);
        }
    }
}

} // namespace qv::test
