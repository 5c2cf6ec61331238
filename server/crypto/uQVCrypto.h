// Cryptographic building blocks of the scanner link: SHA-256 (FIPS 180-4), HMAC-SHA-256 keyed by hex
// text (RFC 2104), hex and base64url (RFC 4648), a comparison that does not leak where two values
// differ, secure random values from the operating system, and the ChaCha20 payload cipher
// (RFC 8439, block counter starting at 1). Plain functions without state; all are reentrant.
// Nothing here but the standard library and the operating system's random source: whether bytes
// are well-formed text is for the layer above to decide.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

using TBytes = std::vector<std::uint8_t>;

// Key-derivation labels that phone and server share.
inline constexpr std::string_view AuthKeyLabel = "QV3-AUTH-KEY"; // 12 ASCII characters
inline constexpr std::string_view EncKeyLabel = "QV3-ENC-KEY";   // 11 ASCII characters

// Raised by HmacSha256Hex for a key that is not hex: "Invalid hexadecimal HMAC key".
class EConvertError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Raised when the system generator fails: "Unable to obtain secure random bytes".
class ESecureRandomError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

TBytes Sha256Digest(const TBytes& data);
TBytes Sha256Digest(std::string_view data);

// Lowercase hex, high nibble first.
std::string BytesToHex(const TBytes& bytes);
// Either case accepted. Empty, odd-length or non-hex text: false with `out` emptied.
bool HexToBytes(std::string_view hex, TBytes& out);

// HMAC-SHA-256 with the key given as hex text over the UTF-8 bytes of `message`;
// 64 lowercase hex characters. Throws EConvertError for an empty or non-hex key.
std::string HmacSha256Hex(std::string_view keyHex, std::string_view message);

// Length check first (not secret), then every byte is compared without stopping early. Compares
// bytes: for UTF-8 texts equal bytes and equal UTF-16 code units mean the same thing.
bool ConstantTimeEquals(std::string_view a, std::string_view b);

// "-" and "_" stand for "+" and "/" (the standard characters are accepted too); padding is optional.
// Strict otherwise: any other character (white space included), "=" before the end or beyond what
// completes the last group of four, and a last group of one character (length 1 mod 4) are
// failures. Failure: false with `out` emptied. Empty text: true, no bytes.
bool Base64UrlDecodeBytes(std::string_view text, TBytes& out);
// base64url without padding (the phone's side, and tests).
std::string Base64UrlEncode(const TBytes& bytes);

// Overwrites `size` bytes with zeros in a way the optimiser may not drop as a dead store, so keys,
// key stream, pads and secret texts do not linger in freed memory or on the stack.
void SecureWipe(void* data, std::size_t size) noexcept;

// n <= 0 gives no bytes. Throws ESecureRandomError when the system generator fails.
TBytes SecureRandomBytes(int n);
std::string SecureRandomHex(int n);

// Derived keys of a device secret (64 hex characters).
std::string DeriveAuthKeyHex(std::string_view secretHex); // 64 hex characters
TBytes DeriveEncKey(std::string_view secretHex);          // 32 bytes

// ChaCha20 with initial block counter 1. Key 32 bytes, nonce 12 bytes, else false with `out`
// emptied; false as well (nothing computed) when the input needs more blocks than the counters 1 ..
// 0xFFFFFFFF give, that is beyond 256 GiB - 64 bytes. `out` may be `input` itself (in place).
bool ChaCha20Xor(const TBytes& key, const TBytes& nonce, const TBytes& input, TBytes& out);

// Decrypts a DATA payload into the bytes the phone encrypted (UTF-8 expected, not checked: reading
// them as text is the caller's concern); never throws. False (with `plaintext` empty) for a non-hex
// secret or nonce, bad base64url or a wrong key/nonce size. The caller wipes `plaintext` when done.
bool DecryptPayloadBytes(std::string_view secretHex, std::string_view nonceHex, std::string_view ciphertext,
                         std::string& plaintext);

// The phone's side: encrypts the UTF-8 text and yields base64url without padding.
// Throws EConvertError for a non-hex secret ("Invalid hexadecimal HMAC key") and for a nonce that is
// not 24 hex characters ("Invalid payload nonce").
std::string EncryptPayload(std::string_view secretHex, std::string_view nonceHex, std::string_view text);

} // namespace qv
