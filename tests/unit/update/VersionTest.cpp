#include "uUpdateChecker.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

struct TParseCase {
    const char* Text;
    bool Valid;
    TVersionParts Parts; // checked when valid
    friend void PrintTo(const TParseCase& c, std::ostream* os) { *os << "\"" << c.Text << "\""; }
};

class TryParseVersionTest : public ::testing::TestWithParam<TParseCase> {};

TEST_P(TryParseVersionTest, ParsesTheVersionFormat) {
    const TParseCase& c = GetParam();
    TVersionParts parts{9, 9, 9, 9};
    ASSERT_EQ(TryParseVersion(c.Text, parts), c.Valid) << "text: \"" << c.Text << "\"";
    if (c.Valid) {
        EXPECT_EQ(parts, c.Parts) << "text: \"" << c.Text << "\"";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Versions, TryParseVersionTest,
    ::testing::Values(
        TParseCase{"1.0", true, {1, 0, 0, 0}}, TParseCase{"1.0.3", true, {1, 0, 3, 0}},
        TParseCase{"2.10.0.7", true, {2, 10, 0, 7}}, TParseCase{"v1.0", true, {1, 0, 0, 0}},
        TParseCase{"V2.10.0.7", true, {2, 10, 0, 7}},
        TParseCase{" \t1.2.3\r\n", true, {1, 2, 3, 0}}, // spaces and control characters trimmed
        TParseCase{"  v1.2", true, {1, 2, 0, 0}},       // the v after trimming
        TParseCase{"007.010", true, {7, 10, 0, 0}},     // leading zeros are digits like any other
        TParseCase{"0.0", true, {0, 0, 0, 0}},
        TParseCase{"2147483647.0.0.2147483647", true, {2147483647, 0, 0, 2147483647}},
        TParseCase{"1.00000000000000000000000002", true, {1, 2, 0, 0}}, // long, but the value fits
        TParseCase{"", false, {}}, TParseCase{"   ", false, {}}, TParseCase{"v", false, {}},
        TParseCase{"1", false, {}},                                      // one part
        TParseCase{"v2", false, {}}, TParseCase{"1.2.3.4.5", false, {}}, // five parts
        TParseCase{".1.2", false, {}}, TParseCase{"1.2.", false, {}}, TParseCase{"1..2", false, {}},
        TParseCase{"1.2.3.4.", false, {}}, // a fifth, empty piece
        TParseCase{"v 1.2", false, {}},    // a space after the v
        TParseCase{"vv1.2", false, {}},    // one v only
        TParseCase{"1. 2", false, {}}, TParseCase{"1 .2", false, {}}, TParseCase{"1.2a", false, {}},
        TParseCase{"1.0.4-beta", false, {}}, TParseCase{"1.-2", false, {}}, TParseCase{"+1.2", false, {}},
        TParseCase{"1,2", false, {}}, TParseCase{"1_2", false, {}},
        TParseCase{"\xEF\xBC\x91.\xEF\xBC\x92", false, {}}, // full-width digits are not ASCII digits
        TParseCase{"1.2147483648", false, {}},              // above the largest signed 32-bit value
        TParseCase{"99999999999999999999.1", false, {}}));

struct TCompareCase {
    const char* A;
    const char* B;
    bool Valid;
    int Comparison;
    friend void PrintTo(const TCompareCase& c, std::ostream* os) { *os << c.A << " vs " << c.B; }
};

class CompareVersionsTest : public ::testing::TestWithParam<TCompareCase> {};

TEST_P(CompareVersionsTest, ComparesPartsAsNumbers) {
    const TCompareCase& c = GetParam();
    int comparison = 7;
    ASSERT_EQ(CompareVersions(c.A, c.B, comparison), c.Valid) << c.A << " vs " << c.B;
    EXPECT_EQ(comparison, c.Comparison) << c.A << " vs " << c.B;
}

INSTANTIATE_TEST_SUITE_P(
    Pairs, CompareVersionsTest,
    ::testing::Values(TCompareCase{"1.2", "1.2.0", true, 0}, TCompareCase{"1.2", "1.2.0.0", true, 0},
                      TCompareCase{"v1.0.3", "1.0.3", true, 0}, TCompareCase{"1.0.3.0", "1.0.3", true, 0},
                      TCompareCase{"1.10", "1.9", true, 1}, // numbers, not text
                      TCompareCase{"1.9", "1.10", true, -1}, TCompareCase{"1.0.4", "1.0.3", true, 1},
                      TCompareCase{"1.0.2", "1.0.3", true, -1}, TCompareCase{"1.0.3.1", "1.0.3", true, 1},
                      TCompareCase{"2.0", "1.99.99.99", true, 1}, // the first differing part decides
                      TCompareCase{"2147483647.0", "1.0", true, 1},
                      TCompareCase{"1.2.3.4", "1.2.3.5", true, -1},
                      // a failed comparison leaves 0, whichever side is not a version
                      TCompareCase{"2", "1.0", false, 0}, TCompareCase{"1.0", "2", false, 0},
                      TCompareCase{"", "", false, 0}));

} // namespace
} // namespace qv
