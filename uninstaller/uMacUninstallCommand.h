// What the macOS uninstaller asks the system to run with administrator rights: one shell command
// string, wrapped in an AppleScript "do shell script". Every path and pattern in it goes through
// ShellQuote, and the whole through AppleScriptString, so a home folder such as "/Users/O'Neil"
// reaches the shell unchanged.
#pragma once

#include <string>
#include <string_view>

#include "uMacUninstallPaths.h"

namespace qv {

enum TUninstallMode : unsigned char { umKeepSettings, umRemoveEverything };

// `folder` and `name` joined by one "/" (none added when the folder already ends with one).
std::string JoinPath(std::string_view folder, std::string_view name);

// The command string for the user with home folder `home` and user id `uid`. No step stops the
// rest: each ends in ";", the ones that may fail harmlessly end in "|| true", and the last always
// succeeds, so a failure of the whole means it did not run at all.
std::string MacUninstallCommand(TUninstallMode mode, std::string_view home, unsigned uid);

// "do shell script <command> with administrator privileges with prompt <prompt>".
std::string MacUninstallScriptSource(std::string_view command, std::string_view adminPrompt);

} // namespace qv
