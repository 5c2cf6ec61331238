#include "uPairingSlot.h"

#include "uLinkRequests.h"
#include "uPairingStore.h"
#include "uProtocolGrammar.h"
#include "uQVCrypto.h"
#include "uText.h"

#include <utility>

namespace qv {

using std::chrono::steady_clock;

long long TPairingSlotState::SecondsLeftAt(steady_clock::time_point now) const {
    if (!HasWindow() || ExpiresAt <= now) {
        return 0;
    }
    return std::chrono::floor<std::chrono::seconds>(ExpiresAt - now).count();
}

TPairingSlot::TPairingSlot(TSteadyClock now) : FNow(std::move(now)) {}

void TPairingSlot::Open(std::chrono::milliseconds length) {
    std::string id = SecureRandomHex(16);
    std::string secret = SecureRandomHex(32);
    Open(std::move(id), std::move(secret), length);
}

void TPairingSlot::Open(std::string pairingId, std::string pairingSecret, std::chrono::milliseconds length) {
    const steady_clock::time_point expiresAt = FNow() + length;
    // The phone is told the same moment on the wall clock, in whole seconds.
    const auto unixExpiresAt = std::chrono::floor<std::chrono::seconds>(
        (std::chrono::system_clock::now() + length).time_since_epoch());
    std::lock_guard<std::mutex> lock(FPairingLock);
    FPairingId = std::move(pairingId);
    FPairingSecret = std::move(pairingSecret);
    FPairingExpiresAt = expiresAt;
    FPairingUnixExpiresAt = unixExpiresAt.count();
}

void TPairingSlot::Close() {
    std::lock_guard<std::mutex> lock(FPairingLock);
    FPairingId.clear();
    FPairingSecret.clear();
    FPairingExpiresAt = {};
    FPairingUnixExpiresAt = 0;
}

TPairingSlotState TPairingSlot::State() const {
    std::lock_guard<std::mutex> lock(FPairingLock);
    return {FPairingId, FPairingSecret, FPairingExpiresAt, FPairingUnixExpiresAt};
}

std::string TPairingSlot::TryPair(const TPairRequest& request, const std::string& serverId,
                                  TPairingStore& store, TSecretText& deviceSecret) {
    std::lock_guard<std::mutex> lock(FPairingLock);
    // A window that has lapsed but whose countdown has not cleared it yet pairs nothing.
    if (FPairingId.empty() || FNow() >= FPairingExpiresAt) {
        return "pairing window is closed";
    }
    if (!ConstantTimeEquals(AsciiLowerCase(request.PairingId), AsciiLowerCase(FPairingId))) {
        return "pairing ID rejected";
    }
    const TSecretText authKey = HmacSha256Hex(FPairingSecret, AuthKeyLabel);
    const std::string expected =
        HmacSha256Hex(authKey, CanonicalPairMessage(serverId, request.PairingId, request.DeviceId,
                                                    request.NameField, request.Nonce));
    if (!ConstantTimeEquals(AsciiLowerCase(expected), AsciiLowerCase(request.Proof))) {
        return "pairing authentication failed";
    }
    // The window is consumed only once the device is on the disk.
    store.AddOrReplaceDevice(request.DeviceId, request.DeviceName, FPairingSecret.str());
    deviceSecret = std::move(FPairingSecret);
    FPairingSecret.clear();
    FPairingId.clear();
    FPairingExpiresAt = {};
    FPairingUnixExpiresAt = 0;
    return {};
}

std::string PairingPayloadText(const std::string& serverId, const std::string& address, int port,
                               const TPairingSlotState& slot, steady_clock::time_point now) {
    const bool complete =
        !address.empty() && port >= 1 && port <= 65535 && !slot.PairingSecret.empty() && slot.IsOpenAt(now);
    if (!complete) {
        return {};
    }
    return "QV3PAIR|" + serverId + "|" + address + "|" + std::to_string(port) + "|" + slot.PairingId + "|" +
           slot.PairingSecret.str() + "|" + std::to_string(slot.UnixExpiresAt);
}

} // namespace qv
