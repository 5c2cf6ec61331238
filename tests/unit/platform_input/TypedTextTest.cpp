#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "uTypedText.h"

namespace qv {
namespace {

TTypedPiece Text(std::u16string text) {
    return {TTypedKind::tkText, std::move(text)};
}
const TTypedPiece kTab{TTypedKind::tkTab, {}};
const TTypedPiece kReturn{TTypedKind::tkReturn, {}};

const std::u16string kGrin = u"\U0001F600"; // a surrogate pair
const std::u16string kTwentyAscii = u"abcdefghijklmnopqrst";

void PrintTo(const TTypedPiece& piece, std::ostream* os) {
    switch (piece.Kind) {
    case TTypedKind::tkTab:
        *os << "Tab";
        return;
    case TTypedKind::tkReturn:
        *os << "Return";
        return;
    case TTypedKind::tkText:
        break;
    }
    *os << "Text(";
    for (const char16_t unit : piece.Text) {
        *os << std::hex << static_cast<unsigned>(unit) << ' ';
    }
    *os << ')';
}

struct TUtf16Case {
    const char* FName;
    std::string FUtf8;
    std::u16string FExpected;
};

void PrintTo(const TUtf16Case& c, std::ostream* os) {
    *os << c.FName;
}

class Utf16FromUtf8LenientTest : public testing::TestWithParam<TUtf16Case> {};

TEST_P(Utf16FromUtf8LenientTest, Encodes) {
    EXPECT_EQ(Utf16FromUtf8Lenient(GetParam().FUtf8), GetParam().FExpected);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, Utf16FromUtf8LenientTest,
    testing::Values(TUtf16Case{"Empty", "", u""}, TUtf16Case{"Ascii", "A1-", u"A1-"},
                    TUtf16Case{"TwoByte", "\xC3\xA9", u"\u00E9"},
                    TUtf16Case{"ThreeByteCjk", "\xE6\xBC\xA2\xE5\xAD\x97", u"\u6F22\u5B57"},
                    TUtf16Case{"FourByteIsAPair", "\xF0\x9F\x98\x80", u"\xD83D\xDE00"},
                    TUtf16Case{"HighestCodePoint", "\xF4\x8F\xBF\xBF", u"\xDBFF\xDFFF"},
                    TUtf16Case{"NulKept", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
                    TUtf16Case{"StrayByteIsReplaced",
                               "a\xFF"
                               "b",
                               u"a\uFFFDb"},
                    TUtf16Case{"TruncatedSequenceIsReplaced", "a\xE2\x82", u"a\uFFFD"},
                    TUtf16Case{"EncodedSurrogateIsReplaced", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"}),
    [](const testing::TestParamInfo<TUtf16Case>& test) { return std::string(test.param.FName); });

struct TPiecesCase {
    const char* FName;
    std::string FUtf8;
    std::vector<TTypedPiece> FExpected;
};

void PrintTo(const TPiecesCase& c, std::ostream* os) {
    *os << c.FName;
}

class TypedPiecesTest : public testing::TestWithParam<TPiecesCase> {};

TEST_P(TypedPiecesTest, CutsTextAndMapsKeys) {
    EXPECT_EQ(TypedPieces(GetParam().FUtf8), GetParam().FExpected);
}

const std::string kGrinUtf8 = "\xF0\x9F\x98\x80";

INSTANTIATE_TEST_SUITE_P(
    Texts, TypedPiecesTest,
    testing::Values(
        TPiecesCase{"Empty", "", {}}, TPiecesCase{"Word", "abc", {Text(u"abc")}},
        TPiecesCase{"TabBetween", "a\tb", {Text(u"a"), kTab, Text(u"b")}},
        TPiecesCase{"LineFeed", "a\nb", {Text(u"a"), kReturn, Text(u"b")}},
        TPiecesCase{"CarriageReturn", "a\rb", {Text(u"a"), kReturn, Text(u"b")}},
        TPiecesCase{"CrLfIsOneReturn", "a\r\nb", {Text(u"a"), kReturn, Text(u"b")}},
        TPiecesCase{"LfCrIsTwo", "a\n\rb", {Text(u"a"), kReturn, kReturn, Text(u"b")}},
        TPiecesCase{"CrCrLfIsTwo", "\r\r\n", {kReturn, kReturn}},
        TPiecesCase{"TwoCrLf", "\r\n\r\n", {kReturn, kReturn}},
        TPiecesCase{"TrailingCr", "a\r", {Text(u"a"), kReturn}},
        TPiecesCase{"OnlyKeys", "\t\n\t", {kTab, kReturn, kTab}},
        // Control characters other than Tab and line breaks are part of the text (GS1's GS).
        TPiecesCase{"GroupSeparatorIsText",
                    "01\x1D"
                    "10",
                    {Text(u"01\x1D"
                          u"10")}},
        TPiecesCase{"VerticalTabIsText", "a\vb", {Text(u"a\vb")}},
        TPiecesCase{"TwentyUnitsIsOnePiece", "abcdefghijklmnopqrst", {Text(kTwentyAscii)}},
        TPiecesCase{"TwentyOneUnitsIsTwo", "abcdefghijklmnopqrstu", {Text(kTwentyAscii), Text(u"u")}},
        TPiecesCase{
            "PairEndingAtTwenty", "abcdefghijklmnopqr" + kGrinUtf8, {Text(u"abcdefghijklmnopqr" + kGrin)}},
        TPiecesCase{"PairAcrossTwentyMovesWhole",
                    "abcdefghijklmnopqrs" + kGrinUtf8,
                    {Text(u"abcdefghijklmnopqrs"), Text(kGrin)}},
        TPiecesCase{"ChunksRestartAfterKey",
                    "abcdefghijklmnopqrs\tabcdefghijklmnopqrst",
                    {Text(u"abcdefghijklmnopqrs"), kTab, Text(kTwentyAscii)}},
        TPiecesCase{"CjkOverTwenty",
                    "\xE4\xB8\x80\xE4\xB8\x80\xE4\xB8\x80\xE4\xB8\x80\xE4\xB8\x80\xE4\xB8\x80\xE4\xB8\x80"
                    "\xE4\xB8\x80\xE4\xB8\x80\xE4\xB8\x80\xE4\xB8\x80\xE4\xB8\x80\xE4\xB8\x80\xE4\xB8\x80"
                    "\xE4\xB8\x80\xE4\xB8\x80\xE4\xB8\x80\xE4\xB8\x80\xE4\xB8\x80\xE4\xB8\x80\xE4\xB8\x80",
                    {Text(std::u16string(20, u'\u4E00')), Text(u"\u4E00")}},
        TPiecesCase{"IllFormedTypesReplacement", "\xFF\n", {Text(u"\uFFFD"), kReturn}}),
    [](const testing::TestParamInfo<TPiecesCase>& test) { return std::string(test.param.FName); });

bool IsHigh(char16_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}
bool IsLow(char16_t unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

// Wherever the pairs fall against the chunk bound, no piece is longer than the bound, none holds
// half a pair, each is as long as it can be, and together they are the text.
TEST(TypedPiecesTest, PairsNeverSplitAtAnyOffset) {
    for (const std::size_t maxUnits : {std::size_t{2}, std::size_t{3}, std::size_t{7}, kTypedChunkMaxUnits}) {
        for (std::size_t prefix = 0; prefix <= 2 * maxUnits + 1; ++prefix) {
            std::string utf8(prefix, 'x');
            std::u16string expected(prefix, u'x');
            for (int i = 0; i < 5; ++i) {
                utf8 += kGrinUtf8 + "y";
                expected += kGrin + u"y";
            }
            const std::vector<TTypedPiece> pieces = TypedPieces(utf8, maxUnits);
            std::u16string joined;
            for (std::size_t i = 0; i < pieces.size(); ++i) {
                const std::u16string& text = pieces[i].Text;
                SCOPED_TRACE(testing::Message()
                             << "bound " << maxUnits << ", prefix " << prefix << ", piece " << i);
                ASSERT_EQ(pieces[i].Kind, TTypedKind::tkText);
                ASSERT_FALSE(text.empty());
                EXPECT_LE(text.size(), maxUnits);
                EXPECT_FALSE(IsLow(text.front()));
                EXPECT_FALSE(IsHigh(text.back()));
                if (i + 1 < pieces.size()) {
                    // Shorter than the bound only where the next unit is the pair's other half.
                    const bool full = text.size() == maxUnits;
                    const bool pairNext = text.size() + 1 == maxUnits && IsHigh(pieces[i + 1].Text.front());
                    EXPECT_TRUE(full || pairNext);
                }
                joined += text;
            }
            EXPECT_EQ(joined, expected);
        }
    }
}

// A bound below a pair's size is raised to 2, so a pair still goes out whole.
TEST(TypedPiecesTest, BoundBelowTwoKeepsPairsWhole) {
    EXPECT_EQ(TypedPieces("a" + kGrinUtf8, 1), (std::vector<TTypedPiece>{Text(u"a"), Text(kGrin)}));
    EXPECT_EQ(TypedPieces("abc", 0), (std::vector<TTypedPiece>{Text(u"ab"), Text(u"c")}));
}

struct TPostedEvent {
    TTypedPiece FPiece;
    bool FDown;
    bool operator==(const TPostedEvent&) const = default;
};

void PrintTo(const TPostedEvent& event, std::ostream* os) {
    PrintTo(event.FPiece, os);
    *os << (event.FDown ? " down" : " up");
}

struct TSendCase {
    const char* FName;
    TSubmitKey FSubmit;
    std::vector<TPostedEvent> FFailing;
    bool FExpectedResult;
    std::vector<TPostedEvent> FExpectedEvents;
};

void PrintTo(const TSendCase& c, std::ostream* os) {
    *os << c.FName;
}

class SendTypedPiecesTest : public testing::TestWithParam<TSendCase> {};

const std::vector<TTypedPiece> kSent{Text(u"ab"), kTab, Text(u"c")};
const TPostedEvent kAbDown{Text(u"ab"), true};
const TPostedEvent kAbUp{Text(u"ab"), false};
const TPostedEvent kTabDown{kTab, true};
const TPostedEvent kTabUp{kTab, false};
const TPostedEvent kCDown{Text(u"c"), true};
const TPostedEvent kCUp{Text(u"c"), false};
const TPostedEvent kReturnDown{kReturn, true};
const TPostedEvent kReturnUp{kReturn, false};

TEST_P(SendTypedPiecesTest, SendsInOrderStopsAtFirstFailure) {
    const TSendCase& c = GetParam();
    std::vector<TPostedEvent> events;
    const bool result = SendTypedPieces(kSent, c.FSubmit, [&](const TTypedPiece& piece, bool down) {
        const TPostedEvent event{piece, down};
        events.push_back(event);
        return std::find(c.FFailing.begin(), c.FFailing.end(), event) == c.FFailing.end();
    });
    EXPECT_EQ(result, c.FExpectedResult);
    EXPECT_EQ(events, c.FExpectedEvents);
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, SendTypedPiecesTest,
    testing::Values(
        TSendCase{"TextOnly", TSubmitKey::skNone, {}, true, {kAbDown, kAbUp, kTabDown, kTabUp, kCDown, kCUp}},
        TSendCase{"ThenReturn",
                  TSubmitKey::skReturn,
                  {},
                  true,
                  {kAbDown, kAbUp, kTabDown, kTabUp, kCDown, kCUp, kReturnDown, kReturnUp}},
        TSendCase{"ThenTab",
                  TSubmitKey::skTab,
                  {},
                  true,
                  {kAbDown, kAbUp, kTabDown, kTabUp, kCDown, kCUp, kTabDown, kTabUp}},
        TSendCase{"PressFailsReleaseSentThenStop",
                  TSubmitKey::skReturn,
                  {kTabDown},
                  false,
                  {kAbDown, kAbUp, kTabDown, kTabUp}},
        TSendCase{"LastReleaseFailsNoSubmit",
                  TSubmitKey::skReturn,
                  {kCUp},
                  false,
                  {kAbDown, kAbUp, kTabDown, kTabUp, kCDown, kCUp}},
        TSendCase{"SubmitPressFailsReleaseStillSent",
                  TSubmitKey::skReturn,
                  {kReturnDown},
                  false,
                  {kAbDown, kAbUp, kTabDown, kTabUp, kCDown, kCUp, kReturnDown, kReturnUp}}),
    [](const testing::TestParamInfo<TSendCase>& test) { return std::string(test.param.FName); });

TEST(SendTypedPiecesTest, EmptyTextSendsOnlyTheSubmitKey) {
    std::vector<TPostedEvent> events;
    EXPECT_TRUE(SendTypedPieces({}, TSubmitKey::skTab, [&](const TTypedPiece& piece, bool down) {
        events.push_back({piece, down});
        return true;
    }));
    EXPECT_EQ(events, (std::vector<TPostedEvent>{kTabDown, kTabUp}));
}

} // namespace
} // namespace qv
