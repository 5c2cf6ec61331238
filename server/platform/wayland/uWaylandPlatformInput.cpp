#include "wayland/uWaylandPlatformInput.h"

#include <xkbcommon/xkbcommon-keysyms.h>

#include <cstdio>
#include <vector>

#include "uLocalization.h"
#include "wayland/uWaylandConnection.h"
#include "wayland/uWaylandKeymap.h"

namespace qv {
namespace {

using TClock = std::chrono::steady_clock;

std::string ConnectionError(const std::string& reason) {
    return FormatText(LocalizedText(ltErrorWaylandConnection), {reason});
}

std::uint32_t KeysymOf(TKeyStroke stroke) {
    switch (stroke) {
    case TKeyStroke::ksReturn:
        return XKB_KEY_Return;
    case TKeyStroke::ksTab:
        return XKB_KEY_Tab;
    case TKeyStroke::ksPaste:
        break;
    }
    return XKB_KEY_v;
}

// The keys of a paste chord by keysym, modifiers first: pressed in this order, released in the other.
std::vector<std::uint32_t> ChordKeysyms(TPasteShortcut shortcut) {
    switch (shortcut) {
    case TPasteShortcut::psCtrlV:
        break;
    case TPasteShortcut::psCtrlShiftV:
        return {XKB_KEY_Control_L, XKB_KEY_Shift_L, XKB_KEY_v};
    case TPasteShortcut::psShiftInsert:
        return {XKB_KEY_Shift_L, XKB_KEY_Insert};
    }
    return {XKB_KEY_Control_L, XKB_KEY_v};
}

} // namespace

TWaylandLink::TWaylandLink(TPasteRoute route, std::unique_ptr<TWaylandConnection> connection)
    : FRoute(route), FConnection(std::move(connection)) {}

TWaylandLink::~TWaylandLink() = default;

TWaylandConnection* TWaylandLink::Current() {
    return FConnection && FConnection->Healthy() ? FConnection.get() : nullptr;
}

TWaylandConnection* TWaylandLink::Get(std::string& error) {
    error.clear();
    if (FConnection && !FConnection->Healthy()) {
        // Reported once, by the operation that found it; this scan connects again.
        FConnection.reset();
    }
    if (!FConnection) {
        std::string reason;
        FConnection = TWaylandConnection::Open(reason);
        if (FConnection && !FConnection->PrepareKeys(FRoute, reason)) {
            FConnection.reset();
        }
        if (!FConnection) {
            error = ConnectionError(reason);
            return nullptr;
        }
    }
    return FConnection.get();
}

TDataControlClipboard::TDataControlClipboard(std::shared_ptr<TWaylandLink> link) : FLink(std::move(link)) {}

bool TDataControlClipboard::Offer(const std::string& text, std::string& error) {
    return OfferMarked(text, TClipboardMarks{}, error);
}

bool TDataControlClipboard::OfferMarked(const std::string& text, const TClipboardMarks& marks,
                                        std::string& error) {
    error.clear();
    TWaylandConnection* connection = FLink->Get(error);
    if (connection == nullptr) {
        return false;
    }
    if (marks.AlsoPrimary && !connection->HasPrimarySelection()) {
        error = LocalizedText(ltErrorWaylandNoPrimarySelection);
        return false;
    }
    if (!connection->Offer(text, marks)) {
        error = connection->Healthy() ? LocalizedText(ltErrorWaylandClipboard)
                                      : ConnectionError(connection->Failure());
        return false;
    }
    return true;
}

void TDataControlClipboard::ArmFetchWatch() {
    if (TWaylandConnection* connection = FLink->Current()) {
        connection->ArmFetchWatch();
    }
}

bool TDataControlClipboard::WaitForFetch(std::chrono::milliseconds limit) {
    TWaylandConnection* connection = FLink->Current();
    return connection != nullptr && connection->WaitForFetch(limit);
}

bool TDataControlClipboard::ReadClipboard(TClipboardContents& contents, std::string& error) {
    error.clear();
    contents.Formats.clear();
    TWaylandConnection* connection = FLink->Get(error);
    if (connection == nullptr) {
        return false;
    }
    std::string reason;
    if (!connection->ReadSelection(contents, reason)) {
        error = FormatText(LocalizedText(ltErrorWaylandClipboardRead), {reason});
        return false;
    }
    return true;
}

TClipboardRestore TDataControlClipboard::RestoreClipboard(const TClipboardContents& contents,
                                                          std::string& error) {
    error.clear();
    // A connection lost since the scan took our selection with it: the clipboard is not ours to
    // put back, and a new connection's clipboard would be a guess.
    TWaylandConnection* connection = FLink->Current();
    if (connection == nullptr) {
        error = FormatText(LocalizedText(ltErrorWaylandClipboardRestore),
                           {"the connection to the compositor was lost"});
        return TClipboardRestore::crFailed;
    }
    std::string reason;
    const TClipboardRestore restore = connection->RestoreSelection(contents, reason);
    if (restore == TClipboardRestore::crFailed) {
        error = FormatText(LocalizedText(ltErrorWaylandClipboardRestore), {reason});
    }
    return restore;
}

TLinkFocusReader::TLinkFocusReader(std::shared_ptr<TWaylandLink> link) : FLink(std::move(link)) {}

std::string TLinkFocusReader::FocusedApplicationId() {
    // Asked before the clipboard is set, so a lost connection is made again here.
    std::string error;
    TWaylandConnection* connection = FLink->Get(error);
    return connection != nullptr ? connection->FocusedApplicationId() : std::string();
}

TLinkKeySender::TLinkKeySender(std::shared_ptr<TWaylandLink> link) : FLink(std::move(link)) {}

bool TLinkKeySender::Ready(std::string& reason) {
    reason.clear();
    TWaylandConnection* connection = FLink->Get(reason);
    if (connection == nullptr) {
        return false;
    }
    if (!connection->KeysReady()) {
        reason = LocalizedText(ltHintWaylandNoRoute);
        return false;
    }
    return true;
}

bool TLinkKeySender::SendKeysym(std::uint32_t keysym, bool down) {
    TWaylandConnection* connection = FLink->Current();
    return connection != nullptr && connection->SendKeysym(keysym, down);
}

bool TLinkKeySender::TypeKeysyms(const std::vector<std::uint32_t>& keysyms,
                                 std::optional<std::size_t>& refused) {
    refused.reset();
    TWaylandConnection* connection = FLink->Current();
    return connection != nullptr && connection->TypeKeysyms(keysyms, refused);
}

TWaylandPlatformInput::TWaylandPlatformInput(TPasteRoute route, std::unique_ptr<TWaylandClipboardOwner> owner,
                                             std::unique_ptr<TWaylandKeySender> sender, TOptions options,
                                             std::unique_ptr<TWaylandFocusReader> focus)
    : FRoute(route), FOwner(std::move(owner)), FSender(std::move(sender)), FOptions(options),
      FFocus(std::move(focus)) {}

TWaylandPlatformInput::~TWaylandPlatformInput() = default;

bool TWaylandPlatformInput::SetClipboardText(const std::string& text, std::string& error) {
    return FOwner->Offer(text, error);
}

bool TWaylandPlatformInput::SetClipboardTextMarked(const std::string& text, const TClipboardMarks& marks,
                                                   std::string& error) {
    return FOwner->OfferMarked(text, marks, error);
}

std::string TWaylandPlatformInput::FocusedApplicationId() {
    return FFocus ? FFocus->FocusedApplicationId() : std::string();
}

bool TWaylandPlatformInput::ReadClipboard(TClipboardContents& contents, std::string& error) {
    return FOwner->ReadClipboard(contents, error);
}

TClipboardRestore TWaylandPlatformInput::RestoreClipboard(const TClipboardContents& contents,
                                                          std::string& error) {
    return FOwner->RestoreClipboard(contents, error);
}

bool TWaylandPlatformInput::CheckAccessibilityPermission(bool /*prompt*/, std::string& hint) {
    if (!FSender->Ready(hint)) {
        return false;
    }
    hint.clear();
    return true;
}

std::string TWaylandPlatformInput::PlatformInputHint() {
    return LocalizedText(ltHintWayland);
}

std::string TWaylandPlatformInput::RouteLogLine() {
    return PasteRouteLogLine(FRoute, true);
}

bool TWaylandPlatformInput::PasteAndSubmit(const std::string& submitAction, std::string& error) {
    return PasteWithShortcut(TPasteShortcut::psCtrlV, submitAction, error);
}

bool TWaylandPlatformInput::PasteWithShortcut(TPasteShortcut shortcut, const std::string& submitAction,
                                              std::string& error) {
    error.clear();
    FLastOutcome = TPasteOutcome{};
    FLastOutcome.FetchLimitMs = static_cast<int>(FOptions.FetchLimit.count());
    std::string reason;
    if (!FSender->Ready(reason)) {
        error = reason;
        return false;
    }
    const TSubmitKey submit = SubmitKeyForAction(submitAction);
    FLastOutcome.SubmitKey = submit;
    FLastOutcome.FetchWatched = true;
    // Only a fetch after this point is the target's: a compositor or a clipboard manager may read
    // every new owner as soon as it appears.
    FOwner->ArmFetchWatch();
    const std::vector<std::uint32_t> chord = ChordKeysyms(shortcut);
    const bool ok = SendPasteKeys(
        submit,
        [&](TKeyStroke stroke, bool down) {
            if (stroke != TKeyStroke::ksPaste) {
                return FSender->SendKeysym(KeysymOf(stroke), down);
            }
            // The chord by keysym: pressed in order up to a press that failed, released in the
            // other order, every release sent even when one failed so that no key stays held.
            if (down) {
                for (const std::uint32_t keysym : chord) {
                    if (!FSender->SendKeysym(keysym, true)) {
                        return false;
                    }
                }
                return true;
            }
            bool released = true;
            for (auto keysym = chord.rbegin(); keysym != chord.rend(); ++keysym) {
                released = FSender->SendKeysym(*keysym, false) && released;
            }
            return released;
        },
        [&] {
            FLastOutcome.PasteSent = true;
            const auto pasted = TClock::now();
            FLastOutcome.FetchConfirmed = FOwner->WaitForFetch(FOptions.FetchLimit);
            FLastOutcome.FetchWaitMs = static_cast<int>(
                std::chrono::duration_cast<std::chrono::milliseconds>(TClock::now() - pasted).count());
            return FLastOutcome.FetchConfirmed;
        });
    if (ok) {
        return true;
    }
    if (const std::string notTaken = PasteOutcomeError(FLastOutcome); !notTaken.empty()) {
        error = notTaken;
    } else if (FSender->Ready(reason)) {
        error = LocalizedText(ltErrorWaylandKeyboardEvent);
    } else {
        error = reason;
    }
    return false;
}

bool TWaylandPlatformInput::TypeAndSubmit(const std::string& text, const std::string& submitAction,
                                          std::string& error) {
    error.clear();
    FLastOutcome = TPasteOutcome{};
    std::string reason;
    if (!FSender->Ready(reason)) {
        error = reason;
        return false;
    }
    std::size_t badOffset = 0;
    std::optional<std::vector<TTypedKey>> keys = KeysForText(text, badOffset);
    if (!keys) {
        error = FormatText(LocalizedText(ltErrorTypingUnavailable),
                           {FormatText(LocalizedText(ltTypingTextNotUtf8), {std::to_string(badOffset + 1)})});
        return false;
    }
    const TSubmitKey submit = SubmitKeyForAction(submitAction);
    FLastOutcome.SubmitKey = submit;
    if (submit == TSubmitKey::skReturn) {
        keys->push_back({XKB_KEY_Return, U'\r'});
    } else if (submit == TSubmitKey::skTab) {
        keys->push_back({XKB_KEY_Tab, U'\t'});
    }
    std::vector<std::uint32_t> keysyms;
    keysyms.reserve(keys->size());
    for (const TTypedKey& key : *keys) {
        keysyms.push_back(key.Keysym);
    }
    std::optional<std::size_t> refused;
    if (FSender->TypeKeysyms(keysyms, refused)) {
        FLastOutcome.Typed = true;
        return true;
    }
    if (refused && *refused < keys->size()) {
        // The character is named by its code point only: the scanned text stays out of the log.
        char code[16];
        std::snprintf(code, sizeof code, "%04X", static_cast<unsigned>((*keys)[*refused].CodePoint));
        error = FormatText(LocalizedText(ltErrorTypingUnavailable),
                           {FormatText(LocalizedText(ltTypingCharacterNotOnLayout), {code})});
    } else if (FSender->Ready(reason)) {
        error = LocalizedText(ltErrorWaylandKeyboardEvent);
    } else {
        error = reason;
    }
    return false;
}

std::unique_ptr<TPlatformInput> CreateWaylandPlatformInput(TWaylandPlatformInput::TOptions options,
                                                           TPasteRoute& route) {
    std::string reason;
    std::unique_ptr<TWaylandConnection> connection = TWaylandConnection::Open(reason);
    route = ChoosePasteRoute(true, connection ? connection->Offer() : TWaylandOffer{});
    if (route == TPasteRoute::prWaylandPortal) {
        return CreatePortalPlatformInput(options);
    }
    // The keyboard is set up now, once, and kept: one made just before the first paste lost its
    // first Ctrl+V in a trial. A failure here is retried at the first scan.
    if (!connection->PrepareKeys(route, reason)) {
        connection.reset();
    }
    auto link = std::make_shared<TWaylandLink>(route, std::move(connection));
    return std::make_unique<TWaylandPlatformInput>(route, std::make_unique<TDataControlClipboard>(link),
                                                   std::make_unique<TLinkKeySender>(link), options,
                                                   std::make_unique<TLinkFocusReader>(link));
}

} // namespace qv
