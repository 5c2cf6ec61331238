// A refused proof must take the same time whether its first or its last character is wrong;
// otherwise a peer could find a valid proof character by character from the reply times.
// Each case is timed beside an early-exit comparison of the same texts in the same run, and its
// gap between the medians must stay below half of that reference gap (see TimingComparison.h).
// Timing on a shared machine is noisy, so a failing case is measured once more before it fails.
#include "StoreTestSupport.h"
#include "TimingComparison.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

namespace qv {
namespace {

constexpr int kSamples = 10000;

std::string Altered(std::string text, std::size_t at) {
    text[at] = text[at] == '0' ? '1' : '0';
    return text;
}

// A wrong proof each way, with what the calls need kept alive.
struct TTimedPair {
    std::string FirstWrong;
    std::string LastWrong;
    std::function<bool(const std::string&)> Check; // false: refused, as expected of both
    std::shared_ptr<void> Keep;
    int Batch = 1; // calls per sample
};

struct TimingCase {
    const char* name;
    std::function<TTimedPair(const std::string& proof)> make;
    friend void PrintTo(const TimingCase& c, std::ostream* os) { *os << c.name; }
};

const std::string kMessage = "QV3|DATA|server|phone|1|PASTE|nonce|cipher|challenge";

TTimedPair CompareOnly(const std::string& proof) {
    return {Altered(proof, 0), Altered(proof, proof.size() - 1),
            [proof](const std::string& candidate) { return ConstantTimeEquals(proof, candidate); }, nullptr,
            50};
}

// Refused calls write nothing, so they can be repeated; an accepted one would write the file.
TTimedPair StoreCheck(const std::string& proof) {
    struct TState {
        testing::TTempFolder Folder;
        std::unique_ptr<TPairingStore> Store;
        TPairedDevice Device;
        std::string Error;
    };
    auto state = std::make_shared<TState>();
    state->Store = std::make_unique<TPairingStore>(state->Folder.File(testing::kFileName));
    state->Store->AddOrReplaceDevice("phone", "Phone", testing::kSecretA);
    TState* raw = state.get();
    return {Altered(proof, 0), Altered(proof, proof.size() - 1),
            [raw](const std::string& candidate) {
                return raw->Store->AuthenticateAndAdvance("phone", 1, kMessage, candidate, raw->Device,
                                                          raw->Error);
            },
            state, 5};
}

class ProofTiming : public ::testing::TestWithParam<TimingCase> {};

TEST_P(ProofTiming, SameTimeWhereverTheProofIsWrong) {
    const std::string proof = testing::PhoneProof(testing::kSecretA, kMessage);
    ASSERT_EQ(proof.size(), 64u);
    TTimedPair pair = GetParam().make(proof);
    ASSERT_FALSE(pair.Check(pair.FirstWrong));
    ASSERT_FALSE(pair.Check(pair.LastWrong));

    volatile bool sink = false;
    timing::TTimingFigures reference, measured;
    bool same = false;
    for (int attempt = 0; attempt < 2 && !same; ++attempt) {
        const std::uint32_t seed = 1000 + static_cast<std::uint32_t>(attempt);
        reference = timing::CompareTimings([&] { sink = timing::EarlyExitEquals(proof, pair.FirstWrong); },
                                           [&] { sink = timing::EarlyExitEquals(proof, pair.LastWrong); },
                                           kSamples, 50, seed);
        measured =
            timing::CompareTimings([&] { sink = pair.Check(pair.FirstWrong); },
                                   [&] { sink = pair.Check(pair.LastWrong); }, kSamples, pair.Batch, seed);
        same = timing::SameTime(measured, reference);
    }
    // The reference itself must show a gap, or the verdict would say nothing.
    EXPECT_GT(timing::Gap(reference), 1.0) << "the early-exit reference shows no gap on this machine";
    EXPECT_TRUE(same) << "first wrong " << measured.MedianA << " ns, last wrong " << measured.MedianB
                      << " ns (Welch t " << measured.WelchT
                      << "); the early-exit reference: " << reference.MedianA << " ns against "
                      << reference.MedianB << " ns";
}

INSTANTIATE_TEST_SUITE_P(Table, ProofTiming,
                         ::testing::Values(TimingCase{"ConstantTimeEquals", CompareOnly},
                                           TimingCase{"PairingStoreRefusedProof", StoreCheck}),
                         [](const auto& test) { return test.param.name; });

} // namespace
} // namespace qv
