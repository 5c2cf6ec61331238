/*
 * Turns the end of a removal into plain data for the message box and the exit status.
 * AppleScriptOutcome reduces the script's result to a TUninstallOutcome, and UninstallReport
 * combines that with the texts and the chosen mode. Neither shows anything or ends the process.
 */
#include "uUninstallOutcome.h"

namespace qv {

TUninstallReport UninstallReport(const TUninstallTexts& texts, TUninstallMode mode,
                                 const TUninstallOutcome& outcome) {
    TUninstallReport report;
    switch (outcome.Result) {
    case urSucceeded:
        report.Show = true;
        report.Style = asInformational;
        report.Title = texts.Title;
        report.Message =
            mode == umRemoveEverything ? texts.RemovedEverythingResult : texts.KeptSettingsResult;
        report.Button = texts.DoneButton;
        report.ExitStatus = 0;
        break;
    case urCancelled:
        // Title, Message and Button stay empty here, so Show has to be checked before they are
        // used.
        report.Show = false;
        report.ExitStatus = 0;
        break;
    case urFailed:
        report.Show = true;
        report.Style = asCritical;
        report.Title = texts.Title;
        // An empty message is tested for here too, because an outcome need not come from
        // AppleScriptOutcome, which already drops it.
        report.Message =
            texts.FailurePrefix + "\n" +
            (outcome.ErrorMessage && !outcome.ErrorMessage->empty() ? *outcome.ErrorMessage
                                                                    : std::string(kUnknownError));
        report.Button = texts.DoneButton;
        report.ExitStatus = 1;
        break;
    }
    return report;
}

TUninstallOutcome AppleScriptOutcome(bool succeeded, long errorNumber,
                                     const std::optional<std::string>& errorMessage) {
    if (succeeded) {
        return {urSucceeded, std::nullopt};
    }
    // Tested before the message, so a cancel that comes with text still ends silently with status
    // 0.
    if (errorNumber == kAppleScriptUserCancelled) {
        return {urCancelled, std::nullopt};
    }
    if (errorMessage && !errorMessage->empty()) {
        return {urFailed, errorMessage};
    }
    return {urFailed, std::nullopt};
}

} // namespace qv
