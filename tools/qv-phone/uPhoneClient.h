// The phone's side of the scanner link over a line transport: pairing from a QR payload, and the
// challenge-response exchange that carries a scan (DATA) or a ping (PING). Every reply is verified
// before it is believed: PAIRED, CHALLENGE and OK carry proofs keyed from the device secret, so a
// reply from anyone who does not hold the secret is refused (pxBadProof), as is an OK for another
// sequence number than the one sent.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "uLineTransport.h"
#include "uPairingPayload.h"
#include "uPhoneOutcome.h"
#include "uPhoneState.h"

namespace qv {

inline constexpr std::string_view kDefaultDeviceName = "qv-phone";
// The server decodes at most this many bytes of ciphertext (8192 base64url characters).
inline constexpr std::size_t kMaxScanTextBytes = 6144;

// A new device id: "qv-phone-" and 16 random hex digits.
std::string NewDeviceId();

// Checks the phone makes before it connects, so that a request the server must refuse is not sent.
[[nodiscard]] bool CheckDeviceId(std::string_view deviceId, std::string& error);
[[nodiscard]] bool CheckDeviceName(std::string_view name, std::string& error);
// Well-formed UTF-8, at most 4096 UTF-16 code units, and at most 6144 bytes.
[[nodiscard]] bool CheckScanText(std::string_view text, std::string& error);
// "NONE", "ENTER" or "TAB" in any letter case; `canonical` gets the upper-case form.
[[nodiscard]] bool CheckSubmitAction(std::string_view action, std::string& canonical, std::string& error);

// Sends PAIR for the payload and verifies the PAIRED reply. On success `paired` is the state to keep:
// server id, the payload's address and port, device id and name, the pairing secret as the device
// secret, last sequence 0. The caller may replace the address before storing it.
TPhoneOutcome PairWithServer(TLineTransport& transport, const TPairingPayload& payload,
                             std::string_view deviceId, std::string_view deviceName, TPhoneState& paired);

// Gives the sequence number for the request about to be sent; it must already be stored, so that a
// request lost on the way still uses its number up. False with a sentence when it cannot be stored.
using TSequenceSource = std::function<bool(std::int64_t& sequence, std::string& error)>;

// HELLO, CHALLENGE (verified), then DATA with the encrypted text, then OK (verified). `sequence` is
// the number the DATA carried, 0 when none was taken (the exchange ended before it).
TPhoneOutcome SendScan(TLineTransport& transport, const TPhoneState& state, std::string_view text,
                       std::string_view submitAction, const TSequenceSource& nextSequence,
                       std::int64_t& sequence);

// As SendScan with PING instead of DATA.
TPhoneOutcome SendPing(TLineTransport& transport, const TPhoneState& state,
                       const TSequenceSource& nextSequence, std::int64_t& sequence);

} // namespace qv
