// Several phones at once against the fake server on 127.0.0.1: every operation arrives once with
// rising numbers per device, a failing phone does not stop the others, and the figures are
// computed as documented. Nothing here measures speed.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "FakeScanner.h"
#include "TempFolder.h"
#include "uLinkFloor.h"
#include "uPhoneBench.h"
#include "uPhoneCommands.h"
#include "uPhoneState.h"
#include "uQVCrypto.h"

namespace qv {
namespace {

using testing::TFakeScanner;
using testing::TFakeTcpServer;
using testing::TTempFolder;

// Samples may come in any order. The expected figures are the count, p50, p90, p99 and the
// maximum.
struct TPercentileCase {
    const char* Label;
    std::vector<double> Samples;
    TLatencySummary Expected;
};
// Cases are named by their label in test output.
void PrintTo(const TPercentileCase& c, std::ostream* os) {
    *os << c.Label;
}

class BenchPercentiles : public ::testing::TestWithParam<TPercentileCase> {};

// Nearest rank picks an actual sample, with no averaging between two: the rank is the percentage
// of the count, rounded up. Of ten samples p90 is the 9th and p99, at 9.9, the 10th; of two, p50
// is the 1st. No samples give zeros throughout.
TEST_P(BenchPercentiles, AreNearestRank) {
    const TLatencySummary s = SummarizeLatencies(GetParam().Samples);
    const TLatencySummary& e = GetParam().Expected;
    EXPECT_EQ(s.Count, e.Count);
    EXPECT_DOUBLE_EQ(s.P50Ms, e.P50Ms);
    EXPECT_DOUBLE_EQ(s.P90Ms, e.P90Ms);
    EXPECT_DOUBLE_EQ(s.P99Ms, e.P99Ms);
    EXPECT_DOUBLE_EQ(s.MaxMs, e.MaxMs);
}

std::vector<double> OneToHundredShuffled() {
    std::vector<double> v;
    // 37 and 100 share no factor, so each remainder from 0 to 99 comes up exactly once; the list
    // starts 1, 38, 75, 12.
    for (int i = 0; i < 100; ++i)
        v.push_back((i * 37) % 100 + 1); // 1..100 in a scrambled order
    return v;
}

// With 99 ones and a final 500 the p99 is the 99th of 100 sorted values, still 1, so the outlier
// shows only in the maximum.
std::vector<double> OnesThen(int ones, double last) {
    std::vector<double> v(static_cast<std::size_t>(ones), 1.0);
    v.push_back(last);
    return v;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BenchPercentiles,
    ::testing::Values(TPercentileCase{"Empty", {}, {0, 0, 0, 0, 0}},
                      TPercentileCase{"One", {7.5}, {1, 7.5, 7.5, 7.5, 7.5}},
                      TPercentileCase{"Two", {3, 1}, {2, 1, 3, 3, 3}},
                      TPercentileCase{"Ten", {10, 9, 8, 7, 6, 5, 4, 3, 2, 1}, {10, 5, 9, 10, 10}},
                      TPercentileCase{"Hundred", OneToHundredShuffled(), {100, 50, 90, 99, 100}},
                      TPercentileCase{"OutlierOnlyInMax", OnesThen(99, 500), {100, 1, 1, 1, 500}}),
    [](const ::testing::TestParamInfo<TPercentileCase>& test) { return test.param.Label; });

// Gives each test its own folder, fake and TCP server, so counts and sequence numbers start from
// nothing.
class PhoneBench : public ::testing::Test {
protected:
    // Phone i as a device the fake knows, with its state file DIR/phone-i.ini.
    void AddPhones(int count) {
        // Numbered from 1, as the bench command expects of a state folder. A failed ASSERT in here
        // leaves only this helper, not the test that called it.
        for (int i = 1; i <= count; ++i) {
            TPhoneState state;
            state.ServerId = Server.ServerId();
            state.Host = "127.0.0.1";
            state.Port = Tcp.Port();
            state.DeviceId = "bench-phone-" + std::to_string(i);
            state.SecretHex = SecureRandomHex(32);
            // The fake gets the same secret that is saved for the phone, so the two agree without
            // a pairing.
            Server.AddDevice(state.DeviceId, state.SecretHex);
            std::string error;
            ASSERT_TRUE(SavePhoneState(StateFile(i), state, error)) << error;
        }
    }
    std::string StateFile(int i) const { return Folder.File("phones/phone-" + std::to_string(i) + ".ini"); }

