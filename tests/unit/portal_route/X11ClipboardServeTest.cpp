#include "uX11ClipboardServe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <ostream>
#include <string>

namespace qv {
namespace {

const TX11TextAtoms kAtoms{/*Targets*/ 300,    /*Timestamp*/ 301,
                           /*Utf8String*/ 302, /*TextPlainUtf8*/ 303,
                           /*String*/ 31,      /*PasswordHint*/ 304};
const TX11Offer kLatin1{/*Latin1Text*/ true, /*Concealed*/ false};
const TX11Offer kWide{/*Latin1Text*/ false, /*Concealed*/ false};
const TX11Offer kConcealed{/*Latin1Text*/ false, /*Concealed*/ true};
constexpr std::uint32_t kOtherAtom = 999; // e.g. image/png, MULTIPLE, text/html

struct TAnswerCase {
    const char* name;
    std::uint32_t target;
    TX11Offer offer;
    TX11Answer answer;
    bool fetch;
};
void PrintTo(const TAnswerCase& c, std::ostream* os) {
    *os << c.name;
}

class X11Answer : public testing::TestWithParam<TAnswerCase> {};

TEST_P(X11Answer, EachTargetGetsItsAnswerAndOnlyTextCountsAsAFetch) {
    const TAnswerCase& c = GetParam();
    const TX11Answer answer = ChooseX11Answer(c.target, kAtoms, c.offer);
    EXPECT_EQ(answer, c.answer);
    EXPECT_EQ(IsX11Fetch(answer), c.fetch);
}

INSTANTIATE_TEST_SUITE_P(
    Targets, X11Answer,
    testing::Values(
        TAnswerCase{"targets", 300, kLatin1, TX11Answer::xaTargets, false},
        TAnswerCase{"timestamp", 301, kLatin1, TX11Answer::xaTimestamp, false},
        TAnswerCase{"utf8_string", 302, kWide, TX11Answer::xaUtf8, true},
        TAnswerCase{"text_plain_utf8", 303, kWide, TX11Answer::xaUtf8, true},
        TAnswerCase{"string_when_latin1_fits", 31, kLatin1, TX11Answer::xaLatin1, true},
        TAnswerCase{"string_refused_when_it_does_not_fit", 31, kWide, TX11Answer::xaRefuse, false},
        // A clipboard manager reads the hint of every new owner: that is no paste.
        TAnswerCase{"hint_when_concealed_is_no_fetch", 304, kConcealed, TX11Answer::xaHint, false},
        TAnswerCase{"hint_refused_when_not_concealed", 304, kLatin1, TX11Answer::xaRefuse, false},
        TAnswerCase{"concealed_text_is_still_a_fetch", 302, kConcealed, TX11Answer::xaUtf8, true},
        TAnswerCase{"unknown_target_refused", kOtherAtom, kLatin1, TX11Answer::xaRefuse, false},
        TAnswerCase{"none_refused", 0, kLatin1, TX11Answer::xaRefuse, false}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(X11Targets, OfferedTargetsAnswerEveryOfferedTargetWithData) {
    for (const TX11Offer& offer : {kLatin1, kWide, kConcealed, TX11Offer{true, true}}) {
        const std::vector<std::uint32_t> offered = OfferedX11Targets(kAtoms, offer);
        EXPECT_EQ(offered.front(), kAtoms.Targets);
        EXPECT_EQ(std::count(offered.begin(), offered.end(), kAtoms.String), offer.Latin1Text ? 1 : 0);
        EXPECT_EQ(std::count(offered.begin(), offered.end(), kAtoms.PasswordHint), offer.Concealed ? 1 : 0);
        for (const std::uint32_t target : offered) {
            EXPECT_NE(ChooseX11Answer(target, kAtoms, offer), TX11Answer::xaRefuse) << target;
        }
    }
}

TEST(X11Targets, AReaderKeepsDataTargetsAndSkipsTheOnesAboutTheSelection) {
    for (const char* meta : {"TARGETS", "TIMESTAMP", "MULTIPLE", "SAVE_TARGETS", "DELETE"}) {
        EXPECT_TRUE(IsX11MetaTarget(meta)) << meta;
    }
    for (const char* data :
         {"UTF8_STRING", "image/png", "text/html", "STRING", kPasswordHintTarget, "targets"}) {
        EXPECT_FALSE(IsX11MetaTarget(data)) << data;
    }
}

TEST(X11Targets, AnOldClientWithoutPropertyGetsTheAnswerInTheTargetsName) {
    EXPECT_EQ(X11AnswerProperty(0, 302), 302U);
    EXPECT_EQ(X11AnswerProperty(444, 302), 444U);
}

struct TTimeCase {
    const char* name;
    std::uint32_t request;
    std::uint32_t claim;
    bool served;
};
void PrintTo(const TTimeCase& c, std::ostream* os) {
    *os << c.name;
}

class X11RequestTime : public testing::TestWithParam<TTimeCase> {};

TEST_P(X11RequestTime, RequestsOlderThanTheClaimWereForThePreviousOwner) {
    const TTimeCase& c = GetParam();
    EXPECT_EQ(X11RequestAfterClaim(c.request, c.claim), c.served);
}

INSTANTIATE_TEST_SUITE_P(Times, X11RequestTime,
                         testing::Values(TTimeCase{"current_time", 0, 5000, true},
                                         TTimeCase{"same_time", 5000, 5000, true},
                                         TTimeCase{"later", 5001, 5000, true},
                                         TTimeCase{"earlier", 4999, 5000, false},
                                         TTimeCase{"later_across_the_wrap", 10, 0xFFFFFF00U, true},
                                         TTimeCase{"earlier_across_the_wrap", 0xFFFFFF00U, 10, false}),
                         [](const auto& test) { return std::string(test.param.name); });

struct TLatin1Case {
    const char* name;
    std::string utf8;
    std::optional<std::string> latin1;
};
void PrintTo(const TLatin1Case& c, std::ostream* os) {
    *os << c.name;
}

class Latin1 : public testing::TestWithParam<TLatin1Case> {};

TEST_P(Latin1, OnlyTextWithinLatin1Converts) {
    const TLatin1Case& c = GetParam();
    EXPECT_EQ(Latin1FromUtf8(c.utf8), c.latin1);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, Latin1,
    testing::Values(TLatin1Case{"ascii", "01234567890128", std::string("01234567890128")},
                    TLatin1Case{"empty", "", std::string()},
                    TLatin1Case{"accented", "Caf\xC3\xA9 \xC2\xA3", std::string("Caf\xE9 \xA3")},
                    TLatin1Case{"highest_latin1", "\xC3\xBF", std::string("\xFF")},
                    TLatin1Case{"first_above_latin1", "\xC4\x80", std::nullopt},
                    TLatin1Case{"euro", "\xE2\x82\xAC", std::nullopt},
                    TLatin1Case{"cjk", "\xE6\xB8\xAC", std::nullopt},
                    TLatin1Case{"emoji", "\xF0\x9F\x98\x80", std::nullopt},
                    TLatin1Case{"overlong_ascii", "\xC1\x81", std::nullopt},
                    TLatin1Case{"truncated", "a\xC3", std::nullopt},
                    TLatin1Case{"bad_continuation", "\xC3\x41", std::nullopt}),
    [](const auto& test) { return std::string(test.param.name); });

} // namespace
} // namespace qv
