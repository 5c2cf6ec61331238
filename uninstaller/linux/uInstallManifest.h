// The list of installed files and the shell command that removes them.
//
// The install step writes one path a line, relative to the prefix, the list itself included. The
// uninstaller removes exactly those files, so whatever else shares the prefix stays.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qv {

// The absolute paths of the listed files. Empty lines are skipped. A line that could point outside
// the prefix or at the prefix itself (absolute, empty component, "." or "..") makes the whole list
// invalid: false with a reason naming the line, and no files.
[[nodiscard]] bool ParseInstallManifest(std::string_view text, std::string_view prefix,
                                        std::vector<std::string>& files, std::string& error);

// Whether dpkg's file list of the package names `uninstallerPath` as one of its own: then the
// installation came from the Debian package, and dpkg must remove it so its records stay right.
bool IsPackagedInstallation(std::string_view dpkgFileList, std::string_view uninstallerPath);

// A check of every path, then "/bin/rm -f -- <files> && /bin/rm -f -- <manifest> && { /bin/rmdir --
// <dataDir> ... || true; }" with every path through ShellQuote. The check refuses, before anything
// is removed, a path whose folder lies outside `prefix` once symbolic links are resolved: the
// removal never follows a link out of the installation. The list goes last, and only once every
// other file is gone, so an uninstall that fails half way can be run again. The exit status is not 0
// when a path was refused or a file could not be removed (a missing file is no error).
std::string FileRemovalCommand(const std::vector<std::string>& files, std::string_view manifestPath,
                               std::string_view dataDir, std::string_view prefix);

// The command that removes the Debian package's files and records.
std::string PackageRemovalCommand();

} // namespace qv
