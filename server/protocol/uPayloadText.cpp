#include "uPayloadText.h"

#include "uQVCrypto.h"
#include "uText.h"

namespace qv {
namespace {

bool IsAscii(std::string_view bytes) {
    unsigned char high = 0;
    for (char c : bytes) {
        high |= static_cast<unsigned char>(c);
    }
    return high < 0x80;
}

// Wipes the decrypted bytes on every way out: they are the scan before it is text.
struct TWipedText {
    std::string Text;
    ~TWipedText() { SecureWipe(Text.data(), Text.size()); }
};

} // namespace

bool Base64UrlDecodeText(std::string_view text, std::string& out) {
    out.clear();
    TBytes bytes;
    if (!Base64UrlDecodeBytes(text, bytes)) {
        return false;
    }
    std::string decoded(bytes.begin(), bytes.end());
    if (!IsValidUtf8(decoded)) {
        return false;
    }
    out = std::move(decoded);
    return true;
}

bool DecryptPayload(std::string_view secretHex, std::string_view nonceHex, std::string_view ciphertext,
                    std::string& text) {
    text.clear();
    TWipedText plain;
    if (!DecryptPayloadBytes(secretHex, nonceHex, ciphertext, plain.Text)) {
        return false;
    }
    try {
        // Scans are mostly ASCII, which is well-formed as it stands.
        text = IsAscii(plain.Text) ? plain.Text : DecodeUtf8Lenient(plain.Text);
    } catch (...) {
        text.clear();
        return false;
    }
    return true;
}

} // namespace qv
