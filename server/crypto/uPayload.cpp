#include "uCryptoBytes.h"
#include "uQVCrypto.h"

namespace qv {
namespace {

// Holds the derived cipher key or the plaintext and wipes it on every way out, exceptions included.
struct TWipedBytes {
    TBytes Bytes;
    ~TWipedBytes() { detail::SecureWipe(Bytes.data(), Bytes.size()); }
};

} // namespace

bool DecryptPayloadBytes(std::string_view secretHex, std::string_view nonceHex, std::string_view ciphertext,
                         std::string& plaintext) {
    plaintext.clear();
    try {
        // The caller has verified the proof over nonce and ciphertext before calling: this cipher has
        // no tag of its own, so a wrong key or a forged ciphertext would only give a wrong text here.
        TWipedBytes key{DeriveEncKey(secretHex)};
        TBytes nonce;
        if (!HexToBytes(nonceHex, nonce))
            return false;
        TWipedBytes data;
        if (!Base64UrlDecodeBytes(ciphertext, data.Bytes))
            return false;
        if (!ChaCha20Xor(key.Bytes, nonce, data.Bytes, data.Bytes))
            return false;
        plaintext.assign(data.Bytes.begin(), data.Bytes.end());
        return true;
    } catch (...) {
        // A secret that is not hex, or memory running out: the one failure the caller knows.
        detail::SecureWipe(plaintext.data(), plaintext.size());
        plaintext.clear();
        return false;
    }
}

std::string EncryptPayload(std::string_view secretHex, std::string_view nonceHex, std::string_view text) {
    TBytes nonce;
    if (nonceHex.size() != 24 || !HexToBytes(nonceHex, nonce))
        throw EConvertError("Invalid payload nonce");
    TWipedBytes key{DeriveEncKey(secretHex)};
    TWipedBytes data{TBytes(text.begin(), text.end())};
    if (!ChaCha20Xor(key.Bytes, nonce, data.Bytes, data.Bytes))
        throw std::length_error("Payload too long");
    return Base64UrlEncode(data.Bytes);
}

} // namespace qv
