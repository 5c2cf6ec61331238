#include "uInstallManifest.h"

#include "uLinuxUninstallPaths.h"
#include "uMacUninstallCommand.h"
#include "uUninstallQuoting.h"

namespace qv {

namespace {

bool IsSafeRelativePath(std::string_view path) {
    if (path.empty() || path.front() == '/' || path.find('\0') != std::string_view::npos) {
        return false;
    }
    std::size_t start = 0;
    while (true) {
        const std::size_t slash = path.find('/', start);
        const std::string_view component =
            path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        if (component.empty() || component == "." || component == "..") {
            return false;
        }
        if (slash == std::string_view::npos) {
            return true;
        }
        start = slash + 1;
    }
}

} // namespace

bool ParseInstallManifest(std::string_view text, std::string_view prefix, std::vector<std::string>& files,
                          std::string& error) {
    files.clear();
    error.clear();
    std::size_t start = 0;
    std::size_t lineNumber = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        const std::string_view line = text.substr(start, end - start);
        ++lineNumber;
        start = end + 1;
        if (line.empty()) {
            continue;
        }
        if (!IsSafeRelativePath(line)) {
            files.clear();
            error = "Line " + std::to_string(lineNumber) +
                    " of the list of installed files is not a path inside " +
                    "the installation: " + std::string(line);
            return false;
        }
        files.push_back(JoinPath(prefix, line));
    }
    return true;
}

bool IsPackagedInstallation(std::string_view dpkgFileList, std::string_view uninstallerPath) {
    std::size_t start = 0;
    while (start <= dpkgFileList.size()) {
        std::size_t end = dpkgFileList.find('\n', start);
        if (end == std::string_view::npos) {
            end = dpkgFileList.size();
        }
        if (dpkgFileList.substr(start, end - start) == uninstallerPath) {
            return true;
        }
        start = end + 1;
    }
    return false;
}

std::string FileRemovalCommand(const std::vector<std::string>& files, std::string_view manifestPath,
                               std::string_view dataDir, std::string_view prefix) {
    // First every path is checked: the folder it is in, with every symbolic link on the way
    // resolved, must lie inside the installation. rm does not follow a link that is the file itself,
    // but it does follow links among the folders above it, and as root a folder of the prefix
    // turned into a link would remove another file of the same name elsewhere. A folder that is gone
    // holds nothing to remove.
    std::string checked;
    for (const std::string& file : files) {
        checked += " " + ShellQuote(file);
    }
    checked += " " + ShellQuote(manifestPath) + " " + ShellQuote(dataDir);
    std::string command =
        "P=$(/usr/bin/realpath -e -- " + ShellQuote(prefix) + ") || exit 1; for f in" + checked +
        "; do d=$(/usr/bin/realpath -e -- \"${f%/*}\" 2>/dev/null) || continue; "
        "case \"$d/\" in \"$P\"/*) ;; *) printf '%s\\n' \"$f: not removed: a symbolic link on its "
        "way leads out of the installation\" >&2; exit 1 ;; esac; done; ";
    std::string others;
    for (const std::string& file : files) {
        if (file != manifestPath) {
            others += " " + ShellQuote(file);
        }
    }
    if (!others.empty()) {
        command += "/bin/rm -f --" + others + " && ";
    }
    command += "/bin/rm -f -- " + ShellQuote(manifestPath) + " && { /bin/rmdir -- " + ShellQuote(dataDir) +
               " >/dev/null 2>&1 || true; }";
    return command;
}

std::string PackageRemovalCommand() {
    return "/usr/bin/dpkg --remove " + ShellQuote(kPackageName);
}

} // namespace qv
