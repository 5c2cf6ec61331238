// A test's look at the selections and windows of an X display from a connection of its own, as
// another client (a clipboard manager, a window manager) would see them. Xlib stays in the .cpp:
// its macros (None, Bool) clash with other headers.
#pragma once

#include <string>

namespace qv::test {

// The window that owns the selection ("CLIPBOARD", "PRIMARY") on the display (":N"); 0 when none.
unsigned long SelectionOwner(const std::string& displayName, const std::string& selection);

// The first top-level window whose WM_CLASS class part is `className`; 0 when none.
unsigned long TopLevelWindowOfClass(const std::string& displayName, const std::string& className);

// Sets _NET_ACTIVE_WINDOW on the root window, as a window manager does (0 deletes it). False
// when the display cannot be opened.
bool SetActiveWindowProperty(const std::string& displayName, unsigned long window);

} // namespace qv::test