    TTempFolder Folder;
    TFakeScanner Server;
    // Declared after Server because it keeps a reference to it. Members are destroyed in reverse
    // order, so the server's threads have ended before the fake goes.
    TFakeTcpServer Tcp{Server};
};

// One way of running the bench: pings or scans, over a lasting connection or a new one for each
// operation.
struct TBenchCase {
    const char* Label;
    bool Ping;
    bool Reconnect;
};
// Cases are named by their label in test output.
void PrintTo(const TBenchCase& c, std::ostream* os) {
    *os << c.Label;
}

class PhoneBenchRun : public PhoneBench, public ::testing::WithParamInterface<TBenchCase> {};

// Four phones with twelve operations each make 48, and the report, the fake's records and the
// state files must all agree on that.
TEST_P(PhoneBenchRun, EveryOperationArrivesOnceInOrderPerDevice) {
    constexpr int kPhones = 4;
    constexpr int kCount = 12;
    AddPhones(kPhones);
    TBenchOptions options;
    for (int i = 1; i <= kPhones; ++i)
        options.StateFiles.push_back(StateFile(i));
    options.Count = kCount;
    options.Ping = GetParam().Ping;
    options.Reconnect = GetParam().Reconnect;
    options.Text = "bench text";
    options.TimeoutMs = 5000;

    const TBenchReport report = RunBench(options);
    ASSERT_TRUE(report.FirstFailure.Ok()) << report.FirstFailure.Message;
    EXPECT_EQ(report.Phones, std::size_t{kPhones});
    EXPECT_EQ(report.Succeeded, kPhones * kCount);
    EXPECT_EQ(report.Failed, 0);
    EXPECT_EQ(report.Latency.Count, std::size_t{kPhones * kCount});
    // Only the order of the figures is checked, since their size depends on the machine.
    EXPECT_LE(report.Latency.P50Ms, report.Latency.P99Ms);
    EXPECT_LE(report.Latency.P99Ms, report.Latency.MaxMs);
    // Each exchange splits into its parts; only a new connection has a connect of its own.
    EXPECT_EQ(report.Phases.ConnectMs > 0, GetParam().Reconnect);
    EXPECT_GT(report.Phases.ChallengeMs, 0);
    EXPECT_GT(report.Phases.ReplyMs, 0);
    EXPECT_LE(report.Phases.ConnectMs + report.Phases.ChallengeMs + report.Phases.ReplyMs,
              report.Latency.MaxMs);
    // The text after << is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(Server.Refusals().empty()) << Server.Refusals().front();

    if (GetParam().Ping) {
        EXPECT_EQ(Server.Pings(), kPhones * kCount);
    } else {
        // The phones run side by side and their scans mix in the fake's list, so order means
        // something only within one device. Comparing with the full list 1 to 12 catches a lost,
        // repeated or swapped scan alike.
        std::map<std::string, std::vector<std::int64_t>> perDevice;
        for (const auto& scan : Server.Scans()) {
            EXPECT_EQ(scan.Text, "bench text");
            perDevice[scan.DeviceId].push_back(scan.Sequence);
        }
        ASSERT_EQ(perDevice.size(), std::size_t{kPhones});
        for (const auto& [device, sequences] : perDevice) {
            std::vector<std::int64_t> expected;
            for (int n = 1; n <= kCount; ++n)
                expected.push_back(n);
            EXPECT_EQ(sequences, expected) << device;
        }
    }
    // Loaded again from the files: a phone that resumed from a lower number would be refused, as
    // the server takes only rising ones.
    for (int i = 1; i <= kPhones; ++i) {
        TPhoneState state;
        std::string error;
        ASSERT_TRUE(LoadPhoneState(StateFile(i), state, error));
        EXPECT_EQ(state.LastSequence, kCount) << "the numbers used are on disk";
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, PhoneBenchRun,
                         ::testing::Values(TBenchCase{"ScansOnOneConnection", false, false},
                                           TBenchCase{"PingsOnOneConnection", true, false},
                                           TBenchCase{"ScansReconnecting", false, true}),
                         [](const ::testing::TestParamInfo<TBenchCase>& test) { return test.param.Label; });

TEST_F(PhoneBench, APhoneThatCannotStartDoesNotStopTheOthers) {
    AddPhones(2);
    TBenchOptions options;
    // The missing file stands between two good ones, so a bench that gave up at the first failure
    // would not reach the third phone.
    options.StateFiles = {StateFile(1), Folder.File("never-made/phone.ini"), StateFile(2)};
    options.Count = 5;
    options.Ping = true;
    options.TimeoutMs = 5000;
    const TBenchReport report = RunBench(options);
    EXPECT_EQ(report.FirstFailure.Code, pxState) << report.FirstFailure.Message;
    EXPECT_NE(report.FirstFailure.Message.find("pair first"), std::string::npos)
        << report.FirstFailure.Message;
    // Two phones with 5 pings each succeed. The phone that could not start counts all 5 of its
    // operations as failed, although none of them reached the server.
    EXPECT_EQ(report.Succeeded, 10);
    EXPECT_EQ(report.Failed, 5);
    EXPECT_EQ(Server.Pings(), 10);
}

TEST_F(PhoneBench, CommandUsesTheStateFolderAndPrintsTheFigures) {
    AddPhones(3);
    std::ostringstream out;
    std::ostringstream err;
    // The command is given only the folder and a number, and has to find the files phone-1 to
    // phone-3 by itself.
    const int code = RunPhoneProgram({"bench", "--state-dir", Folder.File("phones"), "--phones", "3",
                                      "--count", "4", "--timeout-ms", "5000"},
                                     out, err);
    ASSERT_EQ(code, 0) << err.str();
    const std::string text = out.str();
    EXPECT_NE(text.find("bench: 3 phones x 4 scans (one connection per phone): 12 ok, 0 failed in "),
              std::string::npos)
        << text;
    // Just the labels are looked for, because the measured values differ from run to run.
    for (const char* part : {"latency ms: p50 ", "  p90 ", "  p99 ", "  max ", "throughput: "})
        EXPECT_NE(text.find(part), std::string::npos) << part;
    EXPECT_EQ(Server.Scans().size(), 12u);

    // A phone whose device the server does not know is refused: the bench exits with that code.
    TPhoneState stranger;
    std::string error;
    ASSERT_TRUE(LoadPhoneState(StateFile(1), stranger, error));
    // Only the id changes; the secret and server stay those of phone 1, so the refusal is due to
    // the unknown device.
    stranger.DeviceId = "unknown-phone";
    ASSERT_TRUE(SavePhoneState(StateFile(4), stranger, error));
    std::ostringstream out2;
    std::ostringstream err2;
    // Phone 1 completes its 2 pings and the stranger's 2 count as failed, so one refused phone is
    // enough to decide the exit code.
    EXPECT_EQ(RunPhoneProgram(
                  {"bench", StateFile(1), StateFile(4), "--count", "2", "--ping", "--timeout-ms", "5000"},
                  out2, err2),
              3)
        << err2.str();
    EXPECT_NE(out2.str().find("2 ok, 2 failed"), std::string::npos) << out2.str();
}

// The floor is measured after each round, in the folder it is given, with a file of the size given;
// nothing of it is left behind, and every operation of every round reaches the server.
TEST_F(PhoneBench, RoundsAreEachSetBesideTheFloorMeasuredAfterThem) {
    AddPhones(1);
    TBenchOptions options;
    options.StateFiles = {StateFile(1)};
    options.Count = 9;
    options.Ping = true;
    options.Reconnect = true;
    options.TimeoutMs = 5000;
    const std::string floorFolder = Folder.File("floor");
    // A folder of its own, so that the check for emptiness at the end sees only what the floor
    // left behind.
    std::filesystem::create_directory(floorFolder);

    // The nine operations are shared among the three rounds, not repeated in each, so the totals
    // below stay at nine while there are three ratios.
    const TFloorReport report = RunBenchOverFloor(options, floorFolder, 300, 3);
    ASSERT_TRUE(report.Bench.FirstFailure.Ok()) << report.Bench.FirstFailure.Message;
    EXPECT_EQ(report.Bench.Succeeded, 9);
    EXPECT_EQ(Server.Pings(), 9);
    ASSERT_EQ(report.RoundRatios.size(), 3u);
    // A ratio of 0 would mean that a round had no figures to compare.
    for (const double ratio : report.RoundRatios)
        EXPECT_GT(ratio, 0);
    EXPECT_GT(report.Floor.DurableWriteMs, 0);
    EXPECT_GT(report.Floor.RoundTripMs, 0);
    // A new connection: the write and three round trips.
    EXPECT_DOUBLE_EQ(report.FloorMs, report.Floor.DurableWriteMs + 3 * report.Floor.RoundTripMs);
    EXPECT_TRUE(std::filesystem::is_empty(floorFolder));

    // A folder the floor cannot write to is an error, not a floor of nothing.
    EXPECT_THROW(MeasureLinkFloor(Folder.File("never-made"), 300, 3), std::exception);
}

TEST_F(PhoneBench, CommandPrintsTheFloorBesideTheFigures) {
    AddPhones(1);
    const std::string securityFile = Folder.File("security.ini");
    // The temporary stream closes at the end of this statement, so all 180 bytes are in the file
    // before the command looks at it.
    std::ofstream(securityFile) << std::string(180, 's');
    std::ostringstream out;
    std::ostringstream err;
    const int code = RunPhoneProgram({"bench", StateFile(1), "--count", "4", "--ping", "--floor",
                                      securityFile, "--rounds", "2", "--timeout-ms", "5000"},
                                     out, err);
    ASSERT_EQ(code, 0) << err.str();
    const std::string text = out.str();
    // On a lasting connection the connect phase is exactly 0.000 and the floor counts 2 round
    // trips, one fewer than when each operation connects anew.
    for (const char* part : {"bench: 1 phones x 4 pings (one connection per phone): 4 ok, 0 failed in ",
                             "phases ms (p50): connect 0.000  HELLO to CHALLENGE ", "  request to reply ",
                             "floor ms (p50): durable write ", "  loopback round trip ",
                             "  write + 2 round trips ", "p50 over the floor: "})
        EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
    EXPECT_EQ(Server.Pings(), 4);
    // Only looked at: the server's file is as it was, and the floor's own file is gone.
    std::ifstream kept(securityFile);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), std::string(180, 's'));
    // The iterator does not enter subfolders, so the phone's state file is not counted and the
    // security file is the only one expected.
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(Folder.Path()))
        files += entry.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, 1u);
}

} // namespace
} // namespace qv
