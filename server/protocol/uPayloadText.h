// The texts that travel inside the scanner link's encodings: a base64url field that must decode to
// well-formed UTF-8 (a device name), and a DATA payload read as text once it is decrypted. The
// crypto unit yields bytes; deciding what counts as text happens here.
#pragma once

#include <string>
#include <string_view>

namespace qv {

// base64url as Base64UrlDecodeBytes reads it, and the bytes must be well-formed UTF-8. False with
// `out` emptied otherwise.
bool Base64UrlDecodeText(std::string_view text, std::string& out);

// Decrypts a DATA payload (DecryptPayloadBytes) and reads it as UTF-8; never throws. Plaintext that
// is not well-formed UTF-8 is decoded leniently (each ill-formed sequence becomes U+FFFD), since
// the proof has already vouched for it. False with `text` empty when decryption fails.
bool DecryptPayload(std::string_view secretHex, std::string_view nonceHex, std::string_view ciphertext,
                    std::string& text);

} // namespace qv
