#include <gtest/gtest.h>

#include "uRepeatFilter.h"

#include <ostream>
#include <string>
#include <vector>

namespace qv {
namespace {

using namespace std::chrono_literals;

// One scan of a sequence: when (seconds after the start), from which phone, which text, whether
// it is a repeat, and whether its paste then failed.
struct TStep {
    int At;
    const char* Phone;
    const char* Text;
    bool Repeat;
    bool Failed = false;
};

struct TRepeatCase {
    const char* Name;
    int Window;
    std::vector<TStep> Steps;
    friend void PrintTo(const TRepeatCase& c, std::ostream* os) { *os << c.Name; }
};

class RepeatRule : public ::testing::TestWithParam<TRepeatCase> {};

TEST_P(RepeatRule, IgnoresTheSameTextOfTheSamePhoneWithinTheWindow) {
    TRepeatFilter filter;
    const auto start = TRepeatFilter::TClock::now();
    int index = 0;
    for (const TStep& step : GetParam().Steps) {
        EXPECT_EQ(filter.IsRepeat(step.Phone, step.Text, start + std::chrono::seconds(step.At),
                                  std::chrono::seconds(GetParam().Window)),
                  step.Repeat)
            << "step " << index;
        if (step.Failed) {
            filter.Forget(step.Phone);
        }
        ++index;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, RepeatRule,
    ::testing::Values(
        TRepeatCase{"OffWhenZero", 0, {{0, "A", "x", false}, {0, "A", "x", false}}},
        TRepeatCase{"SameTextWithinTheWindow", 2, {{0, "A", "x", false}, {1, "A", "x", true}}},
        TRepeatCase{"AtTheEdgeOfTheWindow", 2, {{0, "A", "x", false}, {2, "A", "x", true}}},
        TRepeatCase{"AfterTheWindow", 2, {{0, "A", "x", false}, {3, "A", "x", false}}},
        TRepeatCase{"OtherPhone", 5, {{0, "A", "x", false}, {1, "B", "x", false}}},
        TRepeatCase{"OtherText", 5, {{0, "A", "x", false}, {1, "A", "y", false}, {2, "A", "x", false}}},
        // Texts differ in letter case or a trailing character: both are pasted.
        TRepeatCase{
            "TextsCompareExactly", 5, {{0, "A", "x", false}, {1, "A", "X", false}, {2, "A", "X ", false}}},
        // A held trigger: each read renews the window, so none of the reads gets through.
        TRepeatCase{"HeldTriggerStaysIgnored",
                    2,
                    {{0, "A", "x", false}, {2, "A", "x", true}, {4, "A", "x", true}, {7, "A", "x", false}}},
        // The phones keep their own last scans.
        TRepeatCase{"PhonesApart",
                    5,
                    {{0, "A", "x", false}, {0, "B", "y", false}, {1, "A", "x", true}, {1, "B", "y", true}}},
        // A scan that failed to paste is no reason to refuse the same scan again.
        TRepeatCase{"FailedScanIsNotRepeated", 5, {{0, "A", "x", false, true}, {1, "A", "x", false}}},
        // A clock that went back (a test's clock, a resumed machine) is no repeat.
        TRepeatCase{"EarlierTime", 5, {{10, "A", "x", false}, {5, "A", "x", false}}}),
    [](const ::testing::TestParamInfo<TRepeatCase>& test) { return std::string(test.param.Name); });

} // namespace
} // namespace qv
