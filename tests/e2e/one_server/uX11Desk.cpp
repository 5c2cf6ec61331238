/*
 * Looks at another program's window from outside through its own X connection, and acts on the
 * display as its user, its system tray or a window in front of it. Open must succeed first,
 * because the other calls use the connection without checking it. Looks, clicks and pictures
 * search for the window afresh by its title, so no window id of the other program is kept between
 * calls. The tray and cover windows belong to this connection and disappear when it closes.
 */
#include "uX11Desk.h"

#include "uX11Windows.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <poll.h>

#include <fstream>

namespace qv::test {

struct TX11Desk::TState {
    // Owned here and closed by the destructor; stays null when the display could not be opened.
    Display* Connection = nullptr;
    Window Tray = 0;
    // 0 until CoverTheScreen has run; no real window has that id, so the search then skips
    // nothing.
    Window Cover = 0;
};

namespace {

struct TFound {
    Window Id = 0;
    int MapState = IsUnmapped;
    // Index in the root's children, bottom first: the stacking order.
    int Position = -1;
    // Stays -1 when there is no cover among the root's children, which is below every real
    // position.
    int CoverPosition = -1;
};

// Picks the largest direct child of the root with this exact title, mapped or not, and leaves Id
// at 0 if there is none. Position and CoverPosition come from the same listing, so they can be
// compared with each other.
TFound FindMainWindow(Display* display, const std::string& title, Window cover) {
    TFound found;
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display, XDefaultRootWindow(display), &root, &parent, &children, &count) == 0) {
        return found;
    }
    long largest = 0;
    for (unsigned int i = 0; i < count; ++i) {
        if (children[i] == cover) {
            found.CoverPosition = static_cast<int>(i);
            continue;
        }
        XWindowAttributes attributes{};
        // The attributes call returns 0 for a window that has gone since the listing.
        // Override-redirect windows, such as menus and tooltips, are passed over.
        if (XGetWindowAttributes(display, children[i], &attributes) == 0 || attributes.override_redirect) {
            continue;
        }
        const long area = static_cast<long>(attributes.width) * attributes.height;
        // The size is compared first, so the title is asked for only when the window could win. Of
        // two equally large matches, the lower one in the stack is kept.
        if (area > largest && WindowTitle(display, children[i]) == title) {
            largest = area;
            found.Id = children[i];
            found.MapState = attributes.map_state;
            found.Position = static_cast<int>(i);
        }
    }
    if (children != nullptr) {
        XFree(children);
    }
    return found;
}

// Checks the condition before the deadline, so even a zero timeout gets one look. A slow condition
// can make the wait longer than the timeout.
template <typename TCondition> bool WaitUntil(TCondition condition, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (condition()) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        pollfd none{};
        poll(&none, 0, 20); // a bounded pause between looks at the display
    }
}

// The lowest set bit of a colour mask, and how far a channel must move to fill 8 bits.
int ShiftOf(unsigned long mask) {
    int shift = 0;
    // A zero mask has no set bit to stop at, so it needs its own test and gives shift 0.
    while (mask != 0 && (mask & 1UL) == 0) {
        mask >>= 1;
        ++shift;
    }
    return shift;
}

// Scales a channel of any width to 0..255. With the mask 0xF800 the shift is 11 and top is 31, so
// a value of 16 becomes 16 * 255 / 31 = 131, and 31 becomes 255. An empty mask gives 0 instead of
// a division by zero.
unsigned char Channel(unsigned long pixel, unsigned long mask) {
    const unsigned long value = (pixel & mask) >> ShiftOf(mask);
    const unsigned long top = mask >> ShiftOf(mask);
    return static_cast<unsigned char>(top == 0 ? 0 : value * 255 / top);
}

} // namespace

TX11Desk::TX11Desk() = default;

TX11Desk::~TX11Desk() {
    if (FState && FState->Connection != nullptr) {
        XCloseDisplay(FState->Connection);
    }
}

// The error handler holds for the whole process. Xlib's default one would end the process; with
// this one, a failed request shows up only in the result of the call.
bool TX11Desk::Open(const std::string& displayName, std::string& error) {
    // Windows of the server may go away between listing and asking; such errors are expected.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    FState = std::make_unique<TState>();
    FState->Connection = XOpenDisplay(displayName.c_str());
    if (FState->Connection == nullptr) {
        error = "cannot open display " + displayName;
        return false;
    }
    return true;
}

