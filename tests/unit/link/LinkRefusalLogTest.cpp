// The link's refusal lines, limited per peer address: a peer that keeps being refused is logged in
// full up to the burst, then summarised in one line with the count once its interval has ended,
// also when it is not refused again. Refused pairings count among its refusals.
#include "LinkTestSupport.h"

#include <algorithm>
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

} // namespace
} // namespace qv::testing
