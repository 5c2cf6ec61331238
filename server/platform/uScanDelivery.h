// One scan into the focused application, the way the user's settings ask for: the paste keys the
// focused application gets (its own rule, else the global setting, then the terminal rule of
// `auto`), the text typed or put on the clipboard with its marks and pasted, and the user's
// clipboard put back afterwards where that is asked for. No Qt: the window runs it on the main
// thread against whichever backend it has, and turns the report into its log lines and history.
#pragma once

#include "uPasteMethod.h"
#include "uPlatformInput.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

// A rule of section "Application <id>": the paste keys of one application.
struct TApplicationPasteKeys {
    std::string ApplicationId; // as FocusedApplicationId names it; ASCII letter case ignored
    TPasteKeys Keys = TPasteKeys::pkAuto;
    bool operator==(const TApplicationPasteKeys&) const = default;
};

struct TDeliverySettings {
    TPasteKeys PasteKeys = TPasteKeys::pkAuto;
    std::vector<TApplicationPasteKeys> Rules; // the first rule of an id counts
    bool RestoreClipboard = false;
    bool HideFromClipboardManagers = true;
    bool operator==(const TDeliverySettings&) const = default;
};

#ifdef __APPLE__
inline constexpr bool kDeliveryOnMacOS = true;
#else
inline constexpr bool kDeliveryOnMacOS = false;
#endif

// The rule for the application, else the global setting. An empty id (not known) has no rule.
TPasteKeys PasteKeysFor(const TDeliverySettings& settings, std::string_view applicationId);

// What became of one scan, for the log and the history.
struct TScanDeliveryReport {
    std::string ApplicationId; // empty: not known
    TPasteMethod Method;
    bool Delivered = false;       // the text reached the application (and its Return or Tab went out)
    bool ClipboardFailed = false; // the clipboard refused the text: no key went out
    bool NotTaken = false;        // the paste went out but the application never fetched the text
    std::string Error;            // why it was not delivered (localized, from the backend)
    TPasteOutcome Outcome;        // the backend's account of the paste or the typing

    // Only with RestoreClipboard, for a scan that was pasted (not typed).
    bool ReadFailed = false; // the earlier contents could not be read: they cannot be put back
    std::string ReadError;
    // Set when the earlier contents were read and the paste was delivered: what putting them back
    // came to. Not set for a scan that was not delivered, which stays on the clipboard for a paste by
    // hand.
    std::optional<TClipboardRestore> Restore;
    std::string RestoreError; // with crFailed
};

// Delivers the text (already cleaned of unsafe characters) with the phone's action ("ENTER",
// "TAB", anything else: no key after it). `macos` chooses the platform's paste keys.
TScanDeliveryReport DeliverScanText(TPlatformInput& input, const std::string& text,
                                    const std::string& submitAction, const TDeliverySettings& settings,
                                    bool macos = kDeliveryOnMacOS);

} // namespace qv
