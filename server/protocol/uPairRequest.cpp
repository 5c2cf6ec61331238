// The pairing handshake: a phone that has read the pairing window's QR code proves it with a PAIR
// request and becomes a paired device whose secret is the window's pairing secret. The check and
// the consumption of the window happen under FPairingLock, so one window pairs one phone.
//
// Locks: FPairingLock, then the store's own lock (inside AddOrReplaceDevice); the form lock only
// after FPairingLock has been released.
#include "uConnectionIO.h"
#include "uMain.h"
#include "uPairingStore.h"
#include "uProtocolGrammar.h"
#include "uQVCrypto.h"
#include "uText.h"

#include <QTimer>

#include <chrono>

namespace qv {

void TForm1::HandlePairRequest(TLineConnection& AContext, const std::string& ALine) {
    const TProtocolFields fields = SplitProtocolLine(ALine);
    const std::string& serverId = FPairingStore->ServerId();
    bool accepted = false;
    std::string deviceName;
    std::string reason;
    std::string deviceSecret;

    if (fields.size() != kPairFieldCount) {
        reason = "invalid pairing request";
    } else if (fields[0] != kProtocolTag || fields[1] != kMessagePair || fields[2] != serverId) {
        reason = "pairing server mismatch";
    }
    if (reason.empty()) {
        const std::string& pairingId = fields[3];
        const std::string& deviceId = fields[4];
        const std::string& nameField = fields[5];
        const std::string& nonce = fields[6];
        const std::string& proof = fields[7];
        if (!IsHexField(pairingId, kPairingIdHexLength) || !IsIdentifierField(deviceId) ||
            !IsHexField(nonce, kPairingNonceHexLength) || !IsHexField(proof, kProofHexLength)) {
            reason = "invalid pairing fields";
        } else if (!IsWithinUtf16Length(nameField, kMaxDeviceNameFieldLength) ||
                   !Base64UrlDecodeText(nameField, deviceName) || !IsValidDeviceName(deviceName)) {
            reason = "invalid device name";
        }

        if (reason.empty()) {
            std::lock_guard<std::mutex> pairingLock(*FPairingLock);
            if (FPairingId.empty() || std::chrono::system_clock::now() >= FPairingExpiresAt) {
                reason = "pairing window is closed";
            } else if (!ConstantTimeEquals(AsciiLowerCase(pairingId), AsciiLowerCase(FPairingId))) {
                reason = "pairing ID rejected";
            } else {
                const std::string authKey = HmacSha256Hex(FPairingSecret, AuthKeyLabel);
                const std::string expected = HmacSha256Hex(
                    authKey, CanonicalPairMessage(serverId, pairingId, deviceId, nameField, nonce));
                if (!ConstantTimeEquals(AsciiLowerCase(expected), AsciiLowerCase(proof))) {
                    reason = "pairing authentication failed";
                } else {
                    // The window is consumed only once the device is on the disk.
                    FPairingStore->AddOrReplaceDevice(deviceId, deviceName, FPairingSecret);
                    deviceSecret = FPairingSecret;
                    FPairingId.clear();
                    FPairingSecret.clear();
                    FPairingExpiresAt = {};
                    accepted = true;
                }
            }
        }

        if (accepted) {
            const std::string authKey = HmacSha256Hex(deviceSecret, AuthKeyLabel);
            const std::string serverProof =
                HmacSha256Hex(authKey, CanonicalPairedMessage(serverId, deviceId, nonce));
            WriteReply(AContext, PairedReply(serverId, serverProof));
        }
    }
    if (!accepted) {
        WriteReply(AContext, ErrorReply(pePairingRejected));
    }

    std::lock_guard<std::mutex> formLock(FFormLock);
    FPendingPairAccepted = accepted;
    FPendingPairDeviceName = deviceName;
    FPendingPairError = reason;
    struct TClearSlots {
        TForm1& Form;
        ~TClearSlots() {
            Form.FPendingPairAccepted = false;
            Form.FPendingPairDeviceName.clear();
            Form.FPendingPairError.clear();
        }
    } clearSlots{*this};
    RunOnMainThreadAndWait([this] { ShowPairingResult(); });
}

void TForm1::ShowPairingResult() {
    if (FStopping) {
        return;
    }
    if (FPendingPairAccepted) {
        tmr_pairing->stop();
        ClearQRCodeImage();
        UpdatePairingStatus();
        AppendLog(FormatText(LocalizedText(ltPairSucceeded), {FPendingPairDeviceName}));
    } else {
        AppendLog(FormatText(LocalizedText(ltPairFailed), {FPendingPairError}));
    }
}

} // namespace qv
