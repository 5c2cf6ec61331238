// What the macOS uninstaller removes, as plain data: the names it agrees on with the server and
// the installer package. It shares no code with either; tests/unit/mac_layout holds these values
// against what the installation creates and the server writes.
#pragma once

#include <array>
#include <string_view>

namespace qv {

// The login item's label, which is also the server's bundle identifier.
inline constexpr std::string_view kMacLoginItemLabel = "com.vendarel.QuorvaneServer";
// The login item file, relative to the home folder.
inline constexpr std::string_view kMacLoginItemFile =
    "Library/LaunchAgents/com.vendarel.QuorvaneServer.plist";
inline constexpr std::string_view kMacServerBundle = "/Applications/Quorvane_Server.app";
inline constexpr std::string_view kMacUninstallerBundle = "/Applications/Quorvane Server Uninstaller.app";
// Extended regular expression over a process's whole command line: the server's executable alone
// or followed by arguments, never a longer path that merely begins with it.
inline constexpr std::string_view kMacServerProcessPattern =
    "^/Applications/Quorvane_Server\\.app/Contents/MacOS/Quorvane_Server([[:space:]].*)?$";
// The installer package's receipt, forgotten with pkgutil.
inline constexpr std::string_view kMacPackageReceipt = "com.vendarel.QuorvaneServer";
// The server's language file, security settings file and scan history file (written only when the
// user keeps the history in a file), in the home folder (on Linux too).
inline constexpr std::string_view kLanguageSettingsFile = ".quorvane_server.ini";
inline constexpr std::string_view kSecuritySettingsFile = ".quorvane_server_security.ini";
inline constexpr std::string_view kScanHistoryFile = ".quorvane_server_history.csv";
// The grant of the desktop's RemoteDesktop portal kept between runs (Linux, GNOME only).
inline constexpr std::string_view kPortalTokenFile = ".quorvane_server_portal.ini";

// The bundles removed whatever the user chooses, the uninstaller's own included (the login item
// goes too, after it has been unloaded).
inline constexpr std::array<std::string_view, 2> kMacRemovedBundles = {kMacServerBundle,
                                                                       kMacUninstallerBundle};
// Removed from the home folder only when the user asks to remove everything.
inline constexpr std::array<std::string_view, 3> kMacRemovedSettingsFiles = {
    kLanguageSettingsFile, kSecuritySettingsFile, kScanHistoryFile};

} // namespace qv
