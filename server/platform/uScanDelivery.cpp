#include "uScanDelivery.h"

#include "uText.h"

namespace qv {

TPasteKeys PasteKeysFor(const TDeliverySettings& settings, std::string_view applicationId) {
    if (!applicationId.empty()) {
        for (const TApplicationPasteKeys& rule : settings.Rules) {
            if (AsciiEqualsIgnoreCase(rule.ApplicationId, applicationId)) {
                return rule.Keys;
            }
        }
    }
    return settings.PasteKeys;
}

TScanDeliveryReport DeliverScanText(TPlatformInput& input, const std::string& text,
                                    const std::string& submitAction, const TDeliverySettings& settings,
                                    bool macos) {
    TScanDeliveryReport report;
    // Asked once, before anything changes: what has the focus now is what receives the keys.
    report.ApplicationId = input.FocusedApplicationId();
    report.Method =
        ResolvePasteMethod(PasteKeysFor(settings, report.ApplicationId), report.ApplicationId, macos);

    if (report.Method.Type) {
        // Typing leaves the clipboard alone: nothing to read first or to put back.
        report.Delivered = input.TypeAndSubmit(text, submitAction, report.Error);
        report.Outcome = input.LastPasteOutcome();
        return report;
    }

    // Read before the scan replaces it. A clipboard that cannot be read costs the scan nothing; it
    // only cannot be put back.
    TClipboardContents earlier;
    bool haveEarlier = false;
    if (settings.RestoreClipboard) {
        haveEarlier = input.ReadClipboard(earlier, report.ReadError);
        report.ReadFailed = !haveEarlier;
    }

    const TClipboardMarks marks{report.Method.AlsoPrimary, settings.HideFromClipboardManagers};
    if (!input.SetClipboardTextMarked(text, marks, report.Error)) {
        report.ClipboardFailed = true;
        return report;
    }
    report.Delivered = input.PasteWithShortcut(report.Method.Shortcut, submitAction, report.Error);
    report.Outcome = input.LastPasteOutcome();
    report.NotTaken = !report.Delivered && PasteNotTaken(report.Outcome);
    // Only once the application has the text and its Return or Tab is out: earlier, the paste
    // could still read what is put back. A paste that failed leaves the scan for a paste by hand.
    if (report.Delivered && haveEarlier) {
        report.Restore = input.RestoreClipboard(earlier, report.RestoreError);
        if (*report.Restore != TClipboardRestore::crFailed) {
            report.RestoreError.clear();
        }
    }
    return report;
}

} // namespace qv
