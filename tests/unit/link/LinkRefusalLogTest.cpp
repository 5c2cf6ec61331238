// The link's refusal lines, limited per peer address: a peer that keeps being refused is logged in
// full up to the burst, then summarised in one line with the count once its interval has ended,
// also when it is not refused again. Refused pairings count among its refusals. Over all
// addresses a budget folds what is beyond it into one overall summary per interval.
#include "LinkTestSupport.h"

#include <algorithm>
#include <cstdint>
#include <regex>
#include <string>
#include <vector>

namespace qv::testing {
namespace {

std::string Repeat(const std::string& line, int count) {
    std::string bytes;
    for (int i = 0; i < count; ++i) {
        bytes += line;
    }
    return bytes;
}

class LinkRefusalLog : public TLinkTest {};

// The interval is shortened so the summary comes soon; the refusals of the test must all fall
// within its first one, which they do by far.
TEST_F(LinkRefusalLog, APeerBeyondItsBurstIsSummarisedOnceItsIntervalEnds) {
    TScannerLinkOptions options;
    options.RefusalLogInterval = 2s;
    MakeLink(std::move(options));
    const std::string flooder = "10.0.0.7";
    const std::string bystander = "10.0.0.8";
    // 10 refused pairings and 15 other refusals of the flooding peer, 3 refusals of another one.
    ServeScript(Link(), Repeat("QV3|PAIR\n", 10) + Repeat("nope\n", 15), flooder);
    ServeScript(Link(), Repeat("nope\n", 3), bystander);
    FHost.Drain();

    EXPECT_EQ(FHost.PairingResults().size(), 10u);
    const std::vector<std::string> full(10, RejectedLine("unsupported protocol", flooder));
    std::vector<std::string> expected = full;
    expected.insert(expected.end(), 3, RejectedLine("unsupported protocol", bystander));
    EXPECT_EQ(FHost.Log(), expected) << "the flooder's first 20 refusals in full, then nothing";

    const std::string summary =
        "Rejected 5 more unauthorized connections from [" + flooder + "] in the last 10 seconds.";
    expected.push_back(summary);
    // Nothing more comes from either peer: the summary is written when the interval ends.
    EXPECT_TRUE(FHost.WaitUntil([&] { return FHost.LogSize() == expected.size(); }));
    EXPECT_EQ(FHost.Log(), expected);
    EXPECT_EQ(FHost.CallsOffMainThread(), 0);
}

// Floods from one and from many addresses: whatever their shape, the line the log held before the
// flood is still among the last 500 (what the window's log keeps) once every summary has come, and
// every refusal is shown exactly once, in a line of its own or counted in a summary.
struct TFlood {
    const char* Name;
    int Addresses;
    int RefusalsEach;
};

void PrintTo(const TFlood& flood, std::ostream* os) {
    *os << flood.Name;
}

class LinkRefusalFlood : public TLinkTest, public ::testing::WithParamInterface<TFlood> {};

// The refusals a line shows: 1 for a line in full, the count of a summary, 0 for any other line.
std::uint64_t RefusalsShownBy(const std::string& line, std::uint64_t& summarisedAddresses) {
    static const std::regex peerSummary(
        R"(^Rejected (\d+) more unauthorized connections from \[[0-9.]+\] in the last 10 seconds\.$)");
    static const std::regex overallSummary(
        R"(^Rejected (\d+) more unauthorized connections from (\d+) addresses in the last 10 seconds\.$)");
    std::smatch match;
    if (std::regex_match(line, match, peerSummary)) {
        return std::stoull(match[1]);
    }
    if (std::regex_match(line, match, overallSummary)) {
        summarisedAddresses += std::stoull(match[2]);
        return std::stoull(match[1]);
    }
    return line.starts_with("Rejected unauthorized connection [") ? 1 : 0;
}

TEST_P(LinkRefusalFlood, TheLineBeforeTheFloodStaysAmongTheLast500) {
    const TFlood& flood = GetParam();
    // Shortened so that the summaries come soon; the flood falls within the first interval or two.
    TScannerLinkOptions options;
    options.RefusalLogInterval = 3s;
    MakeLink(std::move(options));
    const std::string earlier = "Authenticated device Scanner [127.0.0.1], received Paste + Enter.";
    FHost.OnMainThread([&] { FHost.AppendLog(earlier); });

    for (int a = 0; a < flood.Addresses; ++a) {
        const std::string peer = "10.1." + std::to_string(a / 250) + "." + std::to_string(1 + a % 250);
        ServeScript(Link(), Repeat("nope\n", flood.RefusalsEach), peer);
    }
    const std::uint64_t total = static_cast<std::uint64_t>(flood.Addresses) * flood.RefusalsEach;
    std::uint64_t shown = 0;
    std::uint64_t summarisedAddresses = 0;
    const bool allShown = FHost.WaitUntil(
        [&] {
            shown = 0;
            summarisedAddresses = 0;
            for (const std::string& line : FHost.Log()) {
                shown += RefusalsShownBy(line, summarisedAddresses);
            }
            return shown >= total;
        },
        60s);
    EXPECT_TRUE(allShown) << shown << " of " << total << " refusals shown";
    FHost.Drain();
    const std::vector<std::string> log = FHost.Log();
    EXPECT_EQ(shown, total) << "a refusal was shown twice";
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.front(), earlier);
    EXPECT_LT(log.size(), 500u) << "the line before the flood would have left the log";
    EXPECT_LE(summarisedAddresses, 2u * static_cast<std::uint64_t>(flood.Addresses));
}

INSTANTIATE_TEST_SUITE_P(Floods, LinkRefusalFlood,
                         ::testing::Values(TFlood{"OneAddress2000Times", 1, 2000},
                                           TFlood{"FortyAddresses25TimesEach", 40, 25},
                                           TFlood{"ThreeHundredAddresses20TimesEach", 300, 20}),
                         [](const auto& test) { return std::string(test.param.Name); });

} // namespace
} // namespace qv::testing
