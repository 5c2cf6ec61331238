// The per-peer limit on refusal log lines and the budget over all peers, with the time handed in:
// which refusals are logged in full, which summaries fall due when and with what count, and that
// quiet peers are forgotten.
#include "uRefusalLog.h"
#include "uRefusalLogLimiter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace qv {
namespace {

using namespace std::chrono_literals;
using TTime = TRefusalLogLimiter::TTime;

// Times in the tables are milliseconds after an arbitrary origin; every interval is one second.
const TTime kOrigin = TTime() + 100h;
constexpr auto kInterval = 1000ms;

TTime At(int ms) {
    return kOrigin + std::chrono::milliseconds(ms);
}

struct TRefusalAt {
    std::string Peer;
    int Ms;
};

// `count` refusals of `peer`, from `fromMs` on, `stepMs` apart.
std::vector<TRefusalAt> Refusals(const std::string& peer, int fromMs, int count, int stepMs = 10) {
    std::vector<TRefusalAt> refusals;
    for (int i = 0; i < count; ++i) {
        refusals.push_back({peer, fromMs + i * stepMs});
    }
    return refusals;
}

std::vector<TRefusalAt> operator+(std::vector<TRefusalAt> a, const std::vector<TRefusalAt>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct TSummaryAt {
    std::string Peer;
    std::uint64_t Count;
    int EndMs;
};

struct LimiterCase {
    const char* Name;
    std::size_t Burst;
    std::vector<TRefusalAt> Script;
    std::string Logged; // one mark per refusal: 'L' logged in full, '.' only counted
    int TakeAtMs;       // the summaries are taken once, at this time, after the whole script
    std::vector<TSummaryAt> Summaries;
};

void PrintTo(const LimiterCase& c, std::ostream* os) {
    *os << c.Name;
}

class Limiter : public ::testing::TestWithParam<LimiterCase> {};

TEST_P(Limiter, LogsTheBurstAndSummarisesTheRest) {
    const LimiterCase& c = GetParam();
    TRefusalLogLimiter limiter(c.Burst, kInterval);
    std::string logged;
    for (const TRefusalAt& refusal : c.Script) {
        logged += limiter.Admit(refusal.Peer, At(refusal.Ms)) ? 'L' : '.';
    }
    EXPECT_EQ(logged, c.Logged);

    std::vector<TRefusalSummary> expected;
    for (const TSummaryAt& summary : c.Summaries) {
        expected.push_back({summary.Peer, summary.Count, At(summary.EndMs)});
    }
    const std::vector<TRefusalSummary> taken = limiter.TakeDue(At(c.TakeAtMs));
    ASSERT_EQ(taken.size(), expected.size());
    for (std::size_t i = 0; i < taken.size(); ++i) {
        EXPECT_EQ(taken[i].PeerAddress, expected[i].PeerAddress) << i;
        EXPECT_EQ(taken[i].Count, expected[i].Count) << i;
        EXPECT_EQ(taken[i].IntervalEnd - kOrigin, expected[i].IntervalEnd - kOrigin) << i;
    }
    EXPECT_TRUE(limiter.TakeDue(At(c.TakeAtMs)).empty()) << "a summary is handed out once";
}

INSTANTIATE_TEST_SUITE_P(
    Table, Limiter,
    ::testing::Values(
        LimiterCase{"WithinTheBurstEveryLineIsLogged", 3, Refusals("A", 0, 3), "LLL", 5000, {}},
        LimiterCase{"BeyondTheBurstOneSummaryAtTheIntervalsEnd",
                    3,
                    Refusals("A", 0, 5, 100),
                    "LLL..",
                    1000,
                    {{"A", 2, 1000}}},
        LimiterCase{"NoSummaryBeforeTheIntervalEnds", 3, Refusals("A", 0, 5, 100), "LLL..", 999, {}},
        // Each interval after one with more refusals than the burst logs nothing in full.
        LimiterCase{"AFloodThatGoesOnStaysSummarised",
                    2,
                    Refusals("A", 0, 4, 100) + Refusals("A", 1100, 3, 100) + Refusals("A", 2100, 1),
                    "LL......",
                    3000,
                    {{"A", 2, 1000}, {"A", 3, 2000}, {"A", 1, 3000}}},
        // An interval with no more refusals than the burst ends the summaries: the next one is
        // logged in full again.
        LimiterCase{"AnIntervalWithinTheBurstEndsTheSummaries",
                    2,
                    Refusals("A", 0, 3, 100) + Refusals("A", 1100, 2, 100) + Refusals("A", 2100, 1),
                    "LL...L",
                    3000,
                    {{"A", 1, 1000}, {"A", 2, 2000}}},
        // Intervals follow each other while refusals come; after a whole quiet interval the peer
        // starts afresh, its new interval beginning at its next refusal (2500 here, not 2000).
        LimiterCase{"AQuietIntervalForgetsThePeer",
                    2,
                    Refusals("A", 0, 3, 100) + Refusals("A", 2500, 3, 100),
                    "LL.LL.",
                    3500,
                    {{"A", 1, 1000}, {"A", 1, 3500}}},
        LimiterCase{"PeersAreCountedApart",
                    1,
                    Refusals("A", 0, 2, 100) + Refusals("B", 200, 2, 100) + Refusals("A", 400, 1),
                    "L.L..",
                    2000,
                    {{"A", 2, 1000}, {"B", 1, 1200}}},
        // The refusal of C at 1700 finds both A's and B's intervals ended and queues their
        // summaries by address, A's first; they still come in the order their intervals ended.
        LimiterCase{"SummariesComeInTheOrderTheyFellDue",
                    1,
                    Refusals("B", 0, 2, 100) + Refusals("A", 500, 2, 100) + Refusals("C", 1700, 1),
                    "L.L.L",
                    1800,
                    {{"B", 1, 1000}, {"A", 1, 1500}}}),
    [](const auto& test) { return std::string(test.param.Name); });

TEST(LimiterTimes, NextDueIsTheEndOfTheEarliestIntervalOwingASummary) {
    TRefusalLogLimiter limiter(1, kInterval);
    EXPECT_FALSE(limiter.NextDue());
    EXPECT_TRUE(limiter.Admit("A", At(0)));
    EXPECT_FALSE(limiter.NextDue()) << "nothing was counted without a line";
    EXPECT_FALSE(limiter.Admit("A", At(300)));
    EXPECT_TRUE(limiter.Admit("B", At(500)));
    EXPECT_FALSE(limiter.Admit("B", At(600)));
    ASSERT_TRUE(limiter.NextDue());
    EXPECT_EQ(*limiter.NextDue() - kOrigin, 1000ms);
    EXPECT_TRUE(limiter.TakeDue(At(999)).empty());
    EXPECT_EQ(limiter.TakeDue(At(1000)).size(), 1u);
    ASSERT_TRUE(limiter.NextDue());
    EXPECT_EQ(*limiter.NextDue() - kOrigin, 1500ms);
    // A summary queued by a refusal is due at once (its interval has already ended).
    EXPECT_FALSE(limiter.Admit("B", At(1700)));
    ASSERT_TRUE(limiter.NextDue());
    EXPECT_EQ(*limiter.NextDue() - kOrigin, 1500ms);
    EXPECT_EQ(limiter.TakeDue(At(1700)).size(), 1u);
    ASSERT_TRUE(limiter.NextDue());
    EXPECT_EQ(*limiter.NextDue() - kOrigin, 2500ms) << "B's summarised interval after 1500";
}

// A flood from many addresses leaves nothing behind: peers quiet for a whole interval are dropped
// by the next refusal or summary, whoever's it is.
TEST(LimiterTimes, QuietPeersAreForgotten) {
    TRefusalLogLimiter limiter(20, kInterval);
    for (int i = 0; i < 1000; ++i) {
        EXPECT_TRUE(limiter.Admit("10.0." + std::to_string(i / 250) + "." + std::to_string(i % 250), At(i)));
    }
    EXPECT_EQ(limiter.TrackedPeers(), 1000u);
    EXPECT_TRUE(limiter.Admit("10.9.9.9", At(3000)));
    EXPECT_EQ(limiter.TrackedPeers(), 1u);
}

// ---- The budget over all addresses ----------------------------------------------------------------

// One step of a budget script: a line about `Refusals` refusals of `Peer` at `Ms`, or (Peer empty)
// taking the overall summary due at `Ms`.
struct TBudgetStep {
    int Ms;
    std::string Peer;
    std::uint64_t Refusals = 1;
};

// `count` lines of one refusal each, one per peer of the given names in turn, `stepMs` apart.
std::vector<TBudgetStep> Lines(std::vector<std::string> peers, int fromMs, int count, int stepMs = 10) {
    std::vector<TBudgetStep> steps;
    for (int i = 0; i < count; ++i) {
        steps.push_back({fromMs + i * stepMs, peers[static_cast<std::size_t>(i) % peers.size()]});
    }
    return steps;
}

std::vector<TBudgetStep> operator+(std::vector<TBudgetStep> a, const std::vector<TBudgetStep>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::vector<TBudgetStep> TakeAt(int ms) {
    return {{ms, ""}};
}

struct TOverallAt {
    std::uint64_t Count;
    std::uint64_t Addresses;
    int EndMs;
};

struct BudgetCase {
    const char* Name;
    std::size_t Lines;
    std::vector<TBudgetStep> Script;
    std::string Written; // one mark per line: 'W' written, '.' folded
    std::vector<TOverallAt> Summaries;
};

void PrintTo(const BudgetCase& c, std::ostream* os) {
    *os << c.Name;
}

class Budget : public ::testing::TestWithParam<BudgetCase> {};

TEST_P(Budget, WritesItsLinesAndFoldsTheRestIntoOneSummaryPerInterval) {
    const BudgetCase& c = GetParam();
    TRefusalLogBudget budget(c.Lines, kInterval);
    std::string written;
    std::vector<TOverallRefusalSummary> taken;
    for (const TBudgetStep& step : c.Script) {
        if (step.Peer.empty()) {
            if (const auto summary = budget.TakeDue(At(step.Ms))) {
                taken.push_back(*summary);
            }
            EXPECT_FALSE(budget.TakeDue(At(step.Ms))) << "a summary is handed out once";
        } else {
            written += budget.Spend(step.Peer, step.Refusals, At(step.Ms)) ? 'W' : '.';
        }
    }
    EXPECT_EQ(written, c.Written);
    ASSERT_EQ(taken.size(), c.Summaries.size());
    for (std::size_t i = 0; i < taken.size(); ++i) {
        EXPECT_EQ(taken[i].Count, c.Summaries[i].Count) << i;
        EXPECT_EQ(taken[i].Addresses, c.Summaries[i].Addresses) << i;
        EXPECT_EQ(taken[i].IntervalEnd - kOrigin, std::chrono::milliseconds(c.Summaries[i].EndMs)) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, Budget,
    ::testing::Values(
        BudgetCase{
            "WithinTheBudgetEveryLineIsWritten", 3, Lines({"A", "B", "C"}, 0, 3) + TakeAt(5000), "WWW", {}},
        // A peer's summary line folded in brings its whole count; addresses are counted once each.
        BudgetCase{"BeyondTheBudgetOneSummaryAtTheIntervalsEnd",
                   3,
                   Lines({"A", "B", "C", "D"}, 0, 6) + std::vector<TBudgetStep>{{100, "D", 7}} + TakeAt(999) +
                       TakeAt(1000),
                   "WWW....",
                   {{1 + 1 + 1 + 7, 3, 1000}}},
        // Each interval after one that overflowed writes nothing but its summary.
        BudgetCase{"AFloodThatGoesOnStaysSummarised",
                   2,
                   Lines({"A"}, 0, 3) + TakeAt(1000) + Lines({"B"}, 1100, 1) + TakeAt(2000) +
                       Lines({"C"}, 2100, 2) + TakeAt(3000),
                   "WW....",
                   {{1, 1, 1000}, {1, 1, 2000}, {2, 1, 3000}}},
        // A summarised interval that sees no line ends the summaries: the next one writes again.
        BudgetCase{"AQuietIntervalEndsTheSummaries",
                   2,
                   Lines({"A"}, 0, 3) + TakeAt(1000) + Lines({"B"}, 2500, 3) + TakeAt(3500),
                   "WW.WW.",
                   {{1, 1, 1000}, {1, 1, 3000}}},
        // After a whole interval without a line the budget starts afresh at the next one.
        BudgetCase{"AfterAQuietIntervalTheNextBeginsWithItsLine",
                   2,
                   Lines({"A"}, 0, 3) + TakeAt(1000) + Lines({"B"}, 3500, 3) + TakeAt(4499) + TakeAt(4500),
                   "WW.WW.",
                   {{1, 1, 1000}, {1, 1, 4500}}},
        // Summaries not taken in time are merged into one, dated by the later interval.
        BudgetCase{"AnUntakenSummaryIsMergedWithTheNext",
                   1,
                   Lines({"A", "B"}, 0, 2) + Lines({"C"}, 1100, 1) + TakeAt(2000),
                   "W..",
                   {{2, 2, 2000}}}),
    [](const auto& test) { return std::string(test.param.Name); });

TEST(BudgetTimes, NextDueIsTheEndOfAnIntervalThatFolded) {
    TRefusalLogBudget budget(1, kInterval);
    EXPECT_FALSE(budget.NextDue());
    EXPECT_TRUE(budget.Spend("A", 1, At(200)));
    EXPECT_FALSE(budget.NextDue()) << "nothing was folded";
    EXPECT_FALSE(budget.Spend("B", 1, At(300)));
    ASSERT_TRUE(budget.NextDue());
    EXPECT_EQ(*budget.NextDue() - kOrigin, 1200ms);
    EXPECT_FALSE(budget.TakeDue(At(1199)));
    EXPECT_TRUE(budget.TakeDue(At(1200)));
    EXPECT_FALSE(budget.NextDue()) << "the summarised interval has folded nothing yet";
}

// ---- Many addresses: what is remembered of them ---------------------------------------------------

std::string Address(int i) {
    return "10." + std::to_string(i / 65536) + "." + std::to_string(i / 256 % 256) + "." +
           std::to_string(i % 256);
}

struct PeerBoundCase {
    const char* Name;
    int Addresses;   // refused once each, 1 ms apart, all within one interval
    std::size_t Max; // peers remembered at most
};

void PrintTo(const PeerBoundCase& c, std::ostream* os) {
    *os << c.Name;
}

class PeerBound : public ::testing::TestWithParam<PeerBoundCase> {};

// A flood of short connections from distinct addresses must not keep a record for each: the
// limiter stays within its bound however many come, a peer it remembers keeps its own limit, and
// the records are gone once the peers have been quiet for an interval.
TEST_P(PeerBound, TheLimiterRemembersAtMostItsBoundAndForgetsThemAll) {
    const PeerBoundCase& c = GetParam();
    TRefusalLogLimiter limiter(2, 100s, c.Max);
    // A peer remembered before the flood goes on being limited while the limiter is full.
    EXPECT_TRUE(limiter.Admit("192.0.2.1", At(0)));
    EXPECT_TRUE(limiter.Admit("192.0.2.1", At(0)));
    std::size_t most = 0;
    for (int i = 0; i < c.Addresses; ++i) {
        EXPECT_TRUE(limiter.Admit(Address(i), At(i)))
            << "a first refusal is logged in full (the budget bounds it)";
        most = std::max(most, limiter.TrackedPeers());
    }
    EXPECT_EQ(most, std::min<std::size_t>(static_cast<std::size_t>(c.Addresses) + 1, c.Max));
    EXPECT_FALSE(limiter.Admit("192.0.2.1", At(c.Addresses))) << "its third refusal is beyond its burst";

    ASSERT_TRUE(limiter.NextForget());
    // Quiet from here on: the first sweep after a whole quiet interval drops every record.
    const TTime quiet = At(c.Addresses) + 200s;
    EXPECT_EQ(limiter.TakeDue(quiet).size(), 1u) << "192.0.2.1's summary";
    EXPECT_EQ(limiter.TrackedPeers(), 0u);
    EXPECT_FALSE(limiter.NextForget());
}

INSTANTIATE_TEST_SUITE_P(Table, PeerBound,
                         ::testing::Values(PeerBoundCase{"FewerThanTheBound", 50, 100},
                                           PeerBoundCase{"ExactlyTheBound", 99, 100},
                                           PeerBoundCase{"FarBeyondTheBound", 20000, 100},
                                           PeerBoundCase{"TheDefaultBound", 50000, kRefusalLogMaxPeers}));

// The budget tells apart the addresses it remembers, and counts each folded line of any other
// address as one more: a flood of distinct addresses is counted exactly without a record for each.
TEST(BudgetAddresses, CountedExactlyForDistinctAddressesBeyondTheBound) {
    TRefusalLogBudget budget(1, kInterval, 3);
    EXPECT_TRUE(budget.Spend("A", 1, At(0)));
    for (const char* peer : {"B", "C", "D", "B", "E", "F", "G", "C"}) {
        EXPECT_FALSE(budget.Spend(peer, 1, At(10)));
    }
    const auto summary = budget.TakeDue(At(1000));
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->Count, 8u);
    EXPECT_EQ(summary->Addresses, 6u) << "B, C and D remembered, E, F and G counted one each";
}

// The log's own thread drops the records of a flood that has ended, with no further refusal to do
// it: otherwise they were kept for good.
TEST(RefusalLogThread, DropsTheRecordsOfAFloodThatEnded) {
    std::atomic<int> summaries{0};
    TRefusalLog log([&](const TRefusalSummary&) { ++summaries; },
                    [&](const TOverallRefusalSummary&) { ++summaries; }, 1, 50ms, 1);
    for (int i = 0; i < 500; ++i) {
        log.Refused(Address(i), [] {});
    }
    EXPECT_GT(log.TrackedPeers(), 0u);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (log.TrackedPeers() > 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms); // polling the condition, bounded by the deadline
    }
    EXPECT_EQ(log.TrackedPeers(), 0u);
    EXPECT_GT(summaries.load(), 0) << "the overall summary of the lines beyond the budget";
}

} // namespace
} // namespace qv
