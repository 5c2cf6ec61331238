// Helpers of the crypto tests: test vectors written as hex, reproducible random data, and OpenSSL's
// libcrypto as an independent reference implementation.
#pragma once

#include "uQVCrypto.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>

namespace qv::test {

// Parses hex written in a test (white space allowed between digits) without going through the code
// under test.
inline TBytes Hex(std::string_view text) {
    TBytes out;
    // Holds the first digit of a pair, or -1 when none is waiting. For "4a" it becomes 4, then 4
    // << 4 | 10 gives 0x4A and it returns to -1.
    int high = -1;
    for (char c : text) {
        int v;
        if (c >= '0' && c <= '9')
            v = c - '0';
        else if (c >= 'a' && c <= 'f')
            v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            v = c - 'A' + 10;
        else if (c == ' ' || c == '\n')
            continue;
        else
            throw std::invalid_argument("bad hex in test vector");
        if (high < 0) {
            high = v;
        } else {
            out.push_back(static_cast<std::uint8_t>(high << 4 | v));
            high = -1;
        }
    }
    // A digit still waiting at the end means an odd count, which is a typing error in the vector
    // and must not be dropped silently.
    if (high >= 0)
        throw std::invalid_argument("odd hex in test vector");
    return out;
}

// Takes the length from the view, so NULs inside it are kept. A plain literal is cut at its first
// NUL on the way in, so such inputs need a std::string built with a length.
inline TBytes Bytes(std::string_view text) {
    return TBytes(text.begin(), text.end());
}

inline std::string Text(const TBytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// Borrows the vector's memory: the view is valid only while the vector lives and is not resized.
inline std::string_view View(const TBytes& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Fixed seeds: a failure repeats on every run.
class TRandom {
public:
    explicit TRandom(std::uint64_t seed) : FEngine(seed) {}
    // Both bounds are included, and lo must not exceed hi.
    std::size_t Size(std::size_t lo, std::size_t hi) {
        return std::uniform_int_distribution<std::size_t>(lo, hi)(FEngine);
    }
    TBytes Data(std::size_t n) {
        TBytes out(n);
        // Draws int because the standard does not allow an 8-bit type for this distribution.
        std::uniform_int_distribution<int> byte(0, 255);
        for (auto& b : out)
            b = static_cast<std::uint8_t>(byte(FEngine));
        return out;
    }
    bool Coin() { return std::uniform_int_distribution<int>(0, 1)(FEngine) == 1; }

private:
    // Every draw advances this one engine, so adding or reordering calls changes all later data of
    // a test. The distributions may differ between standard libraries, so expected bytes should be
    // computed and not written down.
    std::mt19937_64 FEngine;
};

inline TBytes OpenSslSha256(const TBytes& data) {
    TBytes out(32);
    unsigned int len = 0;
    if (EVP_Digest(data.data(), data.size(), out.data(), &len, EVP_sha256(), nullptr) != 1 || len != 32) {
        throw std::runtime_error("EVP_Digest failed");
    }
    return out;
}

inline TBytes OpenSslHmacSha256(const TBytes& key, const TBytes& message) {
    TBytes out(32);
    unsigned int len = 0;
    // An empty vector's data() may be null, so the address of a real byte is passed together with
    // length 0.
    static const std::uint8_t kEmpty = 0;
    if (HMAC(EVP_sha256(), key.empty() ? &kEmpty : key.data(), static_cast<int>(key.size()),
             message.empty() ? &kEmpty : message.data(), message.size(), out.data(), &len) == nullptr ||
        len != 32) {
        throw std::runtime_error("HMAC failed");
    }
    return out;
}

// EVP_chacha20 takes a 16-byte IV: the 32-bit block counter little-endian, then the 12-byte nonce.
inline TBytes OpenSslChaCha20(const TBytes& key, const TBytes& nonce, std::uint32_t counter,
                              const TBytes& input) {
    // Counter 1 becomes 01 00 00 00 in front of the nonce. The nonce must be 12 bytes to fill the
    // rest exactly, and the key must be 32.
    std::uint8_t iv[16];
    for (int i = 0; i < 4; ++i)
        iv[i] = static_cast<std::uint8_t>(counter >> (8 * i));
    std::copy(nonce.begin(), nonce.end(), iv + 4);
    TBytes out(input.size());
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int len = 0;
    // A stream cipher gives out as many bytes as it takes in, so no final call is needed; an empty
    // input skips the update.
    const bool ok = ctx != nullptr && EVP_EncryptInit_ex(ctx, EVP_chacha20(), nullptr, key.data(), iv) == 1 &&
                    (input.empty() || EVP_EncryptUpdate(ctx, out.data(), &len, input.data(),
                                                        static_cast<int>(input.size())) == 1);
    // Freed before the throw so that a failure does not leak the context; a null context is
    // accepted.
    EVP_CIPHER_CTX_free(ctx);
    if (!ok)
        throw std::runtime_error("EVP_chacha20 failed");
    return out;
}

} // namespace qv::test
