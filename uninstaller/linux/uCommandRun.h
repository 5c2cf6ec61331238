// Running the removal command, directly or through pkexec, and reading what went wrong.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "uUninstallOutcome.h"

namespace qv {

struct TCommandRun {
    bool Started = false;   // false: the program could not be started; StartError says why
    std::string StartError; // e.g. "pkexec: No such file or directory"
    int ExitStatus = -1;    // the exit status, or -1 when a signal ended the program
    int Signal = 0;         // the signal that ended it, or 0
    std::string ErrorOutput;
};

// Runs argv[0] (looked up in PATH when it has no "/") with the other arguments, standard input
// inherited (pkexec may ask for the password on the terminal), standard output discarded and
// standard error collected, and waits for it to end.
TCommandRun RunCommand(const std::vector<std::string>& argv);

// pkexec's exit status when the user dismissed the authentication dialog.
inline constexpr int kPkexecDismissed = 126;

// The shell script run as its own subshell whose every failure becomes exit status 1: a script
// that ends with 126 or 127 (a command that cannot be executed or is not found) can then never be
// taken for pkexec's dismissed dialog (126) or refused authorisation (127).
std::string StatusApartFromPkexec(std::string_view script);

// The outcome of the removal: through pkexec, status 126 is a cancel; status 0 is success; anything
// else is a failure with the program's own error output (trimmed), or with why it could not start.
TUninstallOutcome CommandOutcome(const TCommandRun& run, bool throughPkexec);

} // namespace qv
