#include "uProtocolGrammar.h"

#include <initializer_list>
#include <limits>

#include "uText.h"

namespace qv {
namespace {

constexpr char kFieldSeparator = '|';
constexpr char kCanonicalSeparator = '\n';

std::string Join(char separator, std::initializer_list<std::string_view> parts) {
    std::size_t size = parts.size();
    for (std::string_view part : parts)
        size += part.size();
    std::string out;
    out.reserve(size);
    bool first = true;
    for (std::string_view part : parts) {
        if (!first)
            out.push_back(separator);
        out.append(part);
        first = false;
    }
    return out;
}

bool IsHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool IsIdentifierCharacter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

} // namespace

std::string_view ProtocolErrorCode(TProtocolError error) {
    switch (error) {
    case pePairingRejected:
        return "PAIRING_REJECTED";
    case peActionFailed:
        return "ACTION_FAILED";
    case peUnauthorized:
        break;
    }
    return "UNAUTHORIZED";
}

TProtocolFields SplitProtocolLine(std::string_view line) {
    TProtocolFields fields;
    if (line.empty())
        return fields;
    const std::string text = DecodeUtf8Lenient(line);
    std::string_view rest = text;
    for (;;) {
        const std::size_t bar = rest.find(kFieldSeparator);
        if (bar == std::string_view::npos) {
            fields.emplace_back(rest);
            return fields;
        }
        fields.emplace_back(rest.substr(0, bar));
        rest.remove_prefix(bar + 1);
    }
}

bool HasMessageHeader(const TProtocolFields& fields, std::string_view name) {
    return fields.size() >= 2 && fields[0] == kProtocolTag && fields[1] == name;
}

bool IsHexField(std::string_view value, std::size_t length) {
    if (value.size() != length)
        return false;
    for (char c : value)
        if (!IsHexDigit(c))
            return false;
    return true;
}

bool IsIdentifierField(std::string_view value) {
    if (value.size() < kMinIdentifierLength || value.size() > kMaxIdentifierLength)
        return false;
    for (char c : value)
        if (!IsIdentifierCharacter(c))
            return false;
    return true;
}

bool IsValidDeviceName(std::string_view name) {
    if (!IsValidUtf8(name))
        return false;
    if (Trim(name).empty())
        return false;
    if (!IsWithinUtf16Length(name, kMaxDeviceNameLength))
        return false;
    // Every byte of a multi-byte UTF-8 sequence is >= 0x80, so the code units below U+0020 and
    // U+007F are exactly these single bytes.
    for (char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F)
            return false;
    }
    return true;
}

bool IsSubmitAction(std::string_view value) {
    return AsciiEqualsIgnoreCase(value, "NONE") || AsciiEqualsIgnoreCase(value, "ENTER") ||
           AsciiEqualsIgnoreCase(value, "TAB");
}

TLocalizedText SubmitActionLabel(std::string_view action) {
    if (AsciiEqualsIgnoreCase(action, "NONE"))
        return ltActionPasteOnly;
    if (AsciiEqualsIgnoreCase(action, "TAB"))
        return ltActionPasteTab;
    return ltActionPasteEnter;
}

bool TryParseSequence(std::string_view text, std::int64_t& value) {
    return ParseDecimal(text, 1, std::numeric_limits<std::int64_t>::max(), value);
}

bool IsWithinUtf16Length(std::string_view value, std::size_t maxUnits) {
    // A byte never yields more than one code unit, and every unit takes at most three bytes (a
    // 3-byte character, or an ill-formed subpart of up to three bytes; a 4-byte character gives two
    // units): decoding is needed only when the byte count alone cannot decide.
    if (value.size() <= maxUnits)
        return true;
    if (maxUnits <= std::numeric_limits<std::size_t>::max() / 3 && value.size() > 3 * maxUnits)
        return false;
    return Utf16Length(value) <= maxUnits;
}

std::string CanonicalPairMessage(std::string_view serverId, std::string_view pairingId,
                                 std::string_view deviceId, std::string_view deviceNameField,
                                 std::string_view pairingNonce) {
    return Join(kCanonicalSeparator,
                {kProtocolTag, kMessagePair, serverId, pairingId, deviceId, deviceNameField, pairingNonce});
}

