// Where an installation and its user's files live on Linux.
//
// An installation is a prefix with bin/Quorvane_Server, bin/Quorvane_Server_Uninstaller and the
// list of every file the install step put there, share/quorvane-server/installed-files. The
// uninstaller finds its prefix from its own executable, so it only ever acts on its own copy.
#pragma once

#include <string>
#include <string_view>

namespace qv {

inline constexpr std::string_view kServerExecutableName = "Quorvane_Server";
inline constexpr std::string_view kDataRelativeDir = "share/quorvane-server";
inline constexpr std::string_view kManifestRelativePath = "share/quorvane-server/installed-files";
// The start-at-login entry the server writes into the user's XDG autostart folder.
inline constexpr std::string_view kAutostartEntryName = "com.vendarel.QuorvaneServer.desktop";
// The Debian package, and the list of its files that dpkg keeps.
inline constexpr std::string_view kPackageName = "quorvane-server";
inline constexpr std::string_view kDpkgFileList = "/var/lib/dpkg/info/quorvane-server.list";

struct TLinuxInstallation {
    std::string Prefix;
    std::string UninstallerPath;
    std::string ServerPath;
    std::string DataDir;
    std::string ManifestPath;
};

// The installation whose uninstaller is `uninstallerPath` (an absolute path without symbolic links,
// as /proc/self/exe gives it): the prefix is the parent of the uninstaller's folder.
TLinuxInstallation InstallationOf(std::string_view uninstallerPath);

// $XDG_CONFIG_HOME/autostart/<entry>, where an unset, empty or relative XDG_CONFIG_HOME means
// <home>/.config, as the XDG base directory rules say.
std::string AutostartEntryPath(std::string_view home, const char* xdgConfigHome);

// The invoking user's home folder: HOME, or when that is empty the user database's entry, the same
// rule the server uses to find its settings files. False with a reason when neither gives one.
[[nodiscard]] bool UserHomeDirectory(std::string& home, std::string& error);

} // namespace qv
