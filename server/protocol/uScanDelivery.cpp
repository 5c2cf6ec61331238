// The main thread's half of a scan delivery: the connection thread waits, holding the form lock,
// while the text goes to the clipboard and the paste keys go out; the outcome decides its reply.
#include "uMain.h"
#include "uPlatformInput.h"
#include "uProtocolGrammar.h"

namespace qv {

void TForm1::ApplyPendingScan() {
    FPendingProcessSucceeded = false;
    if (FStopping) {
        return;
    }
    FPendingProcessSucceeded = ProcessReceivedScan(FPendingReceivedMessage, FPendingSubmitAction,
                                                   FPendingDeviceName, FPendingClientIP);
}

bool TForm1::ProcessReceivedScan(const std::string& AText, const std::string& AAction,
                                 const std::string& ADeviceName, const std::string& AClientIP) {
    const std::string label = LocalizedText(SubmitActionLabel(AAction));
    // The scanned text itself never goes to the log.
    AppendLog(FormatText(LocalizedText(ltLogSecureReceived), {ADeviceName, AClientIP, label}));
    std::string error;
    if (!FPlatformInput->SetClipboardText(AText, error)) {
        AppendLog(FormatText(LocalizedText(ltLogClipboardFailed), {error}));
        return false;
    }
    if (!FPlatformInput->PasteAndSubmit(AAction, error)) {
        AppendLog(FormatText(LocalizedText(ltLogPasteFailed), {error}));
        return false;
    }
    AppendLog(FormatText(LocalizedText(ltLogActionExecuted), {label}));
    const std::string notice = PasteOutcomeNotice(FPlatformInput->LastPasteOutcome());
    if (!notice.empty()) {
        AppendLog(notice);
    }
    return true;
}

} // namespace qv
