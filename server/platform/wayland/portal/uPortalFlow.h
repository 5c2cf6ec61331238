// The decisions of the RemoteDesktop portal's conversation, without D-Bus: where a request's
// answer will come from, which options a step carries for the portal's version, what each answer
// means for the next step, and the reason shown for each state. The D-Bus side (uPortalKeySender)
// only carries the messages.
//
// The portal answers each call twice: the method reply names a Request object, and the outcome
// comes later as that object's Response signal (code 0 success, 1 cancelled by the user, 2 other).
// The Request's path is known before the call (built from our unique bus name and a token we pick),
// so we subscribe first and cannot miss a quick answer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

inline constexpr std::uint32_t kPortalDeviceKeyboard = 1;
// persist_mode: keep the grant until the user revokes it (version 2 and later).
inline constexpr std::uint32_t kPortalPersistUntilRevoked = 2;
inline constexpr std::uint32_t kPortalFirstVersionWithRestore = 2;

// ":1.42" -> "/org/freedesktop/portal/desktop/request/1_42/<token>".
std::string PortalRequestPath(std::string_view uniqueName, std::string_view token);
// "/org/freedesktop/portal/desktop/session/1_42/<token>" likewise.
std::string PortalSessionPath(std::string_view uniqueName, std::string_view token);

struct TSelectDevicesOptions {
    std::uint32_t Types = kPortalDeviceKeyboard;
    std::optional<std::uint32_t> PersistMode;
    std::optional<std::string> RestoreToken;
};
// Version 1 knows neither persist_mode nor restore_token; an empty stored token is not sent.
TSelectDevicesOptions SelectDevicesOptionsFor(std::uint32_t portalVersion, const std::string& storedToken);

enum class TPortalStep : unsigned char { stCreateSession, stSelectDevices, stStart };

// The parts of a Response's results this client reads.
struct TPortalResults {
    std::optional<std::string> SessionHandle; // CreateSession
    std::optional<std::uint32_t> Devices;     // Start: the device types granted
    std::optional<std::string> RestoreToken;  // Start, version 2 and later
    std::optional<bool> ClipboardEnabled;     // Start, when the clipboard was requested
};

enum class TPortalNext : unsigned char {
    pnSelectDevices,
    pnStart,
    pnGranted,  // keys may go out (after the settling time)
    pnRefused,  // the user said no, or granted no keyboard
    pnFailed,   // the portal could not do it
    pnAskAgain, // a stored grant was not honoured: forget it and ask with the dialog
};

// What the token store should do after an answer.
enum class TTokenChange : unsigned char { tcKeep, tcForget, tcSave };

struct TPortalDecision {
    TPortalNext Next = TPortalNext::pnFailed;
    std::string SessionHandle; // from CreateSession's results
    TTokenChange Token = TTokenChange::tcKeep;
    std::string NewToken; // with tcSave
    // With pnGranted: the portal also gave the session the clipboard (its Clipboard interface
    // serves our text from now on). A portal that does not say so gave none.
    bool Clipboard = false;
};

// `usedToken`: the SelectDevices of this attempt carried a stored restore token.
TPortalDecision DecidePortalStep(TPortalStep step, std::uint32_t response, const TPortalResults& results,
                                 bool usedToken, std::uint32_t portalVersion);

// The portal's Clipboard interface: the MIME types our text is offered under (the hint's with a
// concealed text), and what a transfer of one of them hands over.
std::vector<std::string> PortalTextMimeTypes(bool concealed);
enum class TPortalTransfer : unsigned char {
    ptText,   // the text, UTF-8: the fetch of a paste
    ptHint,   // "secret", read by clipboard managers: no fetch
    ptRefuse, // a type we did not offer
};
TPortalTransfer ChoosePortalTransfer(std::string_view mimeType, bool concealed);

// What the window shows of the permission.
enum class TPortalState : unsigned char {
    psNotAsked,    // nobody asked yet in this run (no dialog pops up by itself)
    psAsking,      // the conversation is under way; the dialog may be open
    psSettling,    // granted; the desktop gives the focus back to the target application soon
    psGranted,     // keys go out
    psRefused,     // the user refused; asking again is up to the user
    psClosed,      // the desktop ended the session
    psUnavailable, // no RemoteDesktop portal on the session bus
};

// The localized reason for a state in which keys cannot go out; empty for psSettling and psGranted.
std::string PortalStateReason(TPortalState state);
// "not asked", "asking", ... for logs and tests.
const char* PortalStateName(TPortalState state);

} // namespace qv
