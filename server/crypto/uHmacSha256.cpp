#include "uCryptoBytes.h"
#include "uQVCrypto.h"
#include "uSha256.h"

#include <array>

namespace qv {
namespace {

constexpr std::uint8_t kInnerPad = 0x36;
constexpr std::uint8_t kOuterPad = 0x5C;

std::span<const std::uint8_t> AsBytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

} // namespace

TSha256Digest HmacSha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> message) noexcept {
    // RFC 2104: a key longer than the block is replaced by its digest, a shorter one zero-padded.
    std::array<std::uint8_t, Sha256BlockSize> block{};
    if (key.size() > Sha256BlockSize) {
        TSha256 keyHash;
        keyHash.Update(key);
        keyHash.Final(std::span<std::uint8_t, Sha256DigestSize>(block.data(), Sha256DigestSize));
    } else {
        std::copy(key.begin(), key.end(), block.begin());
    }

    for (auto& b : block)
        b ^= kInnerPad;
    TSha256 inner;
    inner.Update(block);
    inner.Update(message);
    TSha256Digest innerDigest = inner.Final();

    for (auto& b : block)
        b ^= kInnerPad ^ kOuterPad;
    TSha256 outer;
    outer.Update(block);
    outer.Update(innerDigest);
    const TSha256Digest mac = outer.Final();

    detail::SecureWipe(block.data(), block.size());
    detail::SecureWipe(innerDigest.data(), innerDigest.size());
    return mac;
}

std::string HmacSha256Hex(std::string_view keyHex, std::string_view message) {
    TBytes key;
    if (!HexToBytes(keyHex, key))
        throw EConvertError("Invalid hexadecimal HMAC key");
    TSha256Digest mac = HmacSha256(key, AsBytes(message));
    detail::SecureWipe(key.data(), key.size());
    std::string hex = detail::HexOf(mac);
    detail::SecureWipe(mac.data(), mac.size());
    return hex;
}

std::string DeriveAuthKeyHex(std::string_view secretHex) {
    return HmacSha256Hex(secretHex, AuthKeyLabel);
}

TBytes DeriveEncKey(std::string_view secretHex) {
    std::string keyHex = HmacSha256Hex(secretHex, EncKeyLabel);
    TBytes key;
    HexToBytes(keyHex, key); // 64 lowercase hex characters of our own: cannot fail
    detail::SecureWipe(keyHex.data(), keyHex.size());
    return key;
}

} // namespace qv
