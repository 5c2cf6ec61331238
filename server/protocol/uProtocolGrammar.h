// The scanner link's line grammar: splitting a line into fields, the field validators, the
// canonical MAC strings the proofs are computed over, and the builders of every line the server
// (and, for tests and the phone simulator, the phone) sends. Pure functions, no state, reentrant.
//
// Text is UTF-8 in std::string. Bytes that are not well-formed UTF-8 are read as U+FFFD, one per
// maximal ill-formed subsequence (qv::DecodeUtf8Lenient): a request line is text, and a stray byte
// must neither survive into a log line nor be counted as anything but one character. Lengths are
// counted in UTF-16 code units of that decoded text (qv::Utf16Length), as the phone counts them;
// for the ASCII fields this equals characters and bytes.
//
// Wire form: fields joined by "|", no quoting, no escaping. The phone ends a line with LF (a CR
// before it is dropped by the line reader), the server with CR LF (kLineTerminator, appended by the
// writer, not by the builders below). UDP datagrams carry no terminator.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "uLocalization.h"

namespace qv {

// ---- Tags, message names, error codes --------------------------------------------------------

inline constexpr std::string_view kProtocolTag = "QV3";

inline constexpr std::string_view kMessagePair = "PAIR";
inline constexpr std::string_view kMessageHello = "HELLO";
inline constexpr std::string_view kMessageData = "DATA";
inline constexpr std::string_view kMessagePing = "PING";
inline constexpr std::string_view kMessageDiscover = "DISCOVER";
inline constexpr std::string_view kMessagePaired = "PAIRED";
inline constexpr std::string_view kMessageChallenge = "CHALLENGE";
inline constexpr std::string_view kMessageOk = "OK";
inline constexpr std::string_view kMessageError = "ERROR";
inline constexpr std::string_view kMessageHere = "HERE";

// Field counts of each message, tag and name included.
inline constexpr std::size_t kPairFieldCount = 8;
inline constexpr std::size_t kPairedFieldCount = 4;
inline constexpr std::size_t kHelloFieldCount = 4;
inline constexpr std::size_t kChallengeFieldCount = 5;
inline constexpr std::size_t kDataFieldCount = 10;
inline constexpr std::size_t kPingFieldCount = 7;
inline constexpr std::size_t kOkFieldCount = 4;
inline constexpr std::size_t kErrorFieldCount = 3;
inline constexpr std::size_t kDiscoverFieldCount = 3;
inline constexpr std::size_t kHereFieldCount = 4;

// The error codes of an ERROR reply.
enum TProtocolError : unsigned char { peUnauthorized, pePairingRejected, peActionFailed };

// "UNAUTHORIZED", "PAIRING_REJECTED", "ACTION_FAILED" ("UNAUTHORIZED" for a value outside the
// enumeration: refusing is the safe reading of an unknown code).
std::string_view ProtocolErrorCode(TProtocolError error);

// ---- Limits -----------------------------------------------------------------------------------

// The length of a request line is bounded by the line reader (kMaxLineLength, uLineReader.h).
// A request line must be complete this long after the read began; a silent peer holds its
// connection thread no longer.
inline constexpr int kLineTimeoutMs = 5000;
inline constexpr std::string_view kLineTerminator = "\r\n";

// Hex field lengths in characters.
inline constexpr std::size_t kServerIdHexLength = 32;
inline constexpr std::size_t kPairingIdHexLength = 32;
inline constexpr std::size_t kPairingNonceHexLength = 32;
inline constexpr std::size_t kChallengeHexLength = 32;
inline constexpr std::size_t kPayloadNonceHexLength = 24;
inline constexpr std::size_t kProofHexLength = 64;

// Device id: 8..128 characters of A-Z, a-z, 0-9, "-", "_".
inline constexpr std::size_t kMinIdentifierLength = 8;
inline constexpr std::size_t kMaxIdentifierLength = 128;

// The base64url device name field, before decoding; bounds the work of decoding a name.
inline constexpr std::size_t kMaxDeviceNameFieldLength = 256;
// The decoded device name, untrimmed.
inline constexpr std::size_t kMaxDeviceNameLength = 80;
// The base64url ciphertext field, before decoding; bounds the work of decrypting a scan.
inline constexpr std::size_t kMaxCiphertextFieldLength = 8192;
// The decrypted scan text; a longer one is refused after authentication.
inline constexpr std::size_t kMaxScanTextLength = 4096;
// A DISCOVER datagram longer than this (after decoding) is dropped unread.
inline constexpr std::size_t kMaxDiscoverLength = 512;

// ---- Splitting ----------------------------------------------------------------------------------

using TProtocolFields = std::vector<std::string>;

// An empty line gives no fields. Otherwise the line is cut at every "|": k bars give exactly k + 1
// fields, empty ones included, at the start, in the middle and at the end. The fields are
// well-formed UTF-8: the line is decoded leniently first (see above). A "|" byte is never part of
// an ill-formed subsequence, so the cuts are the same as in the raw bytes.
TProtocolFields SplitProtocolLine(std::string_view line);

// True when there are at least two fields, the first exactly "QV3" and the second exactly `name`
// (case-sensitive). Decides which handler a request goes to; the handler checks the field count.
bool HasMessageHeader(const TProtocolFields& fields, std::string_view name);

// ---- Validators ---------------------------------------------------------------------------------

// Exactly `length` characters, each one of 0-9, A-F, a-f.
bool IsHexField(std::string_view value, std::size_t length);

// 8 to 128 characters, each one of A-Z, a-z, 0-9, "-", "_".
bool IsIdentifierField(std::string_view value);

// A decoded device name (UTF-8): well-formed UTF-8; not empty once characters <= U+0020 are trimmed
// from both ends; at most 80 UTF-16 code units untrimmed; no code unit below U+0020 or equal to
// U+007F. The name is kept untrimmed by its callers. Ill-formed UTF-8 is refused rather than read
// leniently: a name is stored and shown, and a decoded name is always text.
bool IsValidDeviceName(std::string_view name);

// "NONE", "ENTER" or "TAB", ignoring the case of ASCII letters only; everything else must match
// exactly (no trimming).
bool IsSubmitAction(std::string_view value);

// The display label of a submit action, compared like IsSubmitAction: "NONE" gives
// ltActionPasteOnly, "TAB" ltActionPasteTab, anything else ltActionPasteEnter.
TLocalizedText SubmitActionLabel(std::string_view action);

// A sequence field: one or more ASCII digits (leading zeros allowed) whose value is 1 to
// 9223372036854775807. No sign, no spaces, no other notation: phones send plain decimal digits, and
// the field is repeated and MACed as received. False (value 0) otherwise, overflow included.
bool TryParseSequence(std::string_view text, std::int64_t& value);

// Utf16Length(value) <= maxUnits, without decoding more of `value` than needed to decide.
bool IsWithinUtf16Length(std::string_view value, std::size_t maxUnits);

// ---- Canonical MAC strings ----------------------------------------------------------------------
// Prefix "QV3" LF <name> LF, then the fields joined by single LFs, no LF at the end. Fields go in
// exactly as they travel (no case folding, no decoding), except where a name says the server's own
// value is used. The proofs are HMAC-SHA-256 over the UTF-8 bytes of these strings.

std::string CanonicalPairMessage(std::string_view serverId, std::string_view pairingId,
                                 std::string_view deviceId, std::string_view deviceNameField,
                                 std::string_view pairingNonce);
std::string CanonicalPairedMessage(std::string_view serverId, std::string_view deviceId,
                                   std::string_view pairingNonce);
std::string CanonicalChallengeMessage(std::string_view serverId, std::string_view deviceId,
                                      std::string_view challenge);
std::string CanonicalDataMessage(std::string_view serverId, std::string_view deviceId,
                                 std::string_view sequence, std::string_view submitAction,
                                 std::string_view payloadNonce, std::string_view ciphertext,
                                 std::string_view challengeEcho);
std::string CanonicalPingMessage(std::string_view serverId, std::string_view deviceId,
                                 std::string_view sequence, std::string_view challengeEcho);
// `challenge` is the one the server generated, not the phone's echo.
std::string CanonicalOkMessage(std::string_view serverId, std::string_view deviceId,
                               std::string_view sequence, std::string_view challenge);

// ---- Lines the server sends (without the CR LF) ------------------------------------------------

// "QV3|PAIRED|" server id "|" proof
std::string PairedReply(std::string_view serverId, std::string_view proof);
// "QV3|CHALLENGE|" server id "|" challenge "|" proof
std::string ChallengeReply(std::string_view serverId, std::string_view challenge, std::string_view proof);
// "QV3|OK|" sequence as received "|" proof
std::string OkReply(std::string_view sequence, std::string_view proof);
// "QV3|ERROR|UNAUTHORIZED", "QV3|ERROR|PAIRING_REJECTED" or "QV3|ERROR|ACTION_FAILED"
std::string ErrorReply(TProtocolError error);
// The discovery answer datagram: "QV3|HERE|" server id "|" port in decimal without leading zeros.
// `port` is the listener's, 1..65535.
std::string HereReply(std::string_view serverId, int port);

// ---- Lines the phone sends (the phone simulator and tests) -------------------------------------

std::string PairRequest(std::string_view serverId, std::string_view pairingId, std::string_view deviceId,
                        std::string_view deviceNameField, std::string_view pairingNonce,
                        std::string_view proof);
std::string HelloRequest(std::string_view serverId, std::string_view deviceId);
std::string DataRequest(std::string_view serverId, std::string_view deviceId, std::string_view sequence,
                        std::string_view submitAction, std::string_view payloadNonce,
                        std::string_view ciphertext, std::string_view challengeEcho, std::string_view proof);
std::string PingRequest(std::string_view serverId, std::string_view deviceId, std::string_view sequence,
                        std::string_view challengeEcho, std::string_view proof);
std::string DiscoverRequest(std::string_view serverId);

} // namespace qv
