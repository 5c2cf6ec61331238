#include "uPortalFlow.h"

#include "uLocalization.h"
#include "uX11ClipboardServe.h"

namespace qv {
namespace {

// The sender part of the portal's object paths: the unique name without its ':' and with '_'
// for each '.'.
std::string SenderPart(std::string_view uniqueName) {
    std::string part;
    for (const char c : uniqueName) {
        if (c == ':') {
            continue;
        }
        part += c == '.' ? '_' : c;
    }
    return part;
}

} // namespace

std::string PortalRequestPath(std::string_view uniqueName, std::string_view token) {
    return "/org/freedesktop/portal/desktop/request/" + SenderPart(uniqueName) + "/" + std::string(token);
}

std::string PortalSessionPath(std::string_view uniqueName, std::string_view token) {
    return "/org/freedesktop/portal/desktop/session/" + SenderPart(uniqueName) + "/" + std::string(token);
}

TSelectDevicesOptions SelectDevicesOptionsFor(std::uint32_t portalVersion, const std::string& storedToken) {
    TSelectDevicesOptions options;
    if (portalVersion >= kPortalFirstVersionWithRestore) {
        options.PersistMode = kPortalPersistUntilRevoked;
        if (!storedToken.empty()) {
            options.RestoreToken = storedToken;
        }
    }
    return options;
}

TPortalDecision DecidePortalStep(TPortalStep step, std::uint32_t response, const TPortalResults& results,
                                 bool usedToken, std::uint32_t portalVersion) {
    TPortalDecision decision;
    switch (step) {
    case TPortalStep::stCreateSession:
        if (response == 0 && results.SessionHandle && !results.SessionHandle->empty()) {
            decision.Next = TPortalNext::pnSelectDevices;
            decision.SessionHandle = *results.SessionHandle;
        }
        return decision;
    case TPortalStep::stSelectDevices:
        if (response == 0) {
            decision.Next = TPortalNext::pnStart;
        } else if (usedToken) {
            // A portal may refuse the token itself here rather than in Start.
            decision.Next = TPortalNext::pnAskAgain;
            decision.Token = TTokenChange::tcForget;
        }
        return decision;
    case TPortalStep::stStart:
        break;
    }
    if (response != 0) {
        if (usedToken) {
            decision.Next = TPortalNext::pnAskAgain;
            decision.Token = TTokenChange::tcForget;
        } else {
            decision.Next = response == 1 ? TPortalNext::pnRefused : TPortalNext::pnFailed;
        }
        return decision;
    }
    // A grant without the keyboard (the user left remote interaction off) is no grant for us.
    if (results.Devices && (*results.Devices & kPortalDeviceKeyboard) == 0) {
        decision.Next = TPortalNext::pnRefused;
        decision.Token = usedToken ? TTokenChange::tcForget : TTokenChange::tcKeep;
        return decision;
    }
    decision.Next = TPortalNext::pnGranted;
    decision.Clipboard = results.ClipboardEnabled.value_or(false);
    if (portalVersion >= kPortalFirstVersionWithRestore) {
        // A token is good for one restore: the next start needs the new one, and a grant that came
        // without one is not kept by the portal.
        if (results.RestoreToken && !results.RestoreToken->empty()) {
            decision.Token = TTokenChange::tcSave;
            decision.NewToken = *results.RestoreToken;
        } else if (usedToken) {
            decision.Token = TTokenChange::tcForget;
        }
    }
    return decision;
}

std::vector<std::string> PortalTextMimeTypes(bool concealed) {
    // The Wayland names first; UTF8_STRING for X11 programs reading through XWayland.
    std::vector<std::string> types{"text/plain;charset=utf-8", "text/plain", "UTF8_STRING"};
    if (concealed) {
        types.emplace_back(kPasswordHintTarget);
    }
    return types;
}

TPortalTransfer ChoosePortalTransfer(std::string_view mimeType, bool concealed) {
    if (mimeType == kPasswordHintTarget) {
        return concealed ? TPortalTransfer::ptHint : TPortalTransfer::ptRefuse;
    }
    for (const std::string& type : PortalTextMimeTypes(false)) {
        if (mimeType == type) {
            return TPortalTransfer::ptText;
        }
    }
    return TPortalTransfer::ptRefuse;
}

std::string PortalStateReason(TPortalState state) {
    switch (state) {
    case TPortalState::psNotAsked:
        return LocalizedText(ltPortalNotAsked);
    case TPortalState::psAsking:
        return LocalizedText(ltPortalAsking);
    case TPortalState::psRefused:
        return LocalizedText(ltPortalRefused);
    case TPortalState::psClosed:
        return LocalizedText(ltPortalClosed);
    case TPortalState::psUnavailable:
        return LocalizedText(ltPortalUnavailable);
    case TPortalState::psSettling:
    case TPortalState::psGranted:
        break;
    }
    return {};
}

const char* PortalStateName(TPortalState state) {
    switch (state) {
    case TPortalState::psNotAsked:
        return "not asked";
    case TPortalState::psAsking:
        return "asking";
    case TPortalState::psSettling:
        return "settling";
    case TPortalState::psGranted:
        return "granted";
    case TPortalState::psRefused:
        return "refused";
    case TPortalState::psClosed:
        return "closed";
    case TPortalState::psUnavailable:
        return "unavailable";
    }
    return "unknown";
}

} // namespace qv
