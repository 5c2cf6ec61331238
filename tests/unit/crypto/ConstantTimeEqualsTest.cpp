/*
 * Checks the answers of the string comparison meant for proofs. A table covers lengths, embedded
 * NULs and bytes above 0x7F in both argument orders, and a second test flips every single bit of a
 * 64-character value.
 */
#include "uQVCrypto.h"

#include <gtest/gtest.h>

#include <ostream>

namespace qv {
namespace {

struct TCompareCase {
    const char* name;
    std::string a, b;
    bool equal;
    friend void PrintTo(const TCompareCase& c, std::ostream* os) { *os << c.name; }
};

// The rows with a NUL give their length explicitly, and "after_nul" would pass as equal in a
// comparison that stops at the NUL. The last row pairs two bytes with one, although both texts are
// one UTF-16 unit long.
const TCompareCase kCases[] = {
    {"both_empty", "", "", true},
    {"one_empty", "a", "", false},
    {"same", "abc", "abc", true},
    {"last_differs", "abc", "abd", false},
    {"first_differs", "abc", "bbc", false},
    {"prefix", "abc", "abcd", false},
    {"high_bit_only", "\x80", std::string("\0", 1), false},
    {"after_nul", std::string("a\0b", 3), std::string("a\0c", 3), false},
    {"case_matters", "ABCDEF", "abcdef", false},
    {"same_utf16_length_other_bytes", "\xC3\xA9", "e", false},
};

class ConstantTimeEqualsTest : public ::testing::TestWithParam<TCompareCase> {};

TEST_P(ConstantTimeEqualsTest, ComparesWholeStrings) {
    const auto& c = GetParam();
    EXPECT_EQ(ConstantTimeEquals(c.a, c.b), c.equal);
    // Swapping the arguments puts the shorter string on the other side, so neither length may be
    // favoured.
    EXPECT_EQ(ConstantTimeEquals(c.b, c.a), c.equal);
}

INSTANTIATE_TEST_SUITE_P(Pairs, ConstantTimeEqualsTest, ::testing::ValuesIn(kCases),
                         [](const auto& test) { return std::string(test.param.name); });

// A difference at any one position of a proof-sized value is seen, including the very last byte.
TEST(ConstantTimeEqualsTest, DifferenceAtEveryPositionOfAProof) {
    const std::string proof = "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7";
    for (std::size_t i = 0; i < proof.size(); ++i) {
        // The bit moves from 1 to 128; the next shift falls out of the byte and gives 0, which
        // ends the loop after eight rounds.
        for (unsigned char bit = 1; bit != 0; bit = static_cast<unsigned char>(bit << 1)) {
            std::string other = proof;
            other[i] = static_cast<char>(static_cast<unsigned char>(other[i]) ^ bit);
            ASSERT_FALSE(ConstantTimeEquals(proof, other)) << "position " << i << " bit " << int(bit);
        }
    }
    EXPECT_TRUE(ConstantTimeEquals(proof, std::string(proof)));
}

} // namespace
} // namespace qv
