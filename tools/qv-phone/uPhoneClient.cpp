/*
 * Speaks the phone's half of a line-based, HMAC-proved protocol: one pairing exchange, and a
 * two-step exchange for scans and pings. A scan or ping first sends HELLO and verifies the
 * CHALLENGE, then takes a sequence number, then sends a request whose proof covers both, and
 * accepts only an OK proved over the same two values. Nothing is kept between calls: the caller
 * owns the transport, the phone state and the source of sequence numbers, and the authentication
 * key is derived anew each time. Failures come back as outcomes whose codes separate bad input,
 * network trouble, refusal, malformed replies and failed proofs.
 */
#include "uPhoneClient.h"

#include "uProtocolGrammar.h"
#include "uQVCrypto.h"
#include "uText.h"

namespace qv {
namespace {

constexpr std::size_t kShownReplyLength = 120;
// Counted in bytes, while the generated text is hex with two digits a byte: 8 here gives 16
// digits, and the 16 and 12 below give 32 and 24.
constexpr int kDeviceIdRandomBytes = 8;
constexpr int kPairingNonceBytes = 16;
constexpr int kPayloadNonceBytes = 12;

// A reply as it may appear in a message: control characters masked, long ones cut.
std::string Shown(std::string_view reply) {
    std::string out;
    // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would otherwise be
    // negative, compare below 0x20 and be masked. The limit counts bytes, so a reply of 121 shows
    // its first 120 followed by "...".
    for (char c : reply.substr(0, kShownReplyLength))
        out.push_back(static_cast<unsigned char>(c) < 0x20 || c == 0x7f ? '?' : c);
    if (reply.size() > kShownReplyLength)
        out += "...";
    return "\"" + out + "\"";
}

// Received hex is compared lower-cased on both sides, in constant time.
bool ProofMatches(std::string_view expected, std::string_view received) {
    // The form is checked first, so a proof of the wrong length or with other characters is
    // refused before any comparison.
    return IsHexField(received, kProofHexLength) &&
           ConstantTimeEquals(AsciiLowerCase(expected), AsciiLowerCase(received));
}

TPhoneOutcome NetworkFailure(const std::string& error) {
    return TPhoneOutcome::Failure(pxNetwork, error);
}

// An ERROR reply to `request`, mapped to its exit code. ACTION_FAILED is an answer only to DATA.
TPhoneOutcome ErrorReplyOutcome(const TProtocolFields& fields, std::string_view request,
                                std::string_view reply, bool actionFailedExpected) {
    // With a different number of fields the code stays empty instead of reading fields[2], and the
    // reply ends as pxBadReply below. So does a known code in the wrong place, such as
    // PAIRING_REJECTED in answer to HELLO.
    const std::string code = fields.size() == kErrorFieldCount ? fields[2] : std::string();
    if (code == ProtocolErrorCode(peUnauthorized))
        return TPhoneOutcome::Failure(
            pxRefused, "the server refused the " + std::string(request) +
                           " request (QV3|ERROR|UNAUTHORIZED); the server's log names the reason");
    if (code == ProtocolErrorCode(pePairingRejected) && request == kMessagePair)
        return TPhoneOutcome::Failure(
            pxRefused, "the server rejected the pairing (QV3|ERROR|PAIRING_REJECTED): the pairing window is "
                       "closed or expired, or the payload belongs to another window");
    if (code == ProtocolErrorCode(peActionFailed) && actionFailedExpected)
        return TPhoneOutcome::Failure(
            pxActionFailed, "the server accepted the scan but could not paste it (QV3|ERROR|ACTION_FAILED)");
    return TPhoneOutcome::Failure(pxBadReply,
                                  "unexpected reply to " + std::string(request) + ": " + Shown(reply));
}

// On a failed read `fields` is left as it was, so callers must test the outcome before looking at
// it.
TPhoneOutcome ReadReply(TLineTransport& transport, std::string& reply, TProtocolFields& fields) {
    std::string error;
    if (!transport.ReadLine(reply, error))
        return NetworkFailure(error);
    fields = SplitProtocolLine(reply);
    return TPhoneOutcome::Success();
}

// Sends one request line and reads the reply that answers it.
TPhoneOutcome Exchange(TLineTransport& transport, const std::string& request, std::string& reply,
                       TProtocolFields& fields) {
    std::string error;
    if (!transport.WriteLine(request, error))
        return NetworkFailure(error);
    // A failure here comes after the request was written, so the phone can't tell whether the
    // server acted on it. For DATA the text may already have been pasted, and sending it again
    // under a new number could paste it twice.
    return ReadReply(transport, reply, fields);
}

// HELLO and its verified CHALLENGE; `challenge` is the server's challenge as received.
TPhoneOutcome Hello(TLineTransport& transport, const TPhoneState& state, const std::string& authKey,
                    std::string& challenge) {
    std::string reply;
    TProtocolFields fields;
    if (TPhoneOutcome read = Exchange(transport, HelloRequest(state.ServerId, state.DeviceId), reply, fields);
        !read.Ok())
        return read;
    // ERROR is handled before the shape check, which would otherwise report a plain refusal as an
    // unexpected reply. No proof is checked on an ERROR, and it can only end the exchange as a
    // failure.
    if (HasMessageHeader(fields, kMessageError))
        return ErrorReplyOutcome(fields, kMessageHello, reply, false);
    // The field count has to be tested before fields[3] and, further down, fields[4] are read; the
    // short-circuit keeps a truncated line from being indexed past its end.
    if (!HasMessageHeader(fields, kMessageChallenge) || fields.size() != kChallengeFieldCount ||
        !IsHexField(fields[3], kChallengeHexLength))
        return TPhoneOutcome::Failure(pxBadReply, "unexpected reply to HELLO: " + Shown(reply));
    if (fields[2] != state.ServerId)
        return TPhoneOutcome::Failure(pxBadProof, "the CHALLENGE comes from another server (server id " +
                                                      Shown(fields[2]) + ")");
    // Computed from the ids in the phone's own state, with only the challenge taken from the
    // reply, so the proof must fit this server and this device.
    const std::string expected =
        HmacSha256Hex(authKey, CanonicalChallengeMessage(state.ServerId, state.DeviceId, fields[3]));
    if (!ProofMatches(expected, fields[4]))
        return TPhoneOutcome::Failure(pxBadProof,
                                      "the CHALLENGE proof does not verify: the reply does not come "
                                      "from the server this phone paired with");
    // Handed out only after the proof holds, and with its letter case unchanged, because the same
    // text goes into the next request and into the proofs of that request and its OK.
    challenge = fields[3];
    return TPhoneOutcome::Success();
}

// Sends the request built for the sequence number and verifies the OK that must answer it.
TPhoneOutcome FinishExchange(TLineTransport& transport, const TPhoneState& state, const std::string& authKey,
                             const std::string& challenge, std::string_view requestName,
                             const std::string& request, const std::string& sequenceText) {
    std::string reply;
    TProtocolFields fields;
    if (TPhoneOutcome read = Exchange(transport, request, reply, fields); !read.Ok())
        return read;
    if (HasMessageHeader(fields, kMessageError))
        return ErrorReplyOutcome(fields, requestName, reply, requestName == kMessageData);
    // Besides the header, the count guards the reads of fields[2] and fields[3].
    if (!HasMessageHeader(fields, kMessageOk) || fields.size() != kOkFieldCount)
        return TPhoneOutcome::Failure(pxBadReply, "unexpected reply to " + std::string(requestName) + ": " +
                                                      Shown(reply));
    // Compared as text, so the server must echo the number exactly as sent: "07" does not answer
    // "7".
    if (fields[2] != sequenceText)
        return TPhoneOutcome::Failure(pxBadProof, "the OK reply is for sequence " + Shown(fields[2]) +
                                                      ", not for the " + sequenceText + " sent");
    // Including the challenge ties the OK to this exchange; one recorded from an earlier exchange
    // was computed over another challenge and does not match.
    const std::string expected =
        HmacSha256Hex(authKey, CanonicalOkMessage(state.ServerId, state.DeviceId, sequenceText, challenge));
    if (!ProofMatches(expected, fields[3]))
        return TPhoneOutcome::Failure(pxBadProof,
                                      "the OK proof does not verify: the reply does not come from "
                                      "the server this phone paired with");
    return TPhoneOutcome::Success();
}

// The opening of a DATA or PING: HELLO and its CHALLENGE, then the request's sequence number,
// taken only once the server has answered, so that a refused HELLO uses none up.
TPhoneOutcome OpenSecureExchange(TLineTransport& transport, const TPhoneState& state,
                                 const TSequenceSource& nextSequence, std::string& authKey,
                                 std::string& challenge, std::int64_t& sequence) {
    sequence = 0;
    authKey = DeriveAuthKeyHex(state.SecretHex);
    if (TPhoneOutcome hello = Hello(transport, state, authKey, challenge); !hello.Ok())
        return hello;
    std::string error;
    if (!nextSequence(sequence, error)) {
        // The source may have written a number before it failed. Resetting it keeps the rule that
        // 0 means no number was taken; after success the number stays set even if the request
        // later fails.
        sequence = 0;
        return TPhoneOutcome::Failure(pxState, error);
    }
    return TPhoneOutcome::Success();
}

} // namespace

// Prefix and digits make 9 + 16 = 25 characters from the permitted set, well inside the 8 to 128
// that CheckDeviceId asks for.
std::string NewDeviceId() {
    return "qv-phone-" + SecureRandomHex(kDeviceIdRandomBytes);
}

bool CheckDeviceId(std::string_view deviceId, std::string& error) {
    if (IsIdentifierField(deviceId))
        return true;
    error = "the device id must be 8 to 128 characters of A-Z, a-z, 0-9, \"-\" and \"_\"";
    return false;
}

bool CheckDeviceName(std::string_view name, std::string& error) {
    // Encoded the same way as in PairWithServer, so the length tested is that of the field really
    // sent, not of the raw name.
    const std::string field = Base64UrlEncode(TBytes(name.begin(), name.end()));
    if (IsValidDeviceName(name) && field.size() <= kMaxDeviceNameFieldLength)
        return true;
    error = "the device name must be UTF-8 text of at most 80 UTF-16 code units, not blank, without control "
            "characters";
    return false;
}

bool CheckScanText(std::string_view text, std::string& error) {
    if (!IsValidUtf8(text)) {
        error = "the text to scan must be UTF-8";
        return false;
    }
    // Both limits are needed because they count different things. 2049 characters of three UTF-8
    // bytes each are only 2049 code units, yet 6147 bytes, which the next check refuses; 2048 of
    // them make exactly 6144 and pass.
    if (Utf16Length(text) > kMaxScanTextLength) {
        error =
            "the text to scan must have at most " + std::to_string(kMaxScanTextLength) + " UTF-16 code units";
        return false;
    }
    if (text.size() > kMaxScanTextBytes) {
        error = "the text to scan must have at most " + std::to_string(kMaxScanTextBytes) +
                " bytes of UTF-8 (the server reads at most 8192 characters of ciphertext)";
        return false;
    }
    return true;
}

bool CheckSubmitAction(std::string_view action, std::string& canonical, std::string& error) {
    if (!IsSubmitAction(action)) {
        error = "the action must be NONE, ENTER or TAB";
        return false;
    }
    // Written only on success: "enter" becomes "ENTER", while a refused action leaves `canonical`
    // untouched.
    canonical = AsciiUpperCase(action);
    return true;
}

TPhoneOutcome PairWithServer(TLineTransport& transport, const TPairingPayload& payload,
                             std::string_view deviceId, std::string_view deviceName, TPhoneState& paired) {
    // Cleared first, so every failure below leaves an empty state and not one from an earlier
    // pairing.
    paired = {};
    std::string error;
    if (!CheckDeviceId(deviceId, error) || !CheckDeviceName(deviceName, error))
        return TPhoneOutcome::Failure(pxUsage, error);

    const std::string nameField = Base64UrlEncode(TBytes(deviceName.begin(), deviceName.end()));
    const std::string nonce = SecureRandomHex(kPairingNonceBytes);
    // The pairing secret keys both directions: the proof sent with PAIR and the one expected in
    // PAIRED.
    const std::string authKey = DeriveAuthKeyHex(payload.PairingSecret);
    const std::string proof = HmacSha256Hex(
        authKey, CanonicalPairMessage(payload.ServerId, payload.PairingId, deviceId, nameField, nonce));
    std::string reply;
    TProtocolFields fields;
    if (TPhoneOutcome read = Exchange(
            transport, PairRequest(payload.ServerId, payload.PairingId, deviceId, nameField, nonce, proof),
            reply, fields);
        !read.Ok())
        return read;
    if (HasMessageHeader(fields, kMessageError))
        return ErrorReplyOutcome(fields, kMessagePair, reply, false);
    if (!HasMessageHeader(fields, kMessagePaired) || fields.size() != kPairedFieldCount)
        return TPhoneOutcome::Failure(pxBadReply, "unexpected reply to PAIR: " + Shown(reply));
    if (fields[2] != payload.ServerId)
        return TPhoneOutcome::Failure(pxBadProof, "the PAIRED reply comes from another server (server id " +
                                                      Shown(fields[2]) + ")");
    // The nonce made for this request is part of the expected proof, so a PAIRED reply to an
    // earlier request does not verify.
    const std::string expected =
        HmacSha256Hex(authKey, CanonicalPairedMessage(payload.ServerId, deviceId, nonce));
    if (!ProofMatches(expected, fields[3]))
        return TPhoneOutcome::Failure(pxBadProof, "the PAIRED proof does not verify: the reply does not come "
                                                  "from the server that showed the pairing code");

    // Filled in only now that the reply is proved. The server's part comes from the scanned
    // payload, not from the reply.
    paired.ServerId = payload.ServerId;
    paired.Host = payload.Address;
    paired.Port = payload.Port;
    paired.DeviceId = deviceId;
    paired.DeviceName = deviceName;
    paired.SecretHex = AsciiLowerCase(payload.PairingSecret);
    paired.LastSequence = 0;
    return TPhoneOutcome::Success();
}

TPhoneOutcome SendScan(TLineTransport& transport, const TPhoneState& state, std::string_view text,
                       std::string_view submitAction, const TSequenceSource& nextSequence,
                       std::int64_t& sequence) {
    // Set here as well as in OpenSecureExchange, because a text or action refused below returns
    // before that call.
    sequence = 0;
    std::string error;
    std::string action;
    if (!CheckScanText(text, error) || !CheckSubmitAction(submitAction, action, error))
        return TPhoneOutcome::Failure(pxUsage, error);

    std::string authKey;
    std::string challenge;
    if (TPhoneOutcome opened =
            OpenSecureExchange(transport, state, nextSequence, authKey, challenge, sequence);
        !opened.Ok())
        return opened;

    // One text form serves the proof, the request and the comparison with the OK, so the three
    // can't differ in formatting.
    const std::string sequenceText = std::to_string(sequence);
    const std::string nonce = SecureRandomHex(kPayloadNonceBytes);
    // Encryption takes the device secret itself, while proofs use the key derived from it. It must
    // precede the proof, which covers the nonce and ciphertext along with the action, sequence
    // number and challenge; the action has to be the canonical form in both proof and request.
    const std::string ciphertext = EncryptPayload(state.SecretHex, nonce, text);
    const std::string proof =
        HmacSha256Hex(authKey, CanonicalDataMessage(state.ServerId, state.DeviceId, sequenceText, action,
                                                    nonce, ciphertext, challenge));
    const std::string request = DataRequest(state.ServerId, state.DeviceId, sequenceText, action, nonce,
                                            ciphertext, challenge, proof);
    return FinishExchange(transport, state, authKey, challenge, kMessageData, request, sequenceText);
}

TPhoneOutcome SendPing(TLineTransport& transport, const TPhoneState& state,
                       const TSequenceSource& nextSequence, std::int64_t& sequence) {
    // `sequence` needs no reset here: nothing can return before OpenSecureExchange, which sets it
    // to 0 first.
    std::string authKey;
    std::string challenge;
    if (TPhoneOutcome opened =
            OpenSecureExchange(transport, state, nextSequence, authKey, challenge, sequence);
        !opened.Ok())
        return opened;

    const std::string sequenceText = std::to_string(sequence);
    const std::string proof =
        HmacSha256Hex(authKey, CanonicalPingMessage(state.ServerId, state.DeviceId, sequenceText, challenge));
    const std::string request = PingRequest(state.ServerId, state.DeviceId, sequenceText, challenge, proof);
    // The request name also selects how errors are read: with PING, an ACTION_FAILED reply counts
    // as unexpected and gives pxBadReply.
    return FinishExchange(transport, state, authKey, challenge, kMessagePing, request, sequenceText);
}

} // namespace qv
