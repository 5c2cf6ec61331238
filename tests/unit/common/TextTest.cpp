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
    friend void PrintTo(const Utf8Case& c, std::ostream* os) { *os << c.name; }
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

// ---- Text from outside, as shown ----------------------------------------------------------------

const std::string kFsi = "\u2068";
const std::string kPdi = "\u2069";

struct ShownCase {
    const char* Name;
    std::string Outside;
    std::string Shown;
};

void PrintTo(const ShownCase& c, std::ostream* os) {
    *os << c.Name;
}

class Shown : public ::testing::TestWithParam<ShownCase> {};

TEST_P(Shown, CannotForgeALineNorHideWhatItSays) {
    const std::string shown = ShownText(GetParam().Outside);
    EXPECT_EQ(shown, GetParam().Shown);
    EXPECT_TRUE(IsValidUtf8(shown));
    // Nothing that breaks a line, in any of the ways a log or a label breaks one, is left.
    for (const std::string breaker : {"\r", "\n", "\v", "\f", "\u0085", "\u2028", "\u2029"}) {
        EXPECT_EQ(shown.find(breaker), std::string::npos) << "a line break is left";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, Shown,
    ::testing::Values(
        ShownCase{"PlainNamesOfAnyScriptStayAsTheyAre", "Ann's Phone 📱 測試 テスト Ñandú",
                  "Ann's Phone 📱 測試 テスト Ñandú"},
        ShownCase{"Empty", "", ""},
        // A forged time stamp and line of the server's own after a paragraph separator.
        ShownCase{"ParagraphSeparatorCannotStartALine",
                  "Service Unavailable\u20292027-01-01 12:00:00  Secure pairing completed: Boss",
                  "Service Unavailable\\u20292027-01-01 12:00:00  Secure pairing completed: Boss"},
        ShownCase{"LineBreaksOfEveryKind", "a\r\nb\nc\rd\ve\ff\u0085g\u2028h",
                  "a\\r\\nb\\nc\\rd\\x0Be\\x0Cf\\u0085g\\u2028h"},
        ShownCase{"TerminalControlsAreShownNotObeyed", std::string("\x1B[2J\x07\x08\x7F\x00.", 9),
                  "\\x1B[2J\\x07\\x08\\x7F\\x00."},
        ShownCase{"TabIsShown", "a\tb", "a\\tb"},
        // "Bob's Phone" spelled backwards behind U+202E would show as "Bob's Phone".
        ShownCase{"RightToLeftOverrideActsOnNothing", "\u202Eenohp s'boB",
                  kFsi + "\\u202Eenohp s'boB" + kPdi},
        ShownCase{"EveryBidiControlIsNeutralised",
                  "\u202A\u202B\u202C\u202D\u2066\u2067\u2068\u2069\u200E\u200F\u061C",
                  kFsi + "\\u202A\\u202B\\u202C\\u202D\\u2066\\u2067\\u2068\\u2069\\u200E\\u200F\\u061C" +
                      kPdi},
        // A right-to-left name cannot move the address that follows it in the line.
        ShownCase{"RightToLeftLettersAreIsolated", "שלום 1", kFsi + "שלום 1" + kPdi},
        ShownCase{"IllFormedBytesShowAsReplacement", "a\xFF\xC0z", "a\uFFFD\uFFFDz"}),
    [](const auto& test) { return std::string(test.param.Name); });

// The cap counts what is shown; the cut falls on a code point and is marked.
TEST(ShownLength, LongTextIsCutOnACodePointWithAnEllipsis) {
    struct TRow {
        const char* Name;
        std::string Outside;
        std::size_t Max;
        std::string Shown;
    };
    const TRow rows[] = {
        {"exactly the cap", std::string(200, 'x'), 200, std::string(200, 'x')},
        {"one over the cap", std::string(201, 'x'), 200, std::string(200, 'x') + "…"},
        {"a 60,114-character reason", std::string(60114, 'r'), 200, std::string(200, 'r') + "…"},
        {"multi-byte letters cut whole", "測試測試", 3, "測試測…"},
        {"an emoji is never split", "ab📱📱", 3, "ab📱…"},
        {"an escape is never split", "ab\n", 3, "ab…"},
        {"escapes count as shown", "\n\n\n", 4, "\\n\\n…"},
    };
    for (const TRow& row : rows) {
        const std::string shown = ShownText(row.Outside, row.Max);
        EXPECT_EQ(shown, row.Shown) << row.Name;
        EXPECT_TRUE(IsValidUtf8(shown)) << row.Name;
    }
    EXPECT_EQ(ShownText(std::string(500, 'x')).size(), kShownTextMaxCodePoints + std::string("…").size());
}

// Login items and desktop entries written by other programs may come as UTF-16 of either order.
TEST(TextUtf16, DecodesBothOrdersAndMarksWhatIsBroken) {
    struct TCase {
        std::string Bytes;
        bool BigEndian;
        std::string Utf8;
    };
    const TCase cases[] = {
        {std::string("<\0\xE9\0", 4), false, "<\xC3\xA9"},
        {std::string("\0<\x65\xE5", 4), true, "<\xE6\x97\xA5"},
        {std::string("\x3D\xD8\x00\xDE", 4), false, "\xF0\x9F\x98\x80"}, // a surrogate pair
        {std::string("\x3D\xD8", 2), false, "\xEF\xBF\xBD"},             // a lone high surrogate
        {std::string("\x00\xDE\x41\x00", 4), false,
         "\xEF\xBF\xBD"
         "A"},                                            // a lone low one
        {std::string("A\0B", 3), false, "A\xEF\xBF\xBD"}, // an odd last byte
        {"", false, ""},
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(DecodeUtf16(c.Bytes, c.BigEndian), c.Utf8);
    }
}

} // namespace
} // namespace qv
