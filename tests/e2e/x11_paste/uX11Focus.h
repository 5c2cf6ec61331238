// The window manager's part in the paste tests: the test's display has none, so a program that does
// not take the keyboard focus itself (GTK does not) gets it from the test, as it would on a click.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>

namespace qv::test {

// Waits for a viewable top-level window of the process `pid` (its _NET_WM_PID) on the display
// (":N"), gives it the keyboard focus and waits until the server reports it focused. False with
// the reason when the deadline passed first.
bool FocusWindowOfProcess(const std::string& displayName, pid_t pid, std::chrono::milliseconds timeout,
                          std::string& error);

} // namespace qv::test
