// The scanner link's requests read from their lines, before any secret or stored state is
// consulted: a PAIR request, the HELLO that opens a secure exchange, and the DATA or PING that
// answers its challenge. Pure functions: each gives the request, or the reason it is refused, in
// the order in which the checks run (the first failing check decides).
#pragma once

#include "uProtocolGrammar.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace qv {

struct TPairRequest {
    std::string PairingId;
    std::string DeviceId;
    std::string NameField; // base64url, as received
    std::string Nonce;
    std::string Proof;
    std::string DeviceName; // NameField decoded
};

// A PAIR line: 8 fields ("invalid pairing request"); "QV3", "PAIR" and this server's id, exactly
// ("pairing server mismatch"); pairing id of 32 hex digits, a device id, a nonce of 32 and a proof
// of 64 hex digits ("invalid pairing fields"); a name field of at most 256 characters that decodes
// to a valid device name ("invalid device name").
[[nodiscard]] bool ParsePairRequest(const TProtocolFields& fields, std::string_view serverId,
                                    TPairRequest& request, std::string& reason);

// A HELLO line: 4 fields, "QV3", "HELLO", this server's id exactly and a device id; the reason is
// "invalid secure handshake" otherwise.
[[nodiscard]] bool ParseHelloRequest(const TProtocolFields& fields, std::string_view serverId,
                                     std::string& deviceId, std::string& reason);

enum class TSecureRequestKind : unsigned char { srData, srPing };

// The DATA or PING of a secure exchange, with the canonical string its proof covers.
struct TSecureRequest {
    TSecureRequestKind Kind = TSecureRequestKind::srPing;
    std::int64_t Sequence = 0;
    std::string SequenceField; // as received; the OK reply repeats it
    std::string Action;        // DATA only, as received
    std::string PayloadNonce;  // DATA only
    std::string Ciphertext;    // DATA only
    std::string Proof;
    std::string CanonicalMessage;
};

// The line that answers a CHALLENGE: a DATA of 10 or a PING of 7 fields naming this server and the
// HELLO's device ("invalid secure request", also for the empty line of a time-out); then a sequence
// of 1 to 2^63 - 1 ("invalid sequence"); DATA: an action ("invalid action"), a payload nonce of 24
// hex digits and a ciphertext of at most 8192 characters ("invalid encrypted payload"); the echo of
// `challenge` (either case) and a proof of 64 hex digits ("invalid challenge or proof").
[[nodiscard]] bool ParseSecureRequest(const TProtocolFields& fields, std::string_view serverId,
                                      std::string_view deviceId, std::string_view challenge,
                                      TSecureRequest& request, std::string& reason);

} // namespace qv
