// A test's look at the windows on an X display, from outside the program that shows them. Xlib
// stays in the .cpp: its macros (None, Bool) clash with other headers.
#pragma once

#include <chrono>
#include <string>

struct _XDisplay; // Xlib's Display

namespace qv::test {

// The _NET_WM_NAME of a window (UTF-8, as Qt and GTK set it), or empty. `window` is an Xlib Window.
std::string WindowTitle(_XDisplay* display, unsigned long window);

// Whether a viewable top-level window whose _NET_WM_NAME is `title` appears on the display
// (":N") before the deadline.
bool WaitForViewableWindow(const std::string& displayName, const std::string& title,
                           std::chrono::milliseconds timeout);

} // namespace qv::test
