#include "uLinuxUninstall.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <unistd.h>
#include <vector>

#include "uCommandRun.h"
#include "uInstallManifest.h"
#include "uServerProcesses.h"

namespace qv {

namespace {

[[nodiscard]] bool ReadWholeFile(const std::string& path, std::string& text, std::string& error) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    text.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    if (file.bad()) {
        error = path + ": read error";
        return false;
    }
    return true;
}

std::string FolderOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool AllFoldersWritable(const std::vector<std::string>& files) {
    for (const std::string& file : files) {
        if (access(FolderOf(file).c_str(), W_OK | X_OK) != 0 && errno != ENOENT) {
            return false;
        }
    }
    return true;
}

void RemoveUserFile(const std::string& path, std::string& errors) {
    if (unlink(path.c_str()) != 0 && errno != ENOENT) {
        if (!errors.empty()) {
            errors += '\n';
        }
        errors += path + ": " + std::strerror(errno);
    }
}

} // namespace

TUninstallOutcome RunLinuxUninstall(TUninstallMode mode, const TLinuxInstallation& installation,
                                    const TLinuxUser& user) {
    std::string command;
    bool throughPkexec = false;
    std::string packageFiles;
    std::string ignored;
    if (ReadWholeFile(std::string(kDpkgFileList), packageFiles, ignored) &&
        IsPackagedInstallation(packageFiles, installation.UninstallerPath)) {
        command = PackageRemovalCommand();
        throughPkexec = geteuid() != 0;
    } else {
        std::string manifest;
        std::string error;
        if (!ReadWholeFile(installation.ManifestPath, manifest, error)) {
            return {urFailed, error};
        }
        std::vector<std::string> files;
        if (!ParseInstallManifest(manifest, installation.Prefix, files, error)) {
            return {urFailed, error};
        }
        command =
            FileRemovalCommand(files, installation.ManifestPath, installation.DataDir, installation.Prefix);
        files.push_back(installation.ManifestPath);
        throughPkexec = !AllFoldersWritable(files);
    }

    TServerProcesses servers = TServerProcesses::Find(installation.ServerPath, user.Uid);

    std::vector<std::string> argv;
    if (throughPkexec) {
        argv.emplace_back("pkexec");
    }
    argv.insert(argv.end(), {"/bin/sh", "-c", StatusApartFromPkexec(command)});
    const TUninstallOutcome removal = CommandOutcome(RunCommand(argv), throughPkexec);
    if (removal.Result != urSucceeded) {
        return removal;
    }

    servers.Stop(kServerStopGrace);

    std::string errors;
    RemoveUserFile(user.AutostartEntry, errors);
    if (mode == umRemoveEverything) {
        RemoveUserFile(JoinPath(user.Home, kLanguageSettingsFile), errors);
        RemoveUserFile(JoinPath(user.Home, kSecuritySettingsFile), errors);
        RemoveUserFile(JoinPath(user.Home, kScanHistoryFile), errors);
        RemoveUserFile(JoinPath(user.Home, kPortalTokenFile), errors);
    }
    if (!errors.empty()) {
        return {urFailed, errors};
    }
    return {urSucceeded, std::nullopt};
}

} // namespace qv