bool TX11Desk::ActAsSystemTray(std::string& error) {
    Display* display = FState->Connection;
    const Atom selection = XInternAtom(display, "_NET_SYSTEM_TRAY_S0", False);
    FState->Tray = XCreateSimpleWindow(display, XDefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    // Setting the owner reports no result, so the selection is read back to learn whether this
    // window really has it.
    XSetSelectionOwner(display, selection, FState->Tray, CurrentTime);
    XSync(display, False);
    if (XGetSelectionOwner(display, selection) != FState->Tray) {
        error = "the system tray selection is someone else's";
        return false;
    }
    return true;
}

TWindowLook TX11Desk::LookOf(const std::string& title) {
    const TFound found = FindMainWindow(FState->Connection, title, FState->Cover);
    if (found.Id == 0) {
        return wlAbsent;
    }
    // Hidden means the window exists but is not viewable. A viewable window may still lie under
    // another one.
    return found.MapState == IsViewable ? wlViewable : wlHidden;
}

bool TX11Desk::WaitForLook(const std::string& title, TWindowLook look, std::chrono::milliseconds timeout) {
    return WaitUntil([&] { return LookOf(title) == look; }, timeout);
}

bool TX11Desk::CoverTheScreen(std::string& error) {
    Display* display = FState->Connection;
    const int screen = XDefaultScreen(display);
    XSetWindowAttributes attributes{};
    // Keeps a window manager from moving, resizing or framing the cover.
    attributes.override_redirect = True;
    FState->Cover = XCreateWindow(display, XDefaultRootWindow(display), 0, 0,
                                  static_cast<unsigned>(XDisplayWidth(display, screen)),
                                  static_cast<unsigned>(XDisplayHeight(display, screen)), 0, CopyFromParent,
                                  InputOutput, nullptr, CWOverrideRedirect, &attributes);
    XMapRaised(display, FState->Cover);
    XSync(display, False);
    XWindowAttributes mapped{};
    if (XGetWindowAttributes(display, FState->Cover, &mapped) == 0 || mapped.map_state != IsViewable) {
        error = "the cover window is not on screen";
        return false;
    }
    return true;
}

bool TX11Desk::AboveTheCover(const std::string& title) {
    const TFound found = FindMainWindow(FState->Connection, title, FState->Cover);
    // Children are listed bottom first, so a window at 4 is above a cover at 3.
    return found.Id != 0 && found.MapState == IsViewable && found.Position > found.CoverPosition;
}

bool TX11Desk::WaitUntilAboveTheCover(const std::string& title, std::chrono::milliseconds timeout) {
    return WaitUntil([&] { return AboveTheCover(title); }, timeout);
}

// Takes x and y relative to the window. For a window at (100, 50), the point (300, 281) becomes
// (400, 331) on the root. The click goes to whatever is topmost there, so the target must not be
// covered.
bool TX11Desk::ClickIn(const std::string& title, int x, int y, std::string& error) {
    Display* display = FState->Connection;
    const TFound found = FindMainWindow(display, title, FState->Cover);
    if (found.Id == 0 || found.MapState != IsViewable) {
        error = "the window \"" + title + "\" is not on screen";
        return false;
    }
    int rootX = 0;
    int rootY = 0;
    Window child = 0;
    XTranslateCoordinates(display, found.Id, XDefaultRootWindow(display), x, y, &rootX, &rootY, &child);
    // The pointer moves first, because the button events carry no position of their own.
    if (XTestFakeMotionEvent(display, XDefaultScreen(display), rootX, rootY, CurrentTime) == 0 ||
        XTestFakeButtonEvent(display, 1, True, CurrentTime) == 0 ||
        XTestFakeButtonEvent(display, 1, False, CurrentTime) == 0) {
        error = "the display has no XTEST extension";
        return false;
    }
    // Makes sure the X server has handled the click; the program may react to it later.
    XSync(display, False);
    return true;
}

bool TX11Desk::SaveWindowPicture(const std::string& title, const std::string& path, std::string& error) {
    Display* display = FState->Connection;
    const TFound found = FindMainWindow(display, title, FState->Cover);
    XWindowAttributes attributes{};
    if (found.Id == 0 || found.MapState != IsViewable ||
        XGetWindowAttributes(display, found.Id, &attributes) == 0) {
        error = "the window \"" + title + "\" is not on screen";
        return false;
    }
    // The window must lie wholly on the screen, or the request fails and gives null. Areas under
    // another window do not show this window's own content.
    XImage* image = XGetImage(display, found.Id, 0, 0, static_cast<unsigned>(attributes.width),
                              static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
    if (image == nullptr) {
        error = "the window's picture could not be read";
        return false;
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    // Binary PPM: a text header, then three bytes per pixel, row by row from the top.
    out << "P6\n" << image->width << " " << image->height << "\n255\n";
    for (int row = 0; row < image->height; ++row) {
        for (int column = 0; column < image->width; ++column) {
            const unsigned long pixel = XGetPixel(image, column, row);
            const char rgb[3] = {static_cast<char>(Channel(pixel, image->red_mask)),
                                 static_cast<char>(Channel(pixel, image->green_mask)),
                                 static_cast<char>(Channel(pixel, image->blue_mask))};
            out.write(rgb, 3);
        }
    }
    XDestroyImage(image);
    // One check covers a failed open as well as a failed write, since the stream keeps its error
    // state.
    if (!out.flush()) {
        error = "cannot write " + path;
        return false;
    }
    return true;
}

} // namespace qv::test
