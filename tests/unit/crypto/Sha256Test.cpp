/*
 * Checks SHA-256 against published digests and then against itself. The vectors tie the one-shot
 * functions and the stream to known values; later tests take the one-shot Sha256 as the reference
 * for messages fed in pieces and for altered messages. A TSha256 takes pieces through Update and
 * gives the digest through Final, after which it is ready for another message.
 */
#include "CryptoTestSupport.h"
#include "uSha256.h"

#include <gtest/gtest.h>

#include <ostream>

namespace qv {
namespace {

using test::Hex;

struct TDigestVector {
    const char* name;
    std::string message;
    const char* digestHex;
    friend void PrintTo(const TDigestVector& c, std::ostream* os) { *os << c.name; }
};

// FIPS 180-4 examples (NIST "SHA256.pdf" example values) and the long-message vector of
// FIPS 180-2 appendix B.3.
const TDigestVector kFipsVectors[] = {
    {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"two_blocks_448_bits", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {"896_bits",
     "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrs"
     "tnopqrstu",
     "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
    {"million_a", std::string(1000000, 'a'),
     "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
};

class Sha256VectorTest : public ::testing::TestWithParam<TDigestVector> {};

TEST_P(Sha256VectorTest, BothOverloadsAndTheStreamGiveTheDigest) {
    const auto& v = GetParam();
    const TBytes expected = Hex(v.digestHex);
    EXPECT_EQ(Sha256Digest(std::string_view(v.message)), expected);
    EXPECT_EQ(Sha256Digest(test::Bytes(v.message)), expected);

    // Uneven pieces that straddle block boundaries.
    TSha256 ctx;
    // 997 is no multiple of 64 (it is 15 blocks and 37 bytes), so later pieces can begin inside a
    // block. Only the million-byte message needs more than one piece: 1003 full ones and a last
    // one of 9 bytes. The empty message reaches Final without an Update.
    std::string_view rest = v.message;
    while (!rest.empty()) {
        const std::size_t n = std::min<std::size_t>(rest.size(), 997);
        ctx.Update(rest.substr(0, n));
        rest.remove_prefix(n);
    }
    const TSha256Digest d = ctx.Final();
    EXPECT_EQ(TBytes(d.begin(), d.end()), expected);
}

INSTANTIATE_TEST_SUITE_P(Fips180, Sha256VectorTest, ::testing::ValuesIn(kFipsVectors),
                         [](const auto& test) { return std::string(test.param.name); });

// Lengths around the padding boundaries (55/56 bytes leave room for the length or not) are where
// streaming and padding faults show; every split point of each is tried.
TEST(Sha256StreamTest, EverySplitPointEqualsOneShot) {
    test::TRandom random(0x5a256);
    for (std::size_t length : {0u, 1u, 55u, 56u, 57u, 63u, 64u, 65u, 119u, 120u, 127u, 128u, 129u, 200u}) {
        const TBytes message = random.Data(length);
        const TSha256Digest oneShot = Sha256(message);
        for (std::size_t split = 0; split <= length; ++split) {
            // The three pieces add up to the message whatever the splits. The second split moves
            // in steps of 17 from the first, and the middle piece is empty when the two are equal.
            for (std::size_t second = split; second <= length; second += 17) {
                TSha256 ctx;
                ctx.Update(std::span(message).subspan(0, split));
                ctx.Update(std::span(message).subspan(split, second - split));
                ctx.Update(std::span(message).subspan(second));
                ASSERT_EQ(ctx.Final(), oneShot)
                    << "length " << length << " splits " << split << "," << second;
            }
        }
    }
}

TEST(Sha256StreamTest, FinalStartsANewMessage) {
    TSha256 ctx;
    // These 20 bytes leave a part-filled block and a length behind, which must not reach the next
    // digest.
    ctx.Update(std::string_view("something else first"));
    (void)ctx.Final();
    ctx.Update(std::string_view("abc"));
    const TSha256Digest d = ctx.Final();
    // Entry 1 is the "abc" row, so the order of kFipsVectors matters here.
    EXPECT_EQ(TBytes(d.begin(), d.end()), Hex(kFipsVectors[1].digestHex));
}

TEST(Sha256PropertyTest, EverySingleBitFlipChangesTheDigest) {
    test::TRandom random(0xb17);
    TBytes message = random.Data(100);
    const TSha256Digest original = Sha256(message);
    // With padding, 100 bytes need two blocks, so flips land in both. Bit 13, for example, is mask
    // 0x20 in byte 1; the same XOR afterwards restores the message for the next round.
    for (std::size_t bit = 0; bit < message.size() * 8; ++bit) {
        message[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
        ASSERT_NE(Sha256(message), original) << "bit " << bit;
        message[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
    }
}

} // namespace
} // namespace qv
