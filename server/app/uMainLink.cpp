// The window as host of the scanner link: starting and stopping it, the local address, and the
// main thread's side of what the link hands over (a scan to paste, a pairing outcome).
#include "uMain.h"
#include "uScopedFlag.h"

#include "uPasteText.h"
#include "uPlatformInput.h"
#include "uPlatformShell.h"
#include "uProtocolGrammar.h"
#include "uScanDelivery.h"
#include "uText.h"

#include <QTimer>

#include <chrono>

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
    // The scanned text itself never goes to the log; how many characters it lost does. The name is
    // the phone's own choice: shown, so that it cannot forge a line or move the address.
    const std::string name = ShownText(scan.DeviceName);
    if (dropped == 0) {
        AppendLog(FormatText(LocalizedText(ltLogSecureReceived), {name, scan.PeerAddress, label}));
    } else {
        AppendLog(FormatText(LocalizedText(ltLogSecureReceivedFiltered),
                             {name, scan.PeerAddress, label, std::to_string(dropped)}));
    }
    const auto now = FOptions.SteadyNow ? FOptions.SteadyNow() : std::chrono::steady_clock::now();
    const int window = FScanSettings.IgnoreRepeatSeconds;
    if (FRepeatFilter.IsRepeat(scan.DeviceName, text.str(), now, std::chrono::seconds(window))) {
        // The text is in the application already: the phone hears OK, nothing is pasted twice.
        AppendLog(FormatText(LocalizedText(ltLogRepeatIgnored), {name, std::to_string(window)}));
        RecordScan(scan, text, TScanOutcome::soRepeatIgnored);
        return true;
    }
    // A paste again from the history waits while this one runs (the backend may wait for the
    // target in a nested event loop).
    const TScopedFlag pasting(FPasteRunning);
    const TScanDeliveryReport report =
        DeliverScanText(*FPlatformInput, text.str(), scan.Action, FScanSettings.Delivery);
    if (!LogDelivery(report, FormatText(LocalizedText(ltLogActionExecuted), {label}))) {
        // Scanning it again is how the user retries: that must not count as a repeat.
        FRepeatFilter.Forget(scan.DeviceName);
        RecordScan(scan, text, report.NotTaken ? TScanOutcome::soNotTaken : TScanOutcome::soFailed,
                   report.ApplicationId);
        return false;
    }
    RecordScan(scan, text, report.Method.Type ? TScanOutcome::soTyped : TScanOutcome::soPasted,
               report.ApplicationId);
    return true;
}

bool TForm1::LogDelivery(const TScanDeliveryReport& report, const std::string& delivered) {
    if (report.ReadFailed) {
        AppendLog(FormatText(LocalizedText(ltLogClipboardReadFailed), {ShownText(report.ReadError)}));
    }
    if (!report.ApplicationId.empty()) {
        FLastApplicationId = report.ApplicationId;
    }
    const std::string application =
        report.ApplicationId.empty() ? LocalizedText(ltApplicationUnknown) : ShownText(report.ApplicationId);
    const std::string keys =
        report.Method.Type ? LocalizedText(ltKeysTyped) : PasteMethodWord(report.Method, kDeliveryOnMacOS);
    if (report.ClipboardFailed) {
        // Nothing went out: no application received anything.
        AppendLog(FormatText(LocalizedText(ltLogClipboardFailed), {ShownText(report.Error)}));
        return false;
    }
    AppendLog(FormatText(LocalizedText(ltLogScanTarget), {application, keys}));
    if (!report.Delivered) {
        AppendLog(FormatText(LocalizedText(report.Method.Type ? ltLogTypingFailed : ltLogPasteFailed),
                             {ShownText(report.Error)}));
        return false;
    }
    AppendLog(delivered);
    if (report.Restore == TClipboardRestore::crChanged) {
        AppendLog(LocalizedText(ltLogClipboardChanged));
    } else if (report.Restore == TClipboardRestore::crFailed) {
        AppendLog(FormatText(LocalizedText(ltLogClipboardRestoreFailed), {ShownText(report.RestoreError)}));
    }
    return true;
}

void TForm1::ShowPairingResult(const TPairingResult& result) {
    if (result.Accepted) {
        // The link closed the pairing window when the phone paired; the card follows.
        tmr_pairing->stop();
        ClearQRCodeImage();
        UpdatePairingStatus();
        AppendLog(FormatText(LocalizedText(ltPairSucceeded), {ShownText(result.DeviceName)}));
    } else {
        AppendLog(FormatText(LocalizedText(ltPairFailed), {result.Reason}));
    }
}

} // namespace qv
