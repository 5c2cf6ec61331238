#include "uLinkRequests.h"

#include "uPayloadText.h"
#include "uQVCrypto.h"
#include "uText.h"

namespace qv {
namespace {

bool IsChallengeAnswer(const std::string& echo, std::string_view challenge, const std::string& proof) {
    return IsHexField(echo, kChallengeHexLength) && ConstantTimeEquals(AsciiLowerCase(echo), challenge) &&
           IsHexField(proof, kProofHexLength);
}

[[nodiscard]] bool Fail(std::string& reason, std::string_view text) {
    reason = text;
    return false;
}

} // namespace

bool ParsePairRequest(const TProtocolFields& fields, std::string_view serverId, TPairRequest& request,
                      std::string& reason) {
    if (fields.size() != kPairFieldCount) {
        return Fail(reason, "invalid pairing request");
    }
    if (fields[0] != kProtocolTag || fields[1] != kMessagePair || fields[2] != serverId) {
        return Fail(reason, "pairing server mismatch");
    }
    request.PairingId = fields[3];
    request.DeviceId = fields[4];
    request.NameField = fields[5];
    request.Nonce = fields[6];
    request.Proof = fields[7];
    if (!IsHexField(request.PairingId, kPairingIdHexLength) || !IsIdentifierField(request.DeviceId) ||
        !IsHexField(request.Nonce, kPairingNonceHexLength) || !IsHexField(request.Proof, kProofHexLength)) {
        return Fail(reason, "invalid pairing fields");
    }
    if (!IsWithinUtf16Length(request.NameField, kMaxDeviceNameFieldLength) ||
        !Base64UrlDecodeText(request.NameField, request.DeviceName) ||
        !IsValidDeviceName(request.DeviceName)) {
        return Fail(reason, "invalid device name");
    }
    reason.clear();
    return true;
}

bool ParseHelloRequest(const TProtocolFields& fields, std::string_view serverId, std::string& deviceId,
                       std::string& reason) {
    if (fields.size() != kHelloFieldCount || fields[0] != kProtocolTag || fields[1] != kMessageHello ||
        fields[2] != serverId || !IsIdentifierField(fields[3])) {
        return Fail(reason, "invalid secure handshake");
    }
    deviceId = fields[3];
    reason.clear();
    return true;
}

bool ParseSecureRequest(const TProtocolFields& fields, std::string_view serverId, std::string_view deviceId,
                        std::string_view challenge, TSecureRequest& request, std::string& reason) {
    const bool forThisExchange =
        fields.size() >= 4 && fields[0] == kProtocolTag && fields[2] == serverId && fields[3] == deviceId;
    const bool isData = forThisExchange && fields.size() == kDataFieldCount && fields[1] == kMessageData;
    const bool isPing = forThisExchange && fields.size() == kPingFieldCount && fields[1] == kMessagePing;
    if (!isData && !isPing) {
        return Fail(reason, "invalid secure request");
    }
    request.Kind = isData ? TSecureRequestKind::srData : TSecureRequestKind::srPing;
    request.SequenceField = fields[4];
    if (!TryParseSequence(request.SequenceField, request.Sequence)) {
        return Fail(reason, "invalid sequence");
    }
    if (isPing) {
        if (!IsChallengeAnswer(fields[5], challenge, fields[6])) {
            return Fail(reason, "invalid challenge or proof");
        }
        request.Proof = fields[6];
        request.CanonicalMessage = CanonicalPingMessage(serverId, deviceId, fields[4], fields[5]);
        reason.clear();
        return true;
    }
    request.Action = fields[5];
    request.PayloadNonce = fields[6];
    request.Ciphertext = fields[7];
    if (!IsSubmitAction(request.Action)) {
        return Fail(reason, "invalid action");
    }
    if (!IsHexField(request.PayloadNonce, kPayloadNonceHexLength) ||
        !IsWithinUtf16Length(request.Ciphertext, kMaxCiphertextFieldLength)) {
        return Fail(reason, "invalid encrypted payload");
    }
    if (!IsChallengeAnswer(fields[8], challenge, fields[9])) {
        return Fail(reason, "invalid challenge or proof");
    }
    request.Proof = fields[9];
    request.CanonicalMessage =
        CanonicalDataMessage(serverId, deviceId, fields[4], fields[5], fields[6], fields[7], fields[8]);
    reason.clear();
    return true;
}

} // namespace qv
