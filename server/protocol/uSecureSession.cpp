// One challenge-response exchange of a paired phone on its connection: HELLO, CHALLENGE, then one
// DATA (a scan to paste) or PING, then OK or a refusal. The sequence number is advanced and saved
// by the store before the payload is decrypted, so every accepted request is used up once.
#include "uConnectionIO.h"
#include "uMain.h"
#include "uPairingStore.h"
#include "uProtocolGrammar.h"
#include "uQVCrypto.h"
#include "uText.h"

namespace qv {
namespace {

void Refuse(TForm1& form, TLineConnection& connection, const std::string& peerIP, std::string_view reason) {
    WriteReply(connection, ErrorReply(peUnauthorized));
    form.LogFromWorker(UnauthorizedLogLine(peerIP, reason));
}

std::string OkReplyFor(const TPairedDevice& device, const std::string& serverId, const std::string& sequence,
                       const std::string& challenge) {
    const std::string authKey = HmacSha256Hex(device.SecretHex, AuthKeyLabel);
    const std::string proof =
        HmacSha256Hex(authKey, CanonicalOkMessage(serverId, device.DeviceId, sequence, challenge));
    return OkReply(sequence, proof);
}

bool IsChallengeAnswer(const std::string& echo, const std::string& challenge, const std::string& proof) {
    return IsHexField(echo, kChallengeHexLength) && ConstantTimeEquals(AsciiLowerCase(echo), challenge) &&
           IsHexField(proof, kProofHexLength);
}

} // namespace

void TForm1::HandleSecureSession(TLineConnection& AContext, const std::string& ALine,
                                 const std::string& APeerIP) {
    const std::string& serverId = FPairingStore->ServerId();
    const TProtocolFields hello = SplitProtocolLine(ALine);
    if (hello.size() != kHelloFieldCount || hello[0] != kProtocolTag || hello[1] != kMessageHello ||
        hello[2] != serverId || !IsIdentifierField(hello[3])) {
        Refuse(*this, AContext, APeerIP, "invalid secure handshake");
        return;
    }
    const std::string deviceId = hello[3];
    TPairedDevice device;
    if (!FPairingStore->TryGetDevice(deviceId, device)) {
        Refuse(*this, AContext, APeerIP, "unknown device");
        return;
    }

    const std::string challenge = SecureRandomHex(16);
    {
        const std::string authKey = HmacSha256Hex(device.SecretHex, AuthKeyLabel);
        const std::string proof =
            HmacSha256Hex(authKey, CanonicalChallengeMessage(serverId, deviceId, challenge));
        WriteReply(AContext, ChallengeReply(serverId, challenge, proof));
    }

    const TProtocolFields request = SplitProtocolLine(ReadRequestLine(AContext));
    std::string reason = "invalid secure request";
    bool accepted = false;
    bool isData = false;
    std::string scanText;
    std::int64_t sequence = 0;

    const bool forThisExchange =
        request.size() >= 4 && request[0] == kProtocolTag && request[2] == serverId && request[3] == deviceId;
    if (forThisExchange && request.size() == kDataFieldCount && request[1] == kMessageData) {
        isData = true;
        if (!TryParseSequence(request[4], sequence)) {
            reason = "invalid sequence";
        } else if (!IsSubmitAction(request[5])) {
            reason = "invalid action";
        } else if (!IsHexField(request[6], kPayloadNonceHexLength) ||
                   !IsWithinUtf16Length(request[7], kMaxCiphertextFieldLength)) {
            reason = "invalid encrypted payload";
        } else if (!IsChallengeAnswer(request[8], challenge, request[9])) {
            reason = "invalid challenge or proof";
        } else {
            accepted = FPairingStore->AuthenticateAndAdvance(
                deviceId, sequence,
                CanonicalDataMessage(serverId, deviceId, request[4], request[5], request[6], request[7],
                                     request[8]),
                request[9], device, reason);
            if (accepted && (!DecryptPayload(device.SecretHex, request[6], request[7], scanText) ||
                             !IsWithinUtf16Length(scanText, kMaxScanTextLength))) {
                accepted = false;
                reason = "invalid encrypted payload";
            }
        }
    } else if (forThisExchange && request.size() == kPingFieldCount && request[1] == kMessagePing) {
        if (!TryParseSequence(request[4], sequence)) {
            reason = "invalid sequence";
        } else if (!IsChallengeAnswer(request[5], challenge, request[6])) {
            reason = "invalid challenge or proof";
        } else {
            accepted = FPairingStore->AuthenticateAndAdvance(
                deviceId, sequence, CanonicalPingMessage(serverId, deviceId, request[4], request[5]),
                request[6], device, reason);
        }
    }

    if (!accepted) {
        Refuse(*this, AContext, APeerIP, reason);
        return;
    }
    const std::string& sequenceField = request[4];
    if (!isData) {
        WriteReply(AContext, OkReplyFor(device, serverId, sequenceField, challenge));
        return;
    }

    std::lock_guard<std::mutex> formLock(FFormLock);
    FPendingReceivedMessage = scanText;
    FPendingSubmitAction = request[5];
    FPendingDeviceName = device.DeviceName;
    FPendingClientIP = APeerIP;
    FPendingProcessSucceeded = false;
    struct TClearSlots {
        TForm1& Form;
        ~TClearSlots() {
            Form.FPendingReceivedMessage.clear();
            Form.FPendingSubmitAction.clear();
            Form.FPendingDeviceName.clear();
            Form.FPendingClientIP.clear();
            Form.FPendingProcessSucceeded = false;
        }
    } clearSlots{*this};
    RunOnMainThreadAndWait([this] { ApplyPendingScan(); });
    if (FPendingProcessSucceeded) {
        WriteReply(AContext, OkReplyFor(device, serverId, sequenceField, challenge));
    } else {
        WriteReply(AContext, ErrorReply(peActionFailed));
    }
}

} // namespace qv
