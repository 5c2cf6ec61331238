// The thread of a check: its outcome travels to the target through the guard and the main thread's
// queue; the thread is always joined, and a check waiting on the network ends at once when
// cancelled.
#include "ManifestResponder.h"
#include "SilentNameServer.h"
#include "UpdateCheckTestSupport.h"
#include "uUpdateCheckWorker.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace qv {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::TMainQueue;
using test::TManifestResponder;
using test::TReply;
using test::TTestTarget;

// Bounds a failing test only; a cancelled check ends within milliseconds, and the time-outs it must
// beat are 5000 ms.
constexpr auto kCancelDeadline = 2s;
constexpr auto kDeadline = 30s;

// What a check that made no request reports.
TUpdateInfo OnlyCurrentVersion() {
    TUpdateInfo info;
    info.CurrentVersion = "1.0.3";
    return info;
}

TUpdateInfo CancelledInfo() {
    TUpdateInfo info = OnlyCurrentVersion();
    info.ErrorMessage = kUpdateCheckCancelledText;
    return info;
}

TEST(UpdateCheckWorkerTest, HandsTheOutcomeToTheTarget) {
    TManifestResponder server;
    server.SetReply(TReply::Json(R"({"version":"1.2","download_url":"https://downloads.test/q"})"));
    TTestTarget target(3);
    const auto guard = TUpdateCheckLifetime::Create(&target);
    TMainQueue mainQueue;
    TUpdateCheckWorker worker;
    worker.Start(server.URL(), guard, mainQueue.Sink());
    ASSERT_TRUE(mainQueue.RunOne(kDeadline));

    ASSERT_EQ(target.Outcomes.size(), 1U);
    EXPECT_EQ(target.Outcomes[0].Status, ucsAvailable) << target.Outcomes[0].Info.ErrorMessage;
    EXPECT_EQ(target.Outcomes[0].Info.LatestVersion, "1.2");
    EXPECT_EQ(target.Outcomes[0].Info.DownloadURL, "https://downloads.test/q");
    ASSERT_EQ(mainQueue.Posted().size(), 1U);
    EXPECT_EQ(mainQueue.Posted()[0].HandedTo, &target);
    EXPECT_EQ(mainQueue.Posted()[0].Lifetime, guard.get());

    // Once joined, no thread holds anything of the check: the queued step has run and released its
    // copy, so the window's reference is the only one left.
    worker.Join();
    EXPECT_FALSE(worker.IsRunning());
    EXPECT_EQ(guard.use_count(), 1);
}

TEST(UpdateCheckWorkerTest, ReportsAnAddressSwitchedOff) {
    TTestTarget target;
    const auto guard = TUpdateCheckLifetime::Create(&target);
    TMainQueue mainQueue;
    TUpdateCheckWorker worker;
    worker.Start("", guard, mainQueue.Sink());
    ASSERT_TRUE(mainQueue.RunOne(kDeadline));
    ASSERT_EQ(target.Outcomes.size(), 1U);
    EXPECT_EQ(target.Outcomes[0].Status, ucsNotConfigured);
    EXPECT_EQ(target.Outcomes[0].Info, OnlyCurrentVersion());
}

// The window goes away while its check is on its way: before the worker hands the outcome over (the
// guard refuses the hand-over), or after the step is queued (the step finds no target). Either way
// the target hears nothing, and the guard lives only as long as the check holds it.
class UpdateCheckWorkerTeardownTest : public ::testing::TestWithParam<bool> {};

TEST_P(UpdateCheckWorkerTeardownTest, DropsTheOutcomeWhenTheTargetWentAway) {
    const bool outcomeAlreadyQueued = GetParam();
    TManifestResponder server;
    server.SetReply(TReply::Json(R"({"version":"1.0.3"})"));
    server.SetMode(TManifestResponder::TMode::Hold);
    TTestTarget target;
    std::shared_ptr<IUpdateCheckLifetime> guard = TUpdateCheckLifetime::Create(&target);
    TMainQueue mainQueue;
    TUpdateCheckWorker worker;
    worker.Start(server.URL(), guard, mainQueue.Sink());
    ASSERT_TRUE(server.WaitForRequests(1, kDeadline));
    if (outcomeAlreadyQueued) {
        server.ReleaseHeld();
        ASSERT_TRUE(test::WaitUntil([&] { return mainQueue.Pending() == 1; }, kDeadline));
    }

    // the window's teardown
    guard->SetTarget(nullptr);
    const std::weak_ptr<IUpdateCheckLifetime> watched = guard;
    guard.reset();
    EXPECT_FALSE(watched.expired()) << "the check must hold the guard";

    server.ReleaseHeld();
    worker.Join();
    EXPECT_EQ(mainQueue.Pending(), outcomeAlreadyQueued ? 1U : 0U);
    while (mainQueue.RunOne(0ms)) {
    }
    EXPECT_TRUE(watched.expired()) << "the check let go of the guard only once its step had run";
    EXPECT_TRUE(target.Outcomes.empty());
}

INSTANTIATE_TEST_SUITE_P(When, UpdateCheckWorkerTeardownTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& test) {
                             return test.param ? std::string("OutcomeAlreadyQueued")
                                               : std::string("WhileTheCheckRuns");
                         });

TEST(UpdateCheckWorkerTest, RunsOneCheckAfterAnother) {
    TManifestResponder server;
    server.SetReply(TReply::Json(R"({"version":"1.0.3"})"));
    TTestTarget target;
    const auto guard = TUpdateCheckLifetime::Create(&target);
    TMainQueue mainQueue;
    TUpdateCheckWorker worker;
    worker.Start(server.URL(), guard, mainQueue.Sink());
    ASSERT_TRUE(mainQueue.RunOne(kDeadline));

    // A cancel after the outcome belongs to the finished check; the next one runs as usual.
    worker.Cancel();
    server.SetReply(TReply::Json(R"({"version":"1.0.4","download_url":"https://d.test/"})"));
    worker.Start(server.URL(), guard, mainQueue.Sink());
    ASSERT_TRUE(mainQueue.RunOne(kDeadline));

    ASSERT_EQ(target.Outcomes.size(), 2U);
    EXPECT_EQ(target.Outcomes[0].Status, ucsCurrent) << target.Outcomes[0].Info.ErrorMessage;
    EXPECT_EQ(target.Outcomes[1].Status, ucsAvailable) << target.Outcomes[1].Info.ErrorMessage;
    EXPECT_EQ(server.Requests().size(), 2U);
}

TEST(UpdateCheckWorkerTest, RefusesWhatItCannotRun) {
    TManifestResponder server;
    server.SetMode(TManifestResponder::TMode::NeverAnswer);
    TTestTarget target;
    const auto guard = TUpdateCheckLifetime::Create(&target);
    TMainQueue mainQueue;
    TUpdateCheckWorker worker;
    EXPECT_THROW(worker.Start(server.URL(), nullptr, mainQueue.Sink()), std::invalid_argument);
    EXPECT_THROW(worker.Start(server.URL(), guard, TUpdateOutcomeSink()), std::invalid_argument);
    EXPECT_FALSE(worker.IsRunning());

    worker.Start(server.URL(), guard, mainQueue.Sink());
    ASSERT_TRUE(server.WaitForRequests(1, kDeadline));
    // One check at a time: a second one is refused and leaves the first alone.
    EXPECT_THROW(worker.Start(server.URL(), guard, mainQueue.Sink()), std::logic_error);
    EXPECT_TRUE(worker.IsRunning());

    worker.Cancel();
    ASSERT_TRUE(mainQueue.RunOne(kDeadline));
    ASSERT_EQ(target.Outcomes.size(), 1U);
    EXPECT_EQ(target.Outcomes[0].Status, ucsFailed);
    EXPECT_EQ(target.Outcomes[0].Info, CancelledInfo());
    EXPECT_EQ(server.AcceptedConnections(), 1U);
}

// Where a check can be stuck on the network, and how the test knows it is stuck there.
struct TStallCase {
    const char* Name;
    // Prepares the stall and returns the address to check; `reached` then tells when the check
    // is waiting in it.
    std::function<std::string(std::optional<TManifestResponder>&, std::optional<test::TStallingPort>&,
                              std::function<bool()>& reached)>
        Prepare;
    friend void PrintTo(const TStallCase& c, std::ostream* os) { *os << c.Name; }
};

std::string WaitingForTheReply(std::optional<TManifestResponder>& server, std::optional<test::TStallingPort>&,
                               std::function<bool()>& reached) {
    server.emplace();
    server->SetMode(TManifestResponder::TMode::NeverAnswer);
    reached = [&server] { return server->Requests().size() == 1; };
    return server->URL();
}

std::string InTheMiddleOfTheBody(std::optional<TManifestResponder>& server,
                                 std::optional<test::TStallingPort>&, std::function<bool()>& reached) {
    server.emplace();
    TReply partial;
    partial.Raw = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"version\":";
    server->SetReply(partial);
    server->SetMode(TManifestResponder::TMode::AnswerThenStayOpen);
    reached = [&server] { return server->Requests().size() == 1; };
    return server->URL();
}

std::string Connecting(std::optional<TManifestResponder>&, std::optional<test::TStallingPort>& port,
                       std::function<bool()>& reached) {
    port.emplace();
    reached = [&port] { return test::ConnectionAttemptPending(port->Port()); };
    return port->URL();
}

class UpdateCheckWorkerCancelTest : public ::testing::TestWithParam<TStallCase> {};

TEST_P(UpdateCheckWorkerCancelTest, CancelEndsAStuckCheckAtOnce) {
    std::optional<TManifestResponder> server;
    std::optional<test::TStallingPort> port;
    std::function<bool()> reached;
    const std::string address = GetParam().Prepare(server, port, reached);
    TTestTarget target;
    const auto guard = TUpdateCheckLifetime::Create(&target);
    TMainQueue mainQueue;
    TUpdateCheckWorker worker;
    worker.Start(address, guard, mainQueue.Sink());
    ASSERT_TRUE(test::WaitUntil(reached, kDeadline)) << "the check never got stuck there";
    EXPECT_TRUE(worker.IsRunning());

    const auto cancelledAt = Clock::now();
    worker.Cancel();
    ASSERT_TRUE(mainQueue.RunOne(kDeadline));
    worker.Join();
    const auto took = Clock::now() - cancelledAt;

    EXPECT_LT(took, kCancelDeadline) << "cancelling took "
                                     << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
                                     << " ms";
    ASSERT_EQ(target.Outcomes.size(), 1U);
    EXPECT_EQ(target.Outcomes[0].Status, ucsFailed);
    EXPECT_EQ(target.Outcomes[0].Info, CancelledInfo());
}

INSTANTIATE_TEST_SUITE_P(Stalls, UpdateCheckWorkerCancelTest,
                         ::testing::Values(TStallCase{"WaitingForTheReply", WaitingForTheReply},
                                           TStallCase{"InTheMiddleOfTheBody", InTheMiddleOfTheBody},
                                           TStallCase{"Connecting", Connecting}),
                         [](const ::testing::TestParamInfo<TStallCase>& test) {
                             return std::string(test.param.Name);
                         });

// The owner going away ends the check and its thread with it: nothing is left running.
TEST(UpdateCheckWorkerTest, DestructionCancelsAndJoins) {
    TManifestResponder server;
    server.SetMode(TManifestResponder::TMode::NeverAnswer);
    TTestTarget target;
    const auto guard = TUpdateCheckLifetime::Create(&target);
    TMainQueue mainQueue;
    Clock::time_point destroyedAt;
    {
        TUpdateCheckWorker worker;
        worker.Start(server.URL(), guard, mainQueue.Sink());
        ASSERT_TRUE(server.WaitForRequests(1, kDeadline));
        destroyedAt = Clock::now();
    }
    EXPECT_LT(Clock::now() - destroyedAt, kCancelDeadline);
    // The thread has ended (joined, not left behind): its copy of the guard is gone, only the
    // queued step still holds one.
    EXPECT_EQ(mainQueue.Pending(), 1U);
    ASSERT_TRUE(mainQueue.RunOne(0ms));
    EXPECT_EQ(guard.use_count(), 1);
    ASSERT_EQ(target.Outcomes.size(), 1U);
    EXPECT_EQ(target.Outcomes[0].Info, CancelledInfo());
}

// Cancelling while libcurl waits for a name lookup: the lookup itself cannot be interrupted, so the
// check must not wait for it. The lookup goes to a name server that never answers, in namespaces
// of a child process's own.
TEST(UpdateCheckWorkerTest, CancelEndsANameLookupAtOnce) {
    const test::TChildOutcome child = test::RunInChildProcess(
        [](std::string& report) {
            test::TSilentNameServer nameServer;
            if (!nameServer.Start(report))
                return 20;
            TTestTarget target;
            const auto guard = TUpdateCheckLifetime::Create(&target);
            TMainQueue mainQueue;
            TUpdateCheckWorker worker;
            worker.Start("http://manifest.quorvane.test/quorvane/latest.json", guard, mainQueue.Sink());
            if (!nameServer.WaitForQuery(kDeadline)) {
                report = "no name lookup arrived";
                return 1;
            }
            const auto cancelledAt = Clock::now();
            worker.Cancel();
            if (!mainQueue.RunOne(kDeadline)) {
                report = "no outcome after cancelling";
                return 2;
            }
            worker.Join();
            const auto took =
                std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - cancelledAt);
            report = "cancelling took " + std::to_string(took.count()) + " ms";
            if (target.Outcomes.size() != 1 || target.Outcomes[0].Info != CancelledInfo()) {
                report += "; outcome: " + (target.Outcomes.empty() ? std::string("none")
                                                                   : target.Outcomes[0].Info.ErrorMessage);
                return 3;
            }
            return took < kCancelDeadline ? 0 : 4;
        },
        60s);
    if (child.ExitStatus == 20)
        GTEST_SKIP() << "no namespaces of its own for a silent name server here: " << child.Report;
    EXPECT_EQ(child.ExitStatus, 0) << child.Report;
    RecordProperty("measured", child.Report);
}

} // namespace
} // namespace qv
