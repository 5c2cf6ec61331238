// What the macOS uninstaller asks the system to run with administrator rights: one shell command
// string, wrapped in an AppleScript "do shell script". Every path and pattern in it goes through
// ShellQuote, and the whole through AppleScriptString, so a home folder such as "/Users/O'Neil"
// reaches the shell unchanged.
#pragma once

#include <string>
#include <string_view>

namespace qv {

enum class TUninstallMode : unsigned char { umKeepSettings, umRemoveEverything };
using enum TUninstallMode;

// Names the server and the uninstaller agree on. The two settings file names are the server's
// language file and security settings file, both in the home folder.
inline constexpr std::string_view kLoginItemLabel = "com.vendarel.QuorvaneServer";
inline constexpr std::string_view kMacLoginItemFile =
    "Library/LaunchAgents/com.vendarel.QuorvaneServer.plist";
inline constexpr std::string_view kMacServerBundle = "/Applications/Quorvane_Server.app";
inline constexpr std::string_view kMacUninstallerBundle = "/Applications/Quorvane Server Uninstaller.app";
// Extended regular expression over a process's whole command line: the server's executable alone
// or followed by arguments, never a longer path that merely begins with it.
inline constexpr std::string_view kMacServerProcessPattern =
    "^/Applications/Quorvane_Server\\.app/Contents/MacOS/Quorvane_Server([[:space:]].*)?$";
inline constexpr std::string_view kLanguageSettingsFile = ".quorvane_server.ini";
inline constexpr std::string_view kSecuritySettingsFile = ".quorvane_server_security.ini";

// `folder` and `name` joined by one "/" (none added when the folder already ends with one).
std::string JoinPath(std::string_view folder, std::string_view name);

// The command string for the user with home folder `home` and user id `uid`. No step stops the
// rest: each ends in ";", the ones that may fail harmlessly end in "|| true", and the last always
// succeeds, so a failure of the whole means it did not run at all.
std::string MacUninstallCommand(TUninstallMode mode, std::string_view home, unsigned uid);

// "do shell script <command> with administrator privileges with prompt <prompt>".
std::string MacUninstallScriptSource(std::string_view command, std::string_view adminPrompt);

} // namespace qv
