// What the scanner link says with a phone on one TCP connection, on that connection's thread: the
// entry point and its last line of defence, the pairing handshake, the challenge-response
// session, and the hand-over of a scan to the host's main thread.
#include "uConnectionIO.h"
#include "uLinkRequests.h"
#include "uPairingStore.h"
#include "uPayloadText.h"
#include "uProtocolGrammar.h"
#include "uQVCrypto.h"
#include "uScannerLink.h"
#include "uSecretText.h"

namespace qv {

// ---- The entry point ----------------------------------------------------------------------------
// The entry point of every TCP exchange with a phone, and its last line of defence: a refusal on
// the connection and an error raised anywhere below it are answered UNAUTHORIZED and logged here,
// and the connection stays up.

void TScannerLink::idtcpsrvr1Execute(TLineConnection& AContext) {
    const std::string peerIP = AContext.PeerAddress();
    const auto serve = [&]() -> TExchangeStep {
        std::string line;
        if (TExchangeStep read = ReadRequestLine(AContext, line); !read.Done()) {
            return read;
        }
        if (*FStopping) {
            return {};
        }
        const TProtocolFields fields = SplitProtocolLine(line);
        if (HasMessageHeader(fields, kMessagePair)) {
            return HandlePairRequest(AContext, line);
        }
        if (HasMessageHeader(fields, kMessageHello)) {
            return HandleSecureSession(AContext, line, peerIP);
        }
        return Refuse(AContext, peerIP, "unsupported protocol");
    };
    TExchangeStep step;
    try {
        step = serve();
    } catch (const std::exception& error) {
        step = {TExchangeOutcome::eoRefused, error.what()};
    }
    // A peer that closed or went away refuses nothing: whatever was refused has been logged as such
    // before the reply failed, and a scan that was pasted has its lines.
    if (step.Outcome != TExchangeOutcome::eoRefused || *FStopping) {
        return;
    }
    // The refusal is logged whether or not the peer is still there to read the answer.
    (void)WriteReply(AContext, ErrorReply(peUnauthorized));
    LogRefusal(peerIP, step.Error);
}

// ---- Pairing ------------------------------------------------------------------------------------
// The pairing handshake: a phone that has read the pairing window's QR code proves it with a PAIR
// request and becomes a paired device whose secret is the window's pairing secret. The request is
// read first (uLinkRequests), then checked against the window and consumed in one step under the
// window's lock (TPairingSlot::TryPair), so one window pairs one phone; the reply goes out before
// the main thread hears of the outcome.

TExchangeStep TScannerLink::HandlePairRequest(TLineConnection& AContext, const std::string& ALine) {
    const std::string& serverId = FPairingStore.ServerId();
    TPairRequest request;
    TPairingResult result;
    TSecretText deviceSecret;
    if (ParsePairRequest(SplitProtocolLine(ALine), serverId, request, result.Reason)) {
        result.Reason = FPairingSlot.TryPair(request, serverId, FPairingStore, deviceSecret);
    }
    result.Accepted = result.Reason.empty();
    result.DeviceName = request.DeviceName;

    const auto showResult = [&] {
        PostUnlessStopping([host = &FHost, result] { host->ShowPairingResult(result); });
    };
    if (result.Accepted) {
        AContext.MarkTrusted();
        const TSecretText authKey = HmacSha256Hex(deviceSecret, AuthKeyLabel);
        const std::string serverProof =
            HmacSha256Hex(authKey, CanonicalPairedMessage(serverId, request.DeviceId, request.Nonce));
        // The device is stored and the window consumed: the pairing happened even when the phone
        // has gone before it could read PAIRED, and the host hears of it either way.
        TExchangeStep step = WriteReply(AContext, PairedReply(serverId, serverProof));
        showResult();
        return step;
    }
    // The host logs a refused pairing: limited per peer like every other refusal. A connection
    // closed to make room is logged as such by the handler instead.
    TExchangeStep step = WriteReply(AContext, ErrorReply(pePairingRejected));
    if (step.Outcome != TExchangeOutcome::eoRefused) {
        FRefusalLog.Refused(AContext.PeerAddress(), showResult);
    }
    return step;
}

// ---- The secure session -------------------------------------------------------------------------
// One challenge-response exchange of a paired phone on its connection: HELLO, CHALLENGE, then one
// DATA (a scan to paste) or PING, then OK or a refusal. The request is read first (uLinkRequests);
// the store then advances and saves the sequence number before the payload is decrypted, so every
// accepted request is used up once; a scan is then delivered on the main thread and answered.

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

// ---- The scan's hand-over -----------------------------------------------------------------------
// The connection thread's half of a scan delivery: the scan crosses to the host's main thread as a
// value, and the thread waits for the outcome, which decides its reply. One scan at a time: a
// second phone's scan waits here until the first one's paste is done. Stopping releases the wait;
// the phone is then answered ACTION_FAILED.

bool TScannerLink::DeliverScan(const TScan& scan) {
    std::lock_guard<std::mutex> oneAtATime(FDeliveryLock);
    bool pasted = false;
    // ApplyPendingScan, the main thread's step: it does nothing once stopping has begun.
    RunPostedAndWait(
        FStopping, [this](std::function<void()> step) { FHost.PostToMainThread(std::move(step)); },
        [&] { pasted = FHost.ProcessReceivedScan(scan); });
    return pasted;
}

} // namespace qv
