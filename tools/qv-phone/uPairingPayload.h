// The text a pairing QR code carries, as the phone reads it:
//   "QV3PAIR|" server id "|" IPv4 address "|" port "|" pairing id "|" pairing secret "|" expiry
// Seven fields, no terminator. The pairing secret becomes the phone's device secret once the server
// has accepted the PAIR request; it never travels over the network.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qv {

inline constexpr std::string_view kPairingPayloadTag = "QV3PAIR";
inline constexpr std::size_t kPairingPayloadFieldCount = 7;
inline constexpr std::size_t kPairingSecretHexLength = 64;

struct TPairingPayload {
    std::string ServerId;       // 32 hex digits, kept as written (the server compares it exactly)
    std::string Address;        // dotted IPv4
    int Port = 0;               // 1..65535
    std::string PairingId;      // 32 hex digits
    std::string PairingSecret;  // 64 hex digits
    std::int64_t ExpiresAt = 0; // Unix time, seconds
};

// White space around the text (a line break from a reader's output) is ignored. False with a
// sentence naming the faulty field otherwise.
[[nodiscard]] bool ParsePairingPayload(std::string_view text, TPairingPayload& payload, std::string& error);

// Dotted-decimal IPv4 address, four parts.
bool IsDottedIPv4(std::string_view text);

} // namespace qv
