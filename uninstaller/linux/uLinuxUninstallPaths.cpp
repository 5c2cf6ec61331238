#include "uLinuxUninstallPaths.h"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>
#include <vector>

#include "uMacUninstallCommand.h"

namespace qv {

namespace {

std::string ParentFolder(std::string_view path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string_view::npos) {
        return ".";
    }
    if (slash == 0) {
        return "/";
    }
    return std::string(path.substr(0, slash));
}

} // namespace

TLinuxInstallation InstallationOf(std::string_view uninstallerPath) {
    TLinuxInstallation installation;
    installation.UninstallerPath = std::string(uninstallerPath);
    const std::string binFolder = ParentFolder(uninstallerPath);
    installation.Prefix = ParentFolder(binFolder);
    installation.ServerPath = JoinPath(binFolder, kServerExecutableName);
    installation.DataDir = JoinPath(installation.Prefix, kDataRelativeDir);
    installation.ManifestPath = JoinPath(installation.Prefix, kManifestRelativePath);
    return installation;
}

std::string AutostartEntryPath(std::string_view home, const char* xdgConfigHome) {
    std::string configHome;
    if (xdgConfigHome != nullptr && xdgConfigHome[0] == '/') {
        configHome = xdgConfigHome;
    } else {
        configHome = JoinPath(home, ".config");
    }
    return JoinPath(JoinPath(configHome, "autostart"), kAutostartEntryName);
}

bool UserHomeDirectory(std::string& home, std::string& error) {
    error.clear();
    const char* fromEnvironment = std::getenv("HOME");
    if (fromEnvironment != nullptr && fromEnvironment[0] != '\0') {
        home = fromEnvironment;
        return true;
    }
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr && found->pw_dir[0] != '\0') {
        home = found->pw_dir;
        return true;
    }
    error = "The home folder is unknown: HOME is empty and the user database has no entry for user " +
            std::to_string(getuid()) + ".";
    return false;
}

} // namespace qv
