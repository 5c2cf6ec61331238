#include "uCryptoBytes.h"
#include "uQVCrypto.h"
#include "uText.h"

namespace qv {
namespace {

// Holds the derived cipher key or the plaintext and wipes it on every way out, exceptions included.
struct TWipedBytes {
    TBytes FBytes;
    ~TWipedBytes() { detail::SecureWipe(FBytes.data(), FBytes.size()); }
};

bool IsAscii(std::string_view bytes) {
    unsigned char high = 0;
    for (char c : bytes)
        high |= static_cast<unsigned char>(c);
    return high < 0x80;
}

} // namespace

bool DecryptPayload(std::string_view secretHex, std::string_view nonceHex, std::string_view ciphertext,
                    std::string& text) {
    text.clear();
    try {
        // The caller has verified the proof over nonce and ciphertext before calling: this cipher has
        // no tag of its own, so a wrong key or a forged ciphertext would only give a wrong text here.
        TWipedBytes key{DeriveEncKey(secretHex)};
        TBytes nonce;
        if (!HexToBytes(nonceHex, nonce))
            return false;
        TWipedBytes data;
        if (!Base64UrlDecodeBytes(ciphertext, data.FBytes))
            return false;
        if (!ChaCha20Xor(key.FBytes, nonce, data.FBytes, data.FBytes))
            return false;
        const std::string_view plain(reinterpret_cast<const char*>(data.FBytes.data()), data.FBytes.size());
        // Scans are mostly ASCII, which is well-formed as it stands.
        text = IsAscii(plain) ? std::string(plain) : DecodeUtf8Lenient(plain);
        return true;
    } catch (...) {
        // A secret that is not hex, or memory running out: the one failure the caller knows.
        text.clear();
        return false;
    }
}

std::string EncryptPayload(std::string_view secretHex, std::string_view nonceHex, std::string_view text) {
    TBytes nonce;
    if (nonceHex.size() != 24 || !HexToBytes(nonceHex, nonce))
        throw EConvertError("Invalid payload nonce");
    TWipedBytes key{DeriveEncKey(secretHex)};
    TWipedBytes data{TBytes(text.begin(), text.end())};
    if (!ChaCha20Xor(key.FBytes, nonce, data.FBytes, data.FBytes))
        throw std::length_error("Payload too long");
    return Base64UrlEncode(data.FBytes);
}

} // namespace qv