std::string CanonicalPairedMessage(std::string_view serverId, std::string_view deviceId,
                                   std::string_view pairingNonce) {
    return Join(kCanonicalSeparator, {kProtocolTag, kMessagePaired, serverId, deviceId, pairingNonce});
}

std::string CanonicalChallengeMessage(std::string_view serverId, std::string_view deviceId,
                                      std::string_view challenge) {
    return Join(kCanonicalSeparator, {kProtocolTag, kMessageChallenge, serverId, deviceId, challenge});
}

std::string CanonicalDataMessage(std::string_view serverId, std::string_view deviceId,
                                 std::string_view sequence, std::string_view submitAction,
                                 std::string_view payloadNonce, std::string_view ciphertext,
                                 std::string_view challengeEcho) {
    return Join(kCanonicalSeparator, {kProtocolTag, kMessageData, serverId, deviceId, sequence, submitAction,
                                      payloadNonce, ciphertext, challengeEcho});
}

std::string CanonicalPingMessage(std::string_view serverId, std::string_view deviceId,
                                 std::string_view sequence, std::string_view challengeEcho) {
    return Join(kCanonicalSeparator,
                {kProtocolTag, kMessagePing, serverId, deviceId, sequence, challengeEcho});
}

std::string CanonicalOkMessage(std::string_view serverId, std::string_view deviceId,
                               std::string_view sequence, std::string_view challenge) {
    return Join(kCanonicalSeparator, {kProtocolTag, kMessageOk, serverId, deviceId, sequence, challenge});
}

std::string PairedReply(std::string_view serverId, std::string_view proof) {
    return Join(kFieldSeparator, {kProtocolTag, kMessagePaired, serverId, proof});
}

std::string ChallengeReply(std::string_view serverId, std::string_view challenge, std::string_view proof) {
    return Join(kFieldSeparator, {kProtocolTag, kMessageChallenge, serverId, challenge, proof});
}

std::string OkReply(std::string_view sequence, std::string_view proof) {
    return Join(kFieldSeparator, {kProtocolTag, kMessageOk, sequence, proof});
}

std::string ErrorReply(TProtocolError error) {
    return Join(kFieldSeparator, {kProtocolTag, kMessageError, ProtocolErrorCode(error)});
}

std::string HereReply(std::string_view serverId, int port) {
    const std::string portText = std::to_string(port);
    return Join(kFieldSeparator, {kProtocolTag, kMessageHere, serverId, portText});
}

std::string PairRequest(std::string_view serverId, std::string_view pairingId, std::string_view deviceId,
                        std::string_view deviceNameField, std::string_view pairingNonce,
                        std::string_view proof) {
    return Join(kFieldSeparator, {kProtocolTag, kMessagePair, serverId, pairingId, deviceId, deviceNameField,
                                  pairingNonce, proof});
}

std::string HelloRequest(std::string_view serverId, std::string_view deviceId) {
    return Join(kFieldSeparator, {kProtocolTag, kMessageHello, serverId, deviceId});
}

std::string DataRequest(std::string_view serverId, std::string_view deviceId, std::string_view sequence,
                        std::string_view submitAction, std::string_view payloadNonce,
                        std::string_view ciphertext, std::string_view challengeEcho, std::string_view proof) {
    return Join(kFieldSeparator, {kProtocolTag, kMessageData, serverId, deviceId, sequence, submitAction,
                                  payloadNonce, ciphertext, challengeEcho, proof});
}

std::string PingRequest(std::string_view serverId, std::string_view deviceId, std::string_view sequence,
                        std::string_view challengeEcho, std::string_view proof) {
    return Join(kFieldSeparator,
                {kProtocolTag, kMessagePing, serverId, deviceId, sequence, challengeEcho, proof});
}

std::string DiscoverRequest(std::string_view serverId) {
    return Join(kFieldSeparator, {kProtocolTag, kMessageDiscover, serverId});
}

} // namespace qv
