// What a desktop would show of the server's main window, looked at from outside the program on a
// virtual X display without a window manager: whether it is on screen, and above another window.
// Xlib stays in the .cpp: its macros (None, Bool) clash with other headers.
#pragma once

#include <chrono>
#include <memory>
#include <string>

namespace qv::test {

enum TWindowLook {
    wlAbsent,  // no such window yet, or any more
    wlHidden,  // it exists and is not mapped
    wlViewable // it is mapped, on screen
};

// A connection of the test's own to the display (":N").
class TX11Desk {
public:
    TX11Desk();
    ~TX11Desk();
    TX11Desk(const TX11Desk&) = delete;
    TX11Desk& operator=(const TX11Desk&) = delete;
    bool Open(const std::string& displayName, std::string& error);

    // Claims the system tray selection of screen 0, as a tray of a desktop panel does; a program
    // started afterwards finds a tray, so closing or a start at login hides its window instead of
    // minimising it. The icons it is asked to dock are left where they are.
    bool ActAsSystemTray(std::string& error);

    // The look of the program's main window: the largest top-level window titled `title` that is
    // managed (not override-redirect; Qt's tray icon window and selection windows are smaller or
    // unmapped), as the X server sees it now.
    TWindowLook LookOf(const std::string& title);
    // Waits until LookOf(title) is `look`; false at the deadline.
    bool WaitForLook(const std::string& title, TWindowLook look, std::chrono::milliseconds timeout);

    // Maps a window of the test over the whole screen, on top of every other one.
    bool CoverTheScreen(std::string& error);
    // Waits until the main window titled `title` is stacked above the cover; false at the deadline.
    bool WaitUntilAboveTheCover(const std::string& title, std::chrono::milliseconds timeout);
    // Whether the main window titled `title` is stacked above the cover now.
    bool AboveTheCover(const std::string& title);

    // Clicks the left button at (x, y) inside the main window titled `title`, through XTest.
    bool ClickIn(const std::string& title, int x, int y, std::string& error);
    // Writes what the main window titled `title` shows now to `path`, as a binary PPM picture.
    bool SaveWindowPicture(const std::string& title, const std::string& path, std::string& error);

private:
    struct TState;
    std::unique_ptr<TState> FState;
};

} // namespace qv::test
