// Our primitives against OpenSSL's libcrypto over random inputs of 0 to 10000 bytes, plus the
// lengths where block and padding logic changes. Seeds are fixed, so a failure repeats.
#include "CryptoTestSupport.h"

#include <gtest/gtest.h>

#include <vector>

namespace qv {
namespace {

constexpr int kRandomRounds = 120;
constexpr std::size_t kMaxLength = 10000;

std::vector<std::size_t> Lengths(test::TRandom& random) {
    // The fixed lengths sit on both sides of the 64-byte block edges. With 55 bytes, the 0x80
    // marker and the 8-byte length fill one SHA-256 block exactly (55 + 1 + 8 = 64), while 56
    // bytes spill into a second; 119 and 120 repeat this one block later.
    std::vector<std::size_t> lengths = {0,   1,   55,  56,  63,  64,  65,  119,       120,
                                        127, 128, 511, 512, 513, 575, 576, kMaxLength};
    for (int i = 0; i < kRandomRounds; ++i)
        lengths.push_back(random.Size(0, kMaxLength));
    return lengths;
}

// Mixed-case hex, as phones may send.
std::string MixedCaseHex(const TBytes& bytes, test::TRandom& random) {
    std::string hex = BytesToHex(bytes);
    for (auto& c : hex) {
        // BytesToHex gives digits and lowercase letters, and digits sort below 'a', so just the
        // letters reach the coin.
        if (c >= 'a' && random.Coin())
            c = static_cast<char>(c - 'a' + 'A');
    }
    return hex;
}

TEST(DifferentialTest, Sha256) {
    test::TRandom random(0xd1ff5a);
    for (std::size_t n : Lengths(random)) {
        const TBytes data = random.Data(n);
        ASSERT_EQ(Sha256Digest(data), test::OpenSslSha256(data)) << "length " << n;
    }
}

TEST(DifferentialTest, HmacSha256WithHexKeys) {
    test::TRandom random(0xd1ffac);
    for (std::size_t n : Lengths(random)) {
        // Key sizes from 1 to 200 fall on both sides of the 64-byte HMAC block, so padded and
        // pre-hashed keys both occur. Zero is left out because an empty hex key raises
        // EConvertError.
        const TBytes key = random.Data(random.Size(1, 200));
        const TBytes message = random.Data(n);
        ASSERT_EQ(HmacSha256Hex(MixedCaseHex(key, random), test::View(message)),
                  BytesToHex(test::OpenSslHmacSha256(key, message)))
            << "key " << key.size() << " bytes, message " << n;
    }
}

TEST(DifferentialTest, ChaCha20FromCounterOne) {
    test::TRandom random(0xd1ffcc);
    for (std::size_t n : Lengths(random)) {
        const TBytes key = random.Data(32), nonce = random.Data(12), input = random.Data(n);
        TBytes out;
        ASSERT_TRUE(ChaCha20Xor(key, nonce, input, out));
        ASSERT_EQ(out, test::OpenSslChaCha20(key, nonce, 1, input)) << "length " << n;
    }
}

} // namespace
} // namespace qv
