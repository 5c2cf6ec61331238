#include "wayland/uWaylandPlatformInput.h"

#include <xkbcommon/xkbcommon-keysyms.h>

#include <cstdio>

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
    error.clear();
    TWaylandConnection* connection = FLink->Get(error);
    if (connection == nullptr) {
        return false;
    }
    if (!connection->Offer(text)) {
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
                                             std::unique_ptr<TWaylandKeySender> sender, TOptions options)
    : FRoute(route), FOwner(std::move(owner)), FSender(std::move(sender)), FOptions(options) {}

TWaylandPlatformInput::~TWaylandPlatformInput() = default;

bool TWaylandPlatformInput::SetClipboardText(const std::string& text, std::string& error) {
    return FOwner->Offer(text, error);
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
    const bool ok = SendPasteKeys(
        submit,
        [&](TKeyStroke stroke, bool down) {
            if (stroke != TKeyStroke::ksPaste) {
                return FSender->SendKeysym(KeysymOf(stroke), down);
            }
            // Control_L+v by keysym: pressed in this order, released in the other, the second
            // release sent even when the first failed so that no key stays held.
            if (down) {
                return FSender->SendKeysym(XKB_KEY_Control_L, true) && FSender->SendKeysym(XKB_KEY_v, true);
            }
            const bool released = FSender->SendKeysym(XKB_KEY_v, false);
            return FSender->SendKeysym(XKB_KEY_Control_L, false) && released;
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
                                                   std::make_unique<TLinkKeySender>(link), options);
}

} // namespace qv
