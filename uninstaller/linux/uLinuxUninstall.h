// The uninstall on Linux, the counterpart of the script the macOS uninstaller runs.
#pragma once

#include <chrono>
#include <string>
#include <sys/types.h>

#include "uLinuxUninstallPaths.h"
#include "uMacUninstallCommand.h"
#include "uUninstallOutcome.h"

namespace qv {

// The invoking user's values, taken before any elevation, so that a removal run as root still acts
// on this user's files and processes.
struct TLinuxUser {
    std::string Home;
    std::string AutostartEntry;
    uid_t Uid = 0;
};

// The polite stop's grace before the forced one.
inline constexpr std::chrono::milliseconds kServerStopGrace{2000};

// In this order:
//  1. Works out what to remove: through dpkg when the Debian package installed this copy, else the
//     files of the list of installed files (a missing or invalid list fails here, before anything
//     changed).
//  2. Takes hold of the running server processes of this installation and this user.
//  3. Removes the installation with one shell command: directly when the user may change every
//     folder involved, else through pkexec. A dismissed authentication dialog ends the uninstall
//     here as a cancel, any other failure as a failure: either way nothing else has changed.
//  4. Stops the servers it holds (SIGTERM, the grace, SIGKILL).
//  5. Removes the autostart entry, and with remove-everything the two settings files.
// Missing files and a server that is not running are no errors; a file that is there but cannot be
// removed is, with the system's reason.
TUninstallOutcome RunLinuxUninstall(TUninstallMode mode, const TLinuxInstallation& installation,
                                    const TLinuxUser& user);

} // namespace qv
