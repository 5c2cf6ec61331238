// From the outcome of the removal to what the user sees and the exit status.
#pragma once

#include <optional>
#include <string>

#include "uMacUninstallCommand.h"
#include "uUninstallTexts.h"

namespace qv {

// The system's alert styles, with the system's numbers.
enum TAlertStyle : int { asWarning = 0, asInformational = 1, asCritical = 2 };

enum TUninstallResult : unsigned char {
    urSucceeded, // the removal ran
    urCancelled, // the user dismissed the authentication dialog: nothing was changed
    urFailed,    // it could not run, or (Linux) a step failed; ErrorMessage says why when known
};

struct TUninstallOutcome {
    TUninstallResult Result = urSucceeded;
    std::optional<std::string> ErrorMessage;
};

// What to show (nothing when Show is false) and the exit status of the process.
struct TUninstallReport {
    bool Show = false;
    TAlertStyle Style = asInformational;
    std::string Title;
    std::string Message;
    std::string Button;
    int ExitStatus = 0;
};

// Success: the kept-settings or removed-everything text, informational, status 0. Cancelled: nothing,
// status 0. Failure: the failure prefix, a line feed and the system's message (or "Unknown error"
// when there is none), critical, status 1.
TUninstallReport UninstallReport(const TUninstallTexts& texts, TUninstallMode mode,
                                 const TUninstallOutcome& outcome);

// NSAppleScript's error number when the user cancelled the authentication dialog.
inline constexpr long kAppleScriptUserCancelled = -128;

// The outcome of running the script: error number -128 is a cancel; any other error is a failure
// with the scripting service's message, where an empty message counts as none.
TUninstallOutcome AppleScriptOutcome(bool succeeded, long errorNumber,
                                     const std::optional<std::string>& errorMessage);

} // namespace qv
