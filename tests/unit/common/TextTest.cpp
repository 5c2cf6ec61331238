#include "uText.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace qv {
namespace {

struct Utf8Case {
    const char* name;
    std::string bytes;
    bool valid;
    std::string lenient;
    std::size_t utf16Units;
};

class Utf8Decoding : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8Decoding, ValidityLenientFormAndUtf16Length) {
    const Utf8Case& c = GetParam();
    EXPECT_EQ(IsValidUtf8(c.bytes), c.valid);
    EXPECT_EQ(DecodeUtf8Lenient(c.bytes), c.lenient);
    EXPECT_EQ(Utf16Length(c.bytes), c.utf16Units);
    EXPECT_TRUE(IsValidUtf8(DecodeUtf8Lenient(c.bytes)));
}

const std::string kFffd = "\xEF\xBF\xBD";

INSTANTIATE_TEST_SUITE_P(
    Table, Utf8Decoding,
    ::testing::Values(Utf8Case{"Empty", "", true, "", 0}, Utf8Case{"Ascii", "ABC|123", true, "ABC|123", 7},
                      Utf8Case{"TwoByte", "\xC3\xA9", true, "\xC3\xA9", 1},
                      Utf8Case{"Cjk", "\xE4\xB8\xAD\xE6\x96\x87", true, "\xE4\xB8\xAD\xE6\x96\x87", 2},
                      Utf8Case{"AstralCountsTwo", "\xF0\x9F\x98\x80", true, "\xF0\x9F\x98\x80", 2},
                      Utf8Case{"LoneContinuation", "a\x80z", false, "a" + kFffd + "z", 3},
                      Utf8Case{"OverlongSlash", "\xC0\xAF", false, kFffd + kFffd, 2},
                      Utf8Case{"Surrogate", "\xED\xA0\x80", false, kFffd + kFffd + kFffd, 3},
                      Utf8Case{"AboveMax", "\xF4\x90\x80\x80", false, kFffd + kFffd + kFffd + kFffd, 4},
                      Utf8Case{"TruncatedAtEnd", "x\xE4\xB8", false, "x" + kFffd, 2},
                      Utf8Case{"TruncatedThenAscii", "\xF0\x9F\x98Z", false, kFffd + "Z", 2},
                      Utf8Case{"NulIsText", std::string("a\0b", 3), true, std::string("a\0b", 3), 3}),
    [](const auto& test) { return test.param.name; });

TEST(TextCase, AsciiOnlyLoweringLeavesOtherBytes) {
    EXPECT_EQ(AsciiLowerCase("ABCdef\xC3\x89Z"), "abcdef\xC3\x89z");
    EXPECT_EQ(AsciiUpperCase("abc-\xC3\xA9"), "ABC-\xC3\xA9");
    EXPECT_TRUE(AsciiEqualsIgnoreCase("Device.ab", "device.AB"));
    EXPECT_FALSE(AsciiEqualsIgnoreCase("Device.ab", "Device.abc"));
}

TEST(TextTrim, RemovesSpacesAndControlsAtBothEnds) {
    EXPECT_EQ(Trim("  \t abc d \r\n"), "abc d");
    EXPECT_EQ(Trim(" \t "), "");
    EXPECT_EQ(Trim(""), "");
}

// The phones' sequence numbers and the phone simulator's ports and times are read through it.
TEST(TextDecimal, DigitsWithinTheRangeOnly) {
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    struct TCase {
        const char* Text;
        std::int64_t Min, Max;
        bool Ok;
        std::int64_t Value;
    };
    const TCase cases[] = {
        {"0", 0, 10, true, 0},
        {"007", 1, 10, true, 7},
        {"65535", 1, 65535, true, 65535},
        {"65536", 1, 65535, false, 0},
        {"0", 1, 65535, false, 0},
        {"9223372036854775807", 1, kMax, true, kMax},
        {"9223372036854775808", 1, kMax, false, 0}, // one past the largest: no overflow
        {"99999999999999999999999", 0, kMax, false, 0},
        {"", 0, 10, false, 0},
        {"+1", 0, 10, false, 0},
        {"-1", -5, 10, false, 0},
        {" 1", 0, 10, false, 0},
        {"1 ", 0, 10, false, 0},
        {"1e3", 0, 10000, false, 0},
        {"\xd9\xa1", 0, 10, false, 0}, // ARABIC-INDIC DIGIT ONE is not a digit here
    };
    for (const TCase& c : cases) {
        std::int64_t value = -1;
        EXPECT_EQ(ParseDecimal(c.Text, c.Min, c.Max, value), c.Ok) << c.Text;
        EXPECT_EQ(value, c.Value) << c.Text;
    }
}

} // namespace
} // namespace qv
