#include "uPairingPayload.h"

#include <arpa/inet.h>

#include <limits>

#include "uProtocolGrammar.h"
#include "uText.h"

namespace qv {
bool IsDottedIPv4(std::string_view text) {
    // inet_pton takes exactly four decimal parts, without octal or shortened forms.
    if (text.empty() || text.size() > 15)
        return false;
    const std::string copy(text);
    in_addr address{};
    return ::inet_pton(AF_INET, copy.c_str(), &address) == 1;
}

bool ParsePairingPayload(std::string_view text, TPairingPayload& payload, std::string& error) {
    payload = {};
    error.clear();
    const TProtocolFields fields = SplitProtocolLine(Trim(text));
    if (fields.empty() || fields[0] != kPairingPayloadTag) {
        error = "the pairing payload must begin with \"QV3PAIR|\"";
        return false;
    }
    if (fields.size() != kPairingPayloadFieldCount) {
        error = "the pairing payload must have 7 fields separated by \"|\", it has " +
                std::to_string(fields.size());
        return false;
    }
    if (!IsHexField(fields[1], kServerIdHexLength)) {
        error = "the server id in the pairing payload must be 32 hex digits";
        return false;
    }
    if (!IsDottedIPv4(fields[2])) {
        error = "the server address in the pairing payload must be a dotted IPv4 address";
        return false;
    }
    std::int64_t port = 0;
    if (!ParseDecimal(fields[3], 1, 65535, port)) {
        error = "the port in the pairing payload must be a decimal number from 1 to 65535";
        return false;
    }
    if (!IsHexField(fields[4], kPairingIdHexLength)) {
        error = "the pairing id in the pairing payload must be 32 hex digits";
        return false;
    }
    if (!IsHexField(fields[5], kPairingSecretHexLength)) {
        error = "the pairing secret in the pairing payload must be 64 hex digits";
        return false;
    }
    std::int64_t expiresAt = 0;
    if (!ParseDecimal(fields[6], 0, std::numeric_limits<std::int64_t>::max(), expiresAt)) {
        error = "the expiry in the pairing payload must be a Unix time in decimal digits";
        return false;
    }
    payload.ServerId = fields[1];
    payload.Address = fields[2];
    payload.Port = static_cast<int>(port);
    payload.PairingId = fields[4];
    payload.PairingSecret = fields[5];
    payload.ExpiresAt = expiresAt;
    return true;
}

} // namespace qv
