#include "CryptoTestSupport.h"
#include "uSecureRandom.h"

#include <gtest/gtest.h>

#include <ostream>

#include <cerrno>
#include <cstring>
#include <vector>

namespace qv {
namespace {

// A scripted generator: each step is what one call returns (bytes written, or -1 with an errno).
// Written bytes carry their position in the whole stream, so a loop that restarts at the wrong place
// or skips a part is seen in the buffer.
struct TStep {
    long result;
    int error;
};

thread_local std::vector<TStep> gScript;
thread_local std::size_t gCalls;
thread_local std::size_t gProduced;

long ScriptedSource(std::uint8_t* buffer, std::size_t size) {
    const TStep step = gCalls < gScript.size() ? gScript[gCalls] : TStep{static_cast<long>(size), 0};
    ++gCalls;
    if (step.result < 0) {
        errno = step.error;
        return -1;
    }
    const std::size_t n = std::min(static_cast<std::size_t>(step.result), size);
    for (std::size_t i = 0; i < n; ++i)
        buffer[i] = static_cast<std::uint8_t>(1 + (gProduced + i) % 251);
    gProduced += n;
    return step.result;
}

struct TScriptCase {
    const char* name;
    std::vector<TStep> steps;
    std::size_t size;
    bool ok;
    friend void PrintTo(const TScriptCase& c, std::ostream* os) { *os << c.name; }
};

const TScriptCase kScripts[] = {
    {"single_full_read", {}, 40, true},
    {"short_reads", {{3, 0}, {1, 0}, {7, 0}}, 40, true},
    {"interrupted_then_full", {{-1, EINTR}, {-1, EINTR}}, 40, true},
    {"interrupted_between_short_reads", {{5, 0}, {-1, EINTR}, {6, 0}, {-1, EINTR}}, 40, true},
    {"failure", {{-1, EIO}}, 40, false},
    {"failure_after_short_read", {{10, 0}, {-1, ENOSYS}}, 40, false},
    {"no_progress", {{0, 0}}, 40, false},
    {"more_than_asked", {{41, 0}}, 40, false},
};

class FillRandomTest : public ::testing::TestWithParam<TScriptCase> {
protected:
    void SetUp() override {
        gScript = GetParam().steps;
        gCalls = 0;
        gProduced = 0;
    }
};

TEST_P(FillRandomTest, FillsEveryByteOrRaisesAndWipes) {
    const auto& c = GetParam();
    std::vector<std::uint8_t> buffer(c.size, 0);
    if (c.ok) {
        detail::FillRandom(buffer, &ScriptedSource);
        for (std::size_t i = 0; i < buffer.size(); ++i) {
            ASSERT_EQ(buffer[i], 1 + i % 251) << "byte " << i;
        }
    } else {
        try {
            detail::FillRandom(buffer, &ScriptedSource);
            FAIL() << "no exception";
        } catch (const ESecureRandomError& e) {
            EXPECT_STREQ(e.what(), "Unable to obtain secure random bytes");
        }
        EXPECT_EQ(buffer, std::vector<std::uint8_t>(c.size, 0)) << "partial random bytes left behind";
    }
}

INSTANTIATE_TEST_SUITE_P(Scripts, FillRandomTest, ::testing::ValuesIn(kScripts),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(SecureRandomTest, CountsAndForms) {
    EXPECT_TRUE(SecureRandomBytes(0).empty());
    EXPECT_TRUE(SecureRandomBytes(-5).empty());
    EXPECT_EQ(SecureRandomBytes(1).size(), 1u);
    EXPECT_EQ(SecureRandomHex(0), "");

    const std::string hex = SecureRandomHex(16);
    ASSERT_EQ(hex.size(), 32u);
    for (char c : hex)
        EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << hex;
    EXPECT_NE(SecureRandomHex(16), hex); // equal with probability 2^-128
    EXPECT_EQ(SecureRandomHex(32).size(), 64u);
}

// getrandom hands out at most 32 MiB - 1 bytes per call, so a larger request takes the short-read
// path of the real generator; the tail must be filled too.
TEST(SecureRandomTest, LargeRequestIsFilledToTheEnd) {
    constexpr int kSize = 40 << 20;
    const TBytes bytes = SecureRandomBytes(kSize);
    ASSERT_EQ(bytes.size(), static_cast<std::size_t>(kSize));
    std::size_t zeros = 0;
    for (std::size_t i = bytes.size() - (1 << 20); i < bytes.size(); ++i)
        zeros += bytes[i] == 0;
    // About 4096 zero bytes expected in the last MiB; all zero would mean it was never written.
    EXPECT_LT(zeros, 8192u);
}

} // namespace
} // namespace qv
