// The pairing window of the scanner link: for 120 seconds after Add Device, one phone that has read
// the QR code may pair with the window's one-time identifier and secret. The identifier, secret and
// expiry are shared by the main thread (open, close, countdown, the QR payload) and the connection
// threads (the pairing handshake), always under FPairingLock.
//
// Expiry is decided on the steady clock, so that a change of the wall clock neither lengthens nor
// ends a window; the QR payload carries the same moment as Unix seconds for the phone.
#pragma once

#include "uSecretText.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

namespace qv {

class TPairingStore;
struct TPairRequest;

using TSteadyClock = std::function<std::chrono::steady_clock::time_point()>;

// How long a window stays open.
inline constexpr std::chrono::milliseconds kPairingWindowLength{120000};

// A copy of the window taken under the lock, so that everything drawn from it describes one and
// the same window.
struct TPairingSlotState {
    std::string PairingId;     // 32 lowercase hex digits; empty while no window is open
    TSecretText PairingSecret; // 64 lowercase hex digits
    std::chrono::steady_clock::time_point ExpiresAt{};
    std::int64_t UnixExpiresAt = 0; // the same moment in seconds since 1970-01-01 00:00:00 UTC

    // A window was opened and has not been closed (it may have lapsed).
    bool HasWindow() const { return !PairingId.empty(); }
    // A window is open and has not lapsed at `now`.
    bool IsOpenAt(std::chrono::steady_clock::time_point now) const { return HasWindow() && now < ExpiresAt; }
    // Whole seconds left at `now`, any fraction dropped; 0 once lapsed.
    long long SecondsLeftAt(std::chrono::steady_clock::time_point now) const;
};

class TPairingSlot {
public:
    // `now` is the steady clock the window's expiry is measured on (tests pass one they move).
    explicit TPairingSlot(TSteadyClock now = std::chrono::steady_clock::now);

    TPairingSlot(const TPairingSlot&) = delete;
    TPairingSlot& operator=(const TPairingSlot&) = delete;

    // Opens a new window of `length` from now with a fresh identifier and secret, replacing any
    // window that was open. Both values are drawn before anything changes, so a failing random
    // source (ESecureRandomError) leaves the previous window, or none, intact.
    void Open(std::chrono::milliseconds length = kPairingWindowLength);

    // Opens a window with an identifier and secret chosen by the caller (32 and 64 lowercase hex
    // digits), otherwise as Open. For tests and fuzz targets whose scripted phones must know the
    // window's values before it opens; the server itself always opens with fresh random ones.
    void Open(std::string pairingId, std::string pairingSecret,
              std::chrono::milliseconds length = kPairingWindowLength);

    // Closes the window, if any.
    void Close();

    TPairingSlotState State() const;
    std::chrono::steady_clock::time_point Now() const { return FNow(); }

    // The pairing handshake's check against the open window, in one step under FPairingLock: the
    // window open and not lapsed, the pairing identifier (either case), the proof keyed from the
    // window's secret over the request's fields as received. When all hold, the phone is stored
    // with the window's secret as its device secret (the store's lock comes after FPairingLock),
    // the window is consumed, and `deviceSecret` receives the secret. Returns the empty reason
    // then, or "pairing window is closed", "pairing ID rejected" or "pairing authentication
    // failed". A store that cannot save raises (EFileError) and leaves the window open.
    std::string TryPair(const TPairRequest& request, const std::string& serverId, TPairingStore& store,
                        TSecretText& deviceSecret);

private:
    const TSteadyClock FNow;
    mutable std::mutex FPairingLock;
    std::string FPairingId;
    TSecretText FPairingSecret;
    std::chrono::steady_clock::time_point FPairingExpiresAt{};
    std::int64_t FPairingUnixExpiresAt = 0;
};

// The text of the pairing QR code: "QV3PAIR|" server id "|" address "|" port "|" pairing id "|"
// pairing secret "|" expiry in Unix seconds. Empty when any part is missing: no address, a port
// outside 1..65535, or no window open at `now`.
std::string PairingPayloadText(const std::string& serverId, const std::string& address, int port,
                               const TPairingSlotState& slot, std::chrono::steady_clock::time_point now);

} // namespace qv
