// The login item of both platforms as plain text and paths, without Qt: the per-user launch agent
// that launchd reads on macOS, and the XDG autostart desktop entry on Linux. The shell
// (uPlatformShell) decides which one applies and does the file work through the helpers below.
// All text is UTF-8 in std::string. The home folder comes from HomeDirectory (uHomePath.h).
#pragma once

#include "uPath.h"

#include <string>
#include <string_view>
#include <vector>

namespace qv {

// The label of the launch agent, also the application's bundle identifier.
inline constexpr std::string_view kLoginItemLabel = "com.vendarel.QuorvaneServer";
// The option a login start passes; compared ignoring ASCII case.
inline constexpr std::string_view kAutostartOption = "--autostart";
// The executable's fixed name inside the bundle's Contents/MacOS folder.
inline constexpr std::string_view kBundleExecutableName = "Quorvane_Server";

// True when one of the arguments (the program path already left out) equals "--autostart",
// ignoring ASCII case; "--autostart=1" and similar do not count.
bool HasAutostartArgument(const std::vector<std::string>& argumentsAfterProgram);

// ---- macOS launch agent ----

// The bundle folder of an executable inside "<bundle>/Contents/MacOS/": its containing folder
// taken three times.
std::string BundlePathFromExecutable(std::string_view executablePath);

// "<bundle>/Contents/MacOS/Quorvane_Server".
std::string BundleExecutablePath(std::string_view bundlePath);

// "<home>/Library/LaunchAgents/com.vendarel.QuorvaneServer.plist".
std::string LaunchAgentPath(std::string_view home);

// "&" -> "&amp;" first, then "<", ">", '"' and "'" to their entities.
std::string XmlEscape(std::string_view text);

// The whole agent file: UTF-8 byte-order mark, 17 lines each ending in LF, no tabs; the program
// is the bundle's executable with the single argument "--autostart".
std::string LaunchAgentPlist(std::string_view bundlePath);

// ---- XDG autostart desktop entry ----

// "<config>/autostart/com.vendarel.QuorvaneServer.desktop", where config is $XDG_CONFIG_HOME when
// it is an absolute path, else "<home>/.config".
std::string AutostartEntryPath(std::string_view home, std::string_view xdgConfigHome);

// One argument of an Exec= value, quoted and escaped by the Desktop Entry rules: always inside
// double quotes, with '"', '`', '$' and '\' escaped by a backslash; then the string escapes of the
// file format (backslash doubled, line breaks and tabs as \n \t \r) and "%" as "%%", so that every
// reader gets back exactly the path.
std::string DesktopExecQuote(std::string_view argument);

// The entry that starts the executable with "--autostart" at login. UTF-8, LF after every line.
std::string AutostartDesktopEntry(std::string_view executablePath);

// The arguments of the Exec= key of the [Desktop Entry] group, decoded by the Desktop Entry rules
// (string escapes, then quoting, then "%%"); empty when there is no such key or it is malformed.
std::vector<std::string> DesktopEntryExecArguments(std::string_view entryText);

// True when the entry starts exactly this executable and is not switched off by Hidden=true or
// X-GNOME-Autostart-enabled=false: an entry written by a copy of the program at another place
// does not count.
bool DesktopEntryStartsExecutable(std::string_view entryText, std::string_view executablePath);

// ---- files ----

// File bytes as UTF-8 text: a UTF-8, UTF-16LE or UTF-16BE byte-order mark decides the encoding,
// otherwise UTF-8; ill-formed sequences become U+FFFD.
std::string DecodeTextFile(std::string_view bytes);

// True when a regular file exists at the path (a symbolic link counts when its target is one).
bool IsRegularFile(const std::string& path);

// Creates the file's folder with its missing parents, then replaces the file as a whole (a symbolic
// link at the path is replaced, never written through); mode 0644.
// False with a message that names the path and the system's reason.
[[nodiscard]] bool WriteLoginItemFile(const std::string& path, std::string_view bytes, std::string& error);

// Deletes the file if there is one; a missing file is no error.
[[nodiscard]] bool RemoveLoginItemFile(const std::string& path, std::string& error);

} // namespace qv
