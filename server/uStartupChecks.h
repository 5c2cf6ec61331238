// What main() checks around the start of the window system: whether there is a display to start
// on at all, and which arguments the server does not know. No Qt, so it runs before Qt does.
#pragma once

#include <string>
#include <vector>

namespace qv {

// True when Qt would be left to its default platform with nothing to connect to: DISPLAY and
// WAYLAND_DISPLAY unset or empty, QT_QPA_PLATFORM unset or empty, and no "-platform NAME" or
// "-display NAME" (also with two dashes) among the arguments. Qt ends such a start with an abort
// and advice that does not fit. Always false on macOS, where a display always exists.
bool LacksDisplay(const std::vector<std::string>& argumentsAfterProgram);

// The one line printed (without its LF) when LacksDisplay holds.
std::string NoDisplayMessage();

// The one line (without its LF) printed when Qt found the display it was given but could not
// reach it (an X server that has gone, a DISPLAY from another session): it names what was given
// in DISPLAY, WAYLAND_DISPLAY and QT_QPA_PLATFORM.
std::string UnreachableDisplayMessage();

// Qt wants a private runtime folder and warns at every start without XDG_RUNTIME_DIR (over SSH,
// from cron, under su). When it is unset or empty this makes one, "quorvane-runtime-UID" in
// $TMPDIR or /tmp with mode 0700, and sets XDG_RUNTIME_DIR to it for Qt and the programs the
// server starts. Called after the instance claim, whose place must not move with it. Returns
// the line (without its LF) that says why when the folder is not private to this user, in which
// case nothing is set; empty otherwise. Does nothing on macOS, whose Qt does not read it.
std::string ProvideRuntimeDirectory();

// The arguments the server does not know, in their order: everything except "--autostart" and
// "--update-manifest=..." (both ignoring ASCII case, as their readers do). Meant for the arguments
// left after Qt took out its own (-platform, -style, ...); --help and --version have ended the
// process before. macOS adds arguments of its own (-psn_...), so these are named, never refused.
std::vector<std::string> UnknownArguments(const std::vector<std::string>& argumentsAfterProgram);

// The one line (without its LF) that names the unknown arguments, each in double quotes so that
// an empty one or one with spaces stays readable.
std::string UnknownArgumentsMessage(const std::vector<std::string>& unknown);

} // namespace qv
