// The window as host of the scanner link: starting and stopping it, the local address, and the
// main thread's side of what the link hands over (a scan to paste, a pairing outcome).
#include "uMain.h"

#include "uPasteText.h"
#include "uPlatformInput.h"
#include "uPlatformShell.h"
#include "uProtocolGrammar.h"

#include <QTimer>

namespace qv {

void TForm1::StartServer() {
    switch (FLink->StartServer()) {
    case TListenerOutcome::loRunning:
        if (FPlatformShell) {
            FPlatformShell->SetListening(true);
        }
        SetStatus(true, ltNone);
        // Add Device becomes available now that the listener runs.
        UpdatePairingStatus();
        return;
    case TListenerOutcome::loNoPort:
        SetStatus(false, ltStatusNoPort);
        break;
    case TListenerOutcome::loStartFailed:
        SetStatus(false, ltStatusStartFailed);
        break;
    }
    ClearQRCodeImage();
}

void TForm1::StopServer() {
    if (!FLink) {
        return;
    }
    // Stopping first: from here on nothing a connection thread hands over runs, and a delivery
    // that waits is released, so the link can join its threads without this thread serving them.
    FLink->StopServer();
    ClosePairingWindow();
    if (FPlatformShell) {
        FPlatformShell->SetListening(false);
    }
}

bool TForm1::IsListenerActive() const {
    return FLink && FLink->IsListenerActive();
}

void TForm1::RefreshLocalAddress() {
    FLink->RefreshLocalAddress();
    RenderPairingQRCode();
}

bool TForm1::ProcessReceivedScan(const TScan& scan) {
    const std::string label = LocalizedText(SubmitActionLabel(scan.Action));
    std::size_t dropped = 0;
    const TSecretText text = RemoveUnsafePasteCharacters(scan.Text, dropped);
    // The scanned text itself never goes to the log; how many characters it lost does.
    if (dropped == 0) {
        AppendLog(FormatText(LocalizedText(ltLogSecureReceived), {scan.DeviceName, scan.PeerAddress, label}));
    } else {
        AppendLog(FormatText(LocalizedText(ltLogSecureReceivedFiltered),
                             {scan.DeviceName, scan.PeerAddress, label, std::to_string(dropped)}));
    }
    std::string error;
    if (!FPlatformInput->SetClipboardText(text.str(), error)) {
        AppendLog(FormatText(LocalizedText(ltLogClipboardFailed), {error}));
        return false;
    }
    if (!FPlatformInput->PasteAndSubmit(scan.Action, error)) {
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

void TForm1::ShowPairingResult(const TPairingResult& result) {
    if (result.Accepted) {
        // The link closed the pairing window when the phone paired; the card follows.
        tmr_pairing->stop();
        ClearQRCodeImage();
        UpdatePairingStatus();
        AppendLog(FormatText(LocalizedText(ltPairSucceeded), {result.DeviceName}));
    } else {
        AppendLog(FormatText(LocalizedText(ltPairFailed), {result.Reason}));
    }
}

} // namespace qv
