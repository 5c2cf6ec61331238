/*
 * Holds the ChaCha20 code to published vectors, then to an OpenSSL stream with an explicit
 * counter, then to properties that need no reference. ChaCha20Xor checks the key and nonce sizes,
 * sizes the output itself and starts at counter 1; detail::ChaCha20XorFrom takes fixed-size spans
 * and a start counter, and writes into an output already as long as the input. The tests share
 * nothing but constant data, so they can run in any order.
 */
#include "CryptoTestSupport.h"
#include "uChaCha20.h"

#include <gtest/gtest.h>

#include <ostream>

#include <array>

namespace qv {
namespace {

using test::Hex;

const TBytes kRfcKey = Hex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");

// RFC 8439 section 2.4.2: the sunscreen plaintext, nonce 00..00 4a 00..00, initial counter 1.
const TBytes kRfcNonce = Hex("000000000000004a00000000");
// 114 bytes, so one full block and 50 bytes of a second: the vector covers a partial last block
// too.
const std::string kRfcPlaintext =
    "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, sunscreen "
    "would be it.";
const TBytes kRfcCiphertext = Hex("6e2e359a2568f98041ba0728dd0d6981e97e7aec1d4360c20a27afccfd9fae0b"
                                  "f91b65c5524733ab8f593dabcd62b3571639d624e65152ab8f530c359f0861d8"
                                  "07ca0dbf500d6a6156a38e088a22b65e52bc514d16ccf806818ce91ab7793736"
                                  "5af90bbf74a35be6b40b8eedf2785e42874d");

// ChaCha20Xor has no counter argument; the vector fits because its initial counter is also 1. The
// decryption starts from the published ciphertext, not from out, so a fault in one direction
// cannot cancel the same fault in the other.
TEST(ChaCha20VectorTest, Rfc8439EncryptionAndItsDecryption) {
    TBytes out;
    ASSERT_TRUE(ChaCha20Xor(kRfcKey, kRfcNonce, test::Bytes(kRfcPlaintext), out));
    EXPECT_EQ(out, kRfcCiphertext);
    TBytes back;
    ASSERT_TRUE(ChaCha20Xor(kRfcKey, kRfcNonce, kRfcCiphertext, back));
    EXPECT_EQ(test::Text(back), kRfcPlaintext);
}

// RFC 8439 section 2.3.2: the serialized block for counter 1 and nonce 00 00 00 09 00 00 00 4a 00 00 00 00.
TEST(ChaCha20VectorTest, Rfc8439BlockFunction) {
    // Unlike kRfcNonce, this nonce has a non-zero first word, so a block that ignored those four
    // bytes would differ here.
    const TBytes nonce = Hex("000000090000004a00000000");
    std::array<std::uint8_t, 64> block{};
    detail::ChaCha20Block(std::span<const std::uint8_t, 32>(kRfcKey.data(), 32),
                          std::span<const std::uint8_t, 12>(nonce.data(), 12), 1, block);
    EXPECT_EQ(TBytes(block.begin(), block.end()),
              Hex("10f1e7e4d13b5915500fdd1fa32071c4c7d1f4c733c068030422aa9ac3d46c4e"
                  "d2826446079faa0914c2d705d98b02a2b5129cd1de164eb9cbd083e8a2503c4e"));
}

// Sizes are in bytes. The name is also the test's suffix, so it must be unique and hold just
// letters, digits and underscores; PrintTo keeps GoogleTest from dumping the raw bytes of the
// struct.
struct TSizeCase {
    const char* name;
    std::size_t keySize, nonceSize;
    friend void PrintTo(const TSizeCase& c, std::ostream* os) { *os << c.name; }
};

// Each row has one wrong size and keeps the other right (32 for the key, 12 for the nonce), so a
// failure can come from that one size alone.
const TSizeCase kBadSizes[] = {
    {"key31", 31, 12},   {"key33", 33, 12},   {"key0", 0, 12},   {"nonce8", 32, 8},
    {"nonce11", 32, 11}, {"nonce13", 32, 13}, {"nonce0", 32, 0},
};

class ChaCha20SizeTest : public ::testing::TestWithParam<TSizeCase> {};

TEST_P(ChaCha20SizeTest, WrongKeyOrNonceSizeFailsWithEmptyOutput) {
    const auto& c = GetParam();
    // Filled beforehand, so that the empty result proves the failing call cleared what the caller
    // had.
    TBytes out = {9, 9, 9};
    EXPECT_FALSE(ChaCha20Xor(TBytes(c.keySize, 1), TBytes(c.nonceSize, 2), test::Bytes("data"), out));
    EXPECT_TRUE(out.empty());
}

INSTANTIATE_TEST_SUITE_P(Sizes, ChaCha20SizeTest, ::testing::ValuesIn(kBadSizes),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(ChaCha20CounterTest, EmptyInputGivesEmptyOutput) {
    TBytes out = {1};
    EXPECT_TRUE(ChaCha20Xor(kRfcKey, kRfcNonce, {}, out));
    EXPECT_TRUE(out.empty());
}

// 65 bytes take two blocks: all of the block with counter 1, then one byte of the block with counter 2.
// Each block is made separately by OpenSSL with its own explicit counter.
TEST(ChaCha20CounterTest, SixtyFiveBytesUseCountersOneAndTwo) {
    test::TRandom random(65);
    const TBytes key = random.Data(32), nonce = random.Data(12), input = random.Data(65);
    // XOR with 64 zero bytes leaves the keystream itself, so block1 and block2 are the raw blocks.
    const TBytes block1 = test::OpenSslChaCha20(key, nonce, 1, TBytes(64, 0));
    const TBytes block2 = test::OpenSslChaCha20(key, nonce, 2, TBytes(64, 0));
    TBytes expected(65);
    for (std::size_t i = 0; i < 64; ++i)
        expected[i] = input[i] ^ block1[i];
    expected[64] = input[64] ^ block2[0];

    TBytes out;
    ASSERT_TRUE(ChaCha20Xor(key, nonce, input, out));
    EXPECT_EQ(out, expected);
}

// The counter is the start value and the length is in bytes. From 0xFFFFFFFE two blocks remain,
// 128 bytes; byte 129 would need a third, so that row expects false.
struct TLimitCase {
    const char* name;
    std::uint32_t counter;
    std::size_t length;
    bool ok;
    friend void PrintTo(const TLimitCase& c, std::ostream* os) { *os << c.name; }
};

// The counter stops at 0xFFFFFFFF: a start counter of c leaves 2^32 - c blocks.
const TLimitCase kLimitCases[] = {
    {"last_counter_one_block", 0xFFFFFFFFu, 64, true},
    {"last_counter_one_byte_more", 0xFFFFFFFFu, 65, false},
    {"last_counter_empty", 0xFFFFFFFFu, 0, true},
    {"two_left_two_blocks", 0xFFFFFFFEu, 128, true},
    {"two_left_partial_third", 0xFFFFFFFEu, 129, false},
    {"sixteen_left_sixteen_blocks", 0xFFFFFFF0u, 16 * 64, true},
    {"sixteen_left_one_byte_more", 0xFFFFFFF0u, 16 * 64 + 1, false},
    {"nine_left_nine_blocks", 0xFFFFFFF7u, 9 * 64, true},
};

class ChaCha20LimitTest : public ::testing::TestWithParam<TLimitCase> {};

TEST_P(ChaCha20LimitTest, StopsInsteadOfWrapping) {
    const auto& c = GetParam();
    test::TRandom random(c.counter ^ c.length);
    const TBytes key = random.Data(32), nonce = random.Data(12), input = random.Data(c.length);
    // ChaCha20XorFrom gets the output at its final length; the 0xEE filling shows afterwards
    // whether a refused call touched it.
    TBytes out(c.length, 0xEE);
    const bool ok =
        detail::ChaCha20XorFrom(std::span<const std::uint8_t, 32>(key.data(), 32),
                                std::span<const std::uint8_t, 12>(nonce.data(), 12), c.counter, input, out);
    ASSERT_EQ(ok, c.ok);
    if (ok) {
        // No block past 0xFFFFFFFF was used, so OpenSSL's stream (whose counter would carry into the
        // nonce) agrees over the whole range.
        EXPECT_EQ(out, test::OpenSslChaCha20(key, nonce, c.counter, input));
    } else {
        // The call is refused as a whole: with 65 bytes at counter 0xFFFFFFFF even the first 64,
        // which still have a counter, stay unwritten.
        EXPECT_EQ(out, TBytes(c.length, 0xEE)) << "nothing is written when the counter would wrap";
    }
}

INSTANTIATE_TEST_SUITE_P(Counters, ChaCha20LimitTest, ::testing::ValuesIn(kLimitCases),
                         [](const auto& test) { return std::string(test.param.name); });

// XorFrom with a counter of the caller's choice (ChaCha20Xor always starts at 1).
bool XorFrom(const TBytes& key, const TBytes& nonce, std::uint32_t counter, const TBytes& input,
             TBytes& out) {
    // Resizing a vector to the size it has keeps its buffer, so input and out may be the same
    // vector. The key and nonce must already hold 32 and 12 bytes, as nothing here checks them.
    out.resize(input.size());
    return detail::ChaCha20XorFrom(std::span<const std::uint8_t, 32>(key.data(), 32),
                                   std::span<const std::uint8_t, 12>(nonce.data(), 12), counter, input, out);
}

// Held against OpenSSL on lengths around one block and many blocks, in place as well, and where
// the last block ends on counter 0xFFFFFFFF.
TEST(ChaCha20ReferenceTest, MatchesOpenSslAcrossBlockBoundaries) {
    test::TRandom random(0x9a7b);
    const TBytes key = random.Data(32), nonce = random.Data(12);
    // The lengths sit on and beside 1, 8 and 16 blocks, where code that takes several blocks at a
    // time could change over; 1541 is 24 blocks and 5 bytes.
    for (std::size_t n :
         {0u, 1u, 63u, 64u, 65u, 511u, 512u, 513u, 1023u, 1024u, 1025u, 1541u, 2560u, 6144u}) {
        const TBytes input = random.Data(n);
        const TBytes expected = test::OpenSslChaCha20(key, nonce, 1, input);
        TBytes out;
        ASSERT_TRUE(XorFrom(key, nonce, 1, input, out)) << n;
        EXPECT_EQ(out, expected) << n;
        TBytes buffer = input;
        ASSERT_TRUE(XorFrom(key, nonce, 1, buffer, buffer)) << n;
        EXPECT_EQ(buffer, expected) << "in place, " << n;
    }
    const TBytes input = random.Data(24 * 64);
    TBytes out;
    // Counters 0xFFFFFFE8 to 0xFFFFFFFF are exactly 24 blocks. Starting one higher, as the last
    // check does, leaves 23 counters for the same 24 blocks and must fail.
    ASSERT_TRUE(XorFrom(key, nonce, 0xFFFFFFFFu - 23, input, out));
    EXPECT_EQ(out, test::OpenSslChaCha20(key, nonce, 0xFFFFFFFFu - 23, input));
    EXPECT_FALSE(XorFrom(key, nonce, 0xFFFFFFFFu - 22, input, out));
}

// Lengths on both sides of one block and of several blocks.
TEST(ChaCha20PropertyTest, InPlaceEqualsSeparateOutput) {
    test::TRandom random(0x1b1ace);
    const TBytes key = random.Data(32), nonce = random.Data(12);
    for (std::size_t n : {0u, 1u, 63u, 64u, 65u, 511u, 512u, 513u, 1000u, 6144u}) {
        const TBytes input = random.Data(n);
        TBytes separate;
        ASSERT_TRUE(ChaCha20Xor(key, nonce, input, separate));
        TBytes buffer = input;
        ASSERT_TRUE(ChaCha20Xor(key, nonce, buffer, buffer));
        EXPECT_EQ(buffer, separate) << n;
    }
}

TEST(ChaCha20PropertyTest, OutputMayReplaceTheKeyOrNonceArgument) {
    test::TRandom random(0xa11a5);
    const TBytes key = random.Data(32), nonce = random.Data(12), input = random.Data(100);
    TBytes expected;
    ASSERT_TRUE(ChaCha20Xor(key, nonce, input, expected));
    // The 32-byte key vector must become a 100-byte output. That can move its buffer, and the
    // second block still needs the key after the first is written, so the result is right only if
    // the key was taken beforehand.
    TBytes keyAndOut = key;
    ASSERT_TRUE(ChaCha20Xor(keyAndOut, nonce, input, keyAndOut));
    EXPECT_EQ(keyAndOut, expected);
    TBytes nonceAndOut = nonce;
    ASSERT_TRUE(ChaCha20Xor(key, nonceAndOut, input, nonceAndOut));
    EXPECT_EQ(nonceAndOut, expected);
}

// Without a tag, a changed ciphertext bit changes exactly that plaintext bit, and another key or
// nonce gives an unrelated text: only the proof checked before decryption protects the payload.
TEST(ChaCha20PropertyTest, TamperingShowsOnlyAsADifferentText) {
    test::TRandom random(0x7a3);
    const TBytes key = random.Data(32), nonce = random.Data(12), plain = random.Data(300);
    TBytes cipher;
    ASSERT_TRUE(ChaCha20Xor(key, nonce, plain, cipher));
    EXPECT_NE(cipher, plain);

    // The first and last byte of block one, the first byte of block two, and the last byte of the
    // 300.
    for (std::size_t at : {0u, 63u, 64u, 299u}) {
        TBytes tampered = cipher;
        tampered[at] ^= 0x10;
        TBytes back;
        ASSERT_TRUE(ChaCha20Xor(key, nonce, tampered, back));
        TBytes expected = plain;
        expected[at] ^= 0x10;
        EXPECT_EQ(back, expected) << at;
    }

    TBytes otherKey = key, otherNonce = nonce, back;
    otherKey[31] ^= 1;
    otherNonce[0] ^= 1;
    ASSERT_TRUE(ChaCha20Xor(otherKey, nonce, cipher, back));
    EXPECT_NE(back, plain);
    ASSERT_TRUE(ChaCha20Xor(key, otherNonce, cipher, back));
    EXPECT_NE(back, plain);
}

} // namespace
} // namespace qv
