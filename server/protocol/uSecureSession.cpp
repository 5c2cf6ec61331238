// One challenge-response exchange of a paired phone on its connection: HELLO, CHALLENGE, then one
// DATA (a scan to paste) or PING, then OK or a refusal. The request is read first (uLinkRequests);
// the store then advances and saves the sequence number before the payload is decrypted, so every
// accepted request is used up once; a scan is then delivered on the main thread and answered.
#include "uConnectionIO.h"
#include "uLinkRequests.h"
#include "uPairingStore.h"
#include "uPayloadText.h"
#include "uProtocolGrammar.h"
#include "uQVCrypto.h"
#include "uScannerLink.h"
#include "uSecretText.h"

namespace qv {
namespace {

std::string OkReplyFor(const TPairedDevice& device, const std::string& serverId, const std::string& sequence,
                       const std::string& challenge) {
    const TSecretText authKey = HmacSha256Hex(device.SecretHex, AuthKeyLabel);
    const std::string proof =
        HmacSha256Hex(authKey, CanonicalOkMessage(serverId, device.DeviceId, sequence, challenge));
    return OkReply(sequence, proof);
}

// Checks the request's proof and advances the device's sequence number (on disk before this
// returns true), then decrypts a DATA's payload into `scanText`.
[[nodiscard]] bool Authenticate(TPairingStore& store, const std::string& deviceId,
                                const TSecureRequest& request, TPairedDevice& device, TSecretText& scanText,
                                std::string& reason) {
    if (!store.AuthenticateAndAdvance(deviceId, request.Sequence, request.CanonicalMessage, request.Proof,
                                      device, reason)) {
        return false;
    }
    if (request.Kind == TSecureRequestKind::srPing) {
        return true;
    }
    std::string text;
    if (!DecryptPayload(device.SecretHex, request.PayloadNonce, request.Ciphertext, text) ||
        !IsWithinUtf16Length(text, kMaxScanTextLength)) {
        WipeText(text);
        reason = "invalid encrypted payload";
        return false;
    }
    scanText = std::move(text);
    return true;
}

} // namespace

TExchangeStep TScannerLink::HandleSecureSession(TLineConnection& AContext, const std::string& ALine,
                                                const std::string& APeerIP) {
    const std::string& serverId = FPairingStore.ServerId();
    std::string deviceId;
    std::string reason;
    if (!ParseHelloRequest(SplitProtocolLine(ALine), serverId, deviceId, reason)) {
        return Refuse(AContext, APeerIP, reason);
    }
    TPairedDevice device;
    if (!FPairingStore.TryGetDevice(deviceId, device)) {
        return Refuse(AContext, APeerIP, "unknown device");
    }

    // 16 random bytes, sent as the 32 hex digits the phone must echo.
    const std::string challenge = SecureRandomHex(kChallengeHexLength / 2);
    {
        const TSecretText authKey = HmacSha256Hex(device.SecretHex, AuthKeyLabel);
        const std::string proof =
            HmacSha256Hex(authKey, CanonicalChallengeMessage(serverId, deviceId, challenge));
        if (TExchangeStep sent = WriteReply(AContext, ChallengeReply(serverId, challenge, proof));
            !sent.Done()) {
            return sent;
        }
    }

    std::string line;
    if (TExchangeStep read = ReadRequestLine(AContext, line); !read.Done()) {
        return read;
    }
    TSecureRequest request;
    TSecretText scanText;
    if (!ParseSecureRequest(SplitProtocolLine(line), serverId, deviceId, challenge, request, reason) ||
        !Authenticate(FPairingStore, deviceId, request, device, scanText, reason)) {
        return Refuse(AContext, APeerIP, reason);
    }
    // The peer holds the device's secret: a full listener never closes this connection for room.
    AContext.MarkTrusted();
    if (request.Kind == TSecureRequestKind::srPing) {
        return WriteReply(AContext, OkReplyFor(device, serverId, request.SequenceField, challenge));
    }
    const bool pasted = DeliverScan(TScan{std::move(scanText), request.Action, device.DeviceName, APeerIP});
    return WriteReply(AContext, pasted ? OkReplyFor(device, serverId, request.SequenceField, challenge)
                                       : ErrorReply(peActionFailed));
}

} // namespace qv
