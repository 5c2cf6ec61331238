/*
 * Checks the conversion between bytes and hex text in both directions. A table takes the parser
 * through accepted and rejected texts, a sweep puts all 256 byte values into either half of a
 * digit pair, and a round trip feeds the encoder's output back to the parser. The parser reports
 * success as a flag and replaces its output: decoded bytes on success, nothing on failure.
 */
#include "CryptoTestSupport.h"

#include <gtest/gtest.h>

#include <ostream>

#include <cctype>
#include <cstdlib>

namespace qv {
namespace {

TEST(BytesToHexTest, LowercaseHighNibbleFirst) {
    EXPECT_EQ(BytesToHex({}), "");
    EXPECT_EQ(BytesToHex({0x00, 0x0f, 0xa5, 0xf0, 0xff, 0x09, 0x90}), "000fa5f0ff0990");
}

struct THexCase {
    const char* name;
    // A std::string built with an explicit length can carry the zero byte of the "nul" case; a C
    // string would end before it.
    std::string text;
    bool ok;
    TBytes bytes;
    friend void PrintTo(const THexCase& c, std::ostream* os) { *os << c.name; }
};

const THexCase kHexCases[] = {
    {"empty", "", false, {}},
    {"upper_four_digits", "ABCD", true, {0xab, 0xcd}},
    {"mixed_case", "aBcD", true, {0xab, 0xcd}},
    {"all_digits",
     "0123456789abcdefABCDEF",
     true,
     {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef, 0xab, 0xcd, 0xef}},
    {"three_digits", "abc", false, {}},
    {"one_digit", "a", false, {}},
    {"letter_g", "0g", false, {}},
    {"bad_first_of_later_pair", "00x0", false, {}},
    {"space", "0 ", false, {}},
    {"nul", std::string("0\0", 2), false, {}},
    {"high_byte", "0\xC1", false, {}}, // 0xC1 | 0x20 is 0xE1, which must not pass for 'a'
    {"prefix_0x", "0x00", false, {}},
};

class HexToBytesTest : public ::testing::TestWithParam<THexCase> {};

TEST_P(HexToBytesTest, ParsesOrFailsWithEmptyOutput) {
    const auto& c = GetParam();
    TBytes out = {0xde, 0xad}; // stale content must not survive
    EXPECT_EQ(HexToBytes(c.text, out), c.ok);
    EXPECT_EQ(out, c.bytes);
}

INSTANTIATE_TEST_SUITE_P(Texts, HexToBytesTest, ::testing::ValuesIn(kHexCases),
                         [](const auto& test) { return std::string(test.param.name); });

// The digit decoder works with masks instead of a table; every byte value is checked in both
// positions of a pair against the C library's view of hex digits.
TEST(HexToBytesTest, EveryCharacterInEitherPosition) {
    for (int c = 0; c < 256; ++c) {
        // Where char is signed, values above 127 turn negative here. isxdigit therefore gets the
        // int c, which stays within 0 to 255 as that function requires.
        const char ch = static_cast<char>(c);
        const bool isHex = std::isxdigit(c) != 0;
        const long value = isHex ? std::strtol(std::string(1, ch).c_str(), nullptr, 16) : -1;
        TBytes out;
        ASSERT_EQ(HexToBytes(std::string{ch, '7'}, out), isHex) << "character " << c;
        if (isHex) {
            // For 'b' the value is 11, so "b7" must give 11 << 4 | 7 = 0xb7; the swapped pair "7b"
            // below gives 0x70 | 11 = 0x7b.
            ASSERT_EQ(out, TBytes{static_cast<std::uint8_t>(value << 4 | 7)}) << "character " << c;
        }
        ASSERT_EQ(HexToBytes(std::string{'7', ch}, out), isHex) << "character " << c;
        if (isHex) {
            ASSERT_EQ(out, TBytes{static_cast<std::uint8_t>(0x70 | value)}) << "character " << c;
        }
    }
}

TEST(HexRoundTripTest, BytesSurviveAndUppercaseReadsTheSame) {
    test::TRandom random(0x4e8);
    // Starts at 1 because HexToBytes refuses an empty text, so zero bytes would not survive the
    // trip. The lengths run 1, 8, 15 and so on up to 295.
    for (std::size_t n = 1; n <= 300; n += 7) {
        const TBytes bytes = random.Data(n);
        const std::string hex = BytesToHex(bytes);
        ASSERT_EQ(hex.size(), 2 * n);
        for (char c : hex)
            ASSERT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << hex;
        TBytes back;
        ASSERT_TRUE(HexToBytes(hex, back));
        EXPECT_EQ(back, bytes);
        std::string upper = hex;
        for (auto& c : upper)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        ASSERT_TRUE(HexToBytes(upper, back));
        EXPECT_EQ(back, bytes);
    }
}

} // namespace
} // namespace qv
