#include "ManifestResponder.h"
#include "uUpdateCheckLifetime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <optional>
#include <thread>

// The controller's window is not linked into this test; a stand-in of its own gives the guard
// distinct windows to hold.
namespace qv {
class TForm1 {
public:
    int Id = 0;
};
} // namespace qv

namespace qv {
namespace {

using namespace std::chrono_literals;
using test::TManifestResponder;

// Polls a condition that another thread makes true, up to a deadline.
template <typename Condition> bool WaitUntil(Condition condition, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// What a check that made no request reports.
TUpdateInfo OnlyCurrentVersion() {
    TUpdateInfo info;
    info.CurrentVersion = "1.0.3";
    return info;
}

TEST(UpdateCheckLifetimeTest, ForgetsTheWindowAtTeardown) {
    TForm1 form{1};
    const std::shared_ptr<IUpdateCheckLifetime> guard = TUpdateCheckLifetime::Create(&form);
    EXPECT_EQ(guard->GetForm(), &form);
    int seen = 0;
    EXPECT_TRUE(guard->WithForm([&](TForm1& f) { seen = f.Id; }));
    EXPECT_EQ(seen, 1);

    guard->SetForm(nullptr);
    EXPECT_EQ(guard->GetForm(), nullptr);
    EXPECT_FALSE(guard->WithForm([&](TForm1&) { ADD_FAILURE() << "ran without a window"; }));
}

// A hand-over that has begun finishes before the teardown returns, and none begins after it: a
// worker can never queue work onto a window that is being destroyed.
TEST(UpdateCheckLifetimeTest, TeardownWaitsForHandOversInProgress) {
    TForm1 form{2};
    const auto guard = TUpdateCheckLifetime::Create(&form);
    std::atomic<bool> tornDown{false};
    std::atomic<int> handOvers{0};
    std::atomic<int> afterTeardown{0};
    std::vector<std::thread> workers;
    for (int i = 0; i < 4; ++i) {
        workers.emplace_back([&, worker = guard] {
            while (worker->WithForm([&](TForm1& f) {
                handOvers.fetch_add(1);
                // gives a teardown that does not wait every chance to slip in here
                for (int pause = 0; pause < 3; ++pause)
                    std::this_thread::yield();
                if (tornDown.load() || f.Id != 2)
                    afterTeardown.fetch_add(1);
            })) {
            }
        });
    }
    ASSERT_TRUE(WaitUntil([&] { return handOvers.load() >= 100; }, 10s));
    guard->SetForm(nullptr);
    tornDown.store(true);
    for (std::thread& worker : workers)
        worker.join();
    EXPECT_EQ(afterTeardown.load(), 0);
}

struct TOutcome {
    TForm1* Form;
    IUpdateCheckLifetime* Lifetime;
    TUpdateCheckStatus Status;
    TUpdateInfo Info;
};

// Where the workers' sink puts outcomes; the test thread takes them with a deadline. The state is
// shared with the sink, because a worker may still be leaving the sink when the test ends.
class TMailbox {
public:
    TUpdateOutcomeSink Sink() {
        return [state = FState](TForm1& form, const std::shared_ptr<IUpdateCheckLifetime>& lifetime,
                                TUpdateCheckStatus status, const TUpdateInfo& info) {
            std::lock_guard lock(state->Lock);
            state->Outcomes.push_back({&form, lifetime.get(), status, info});
            state->Arrived.notify_all();
        };
    }
    std::optional<TOutcome> Take(std::chrono::milliseconds timeout) {
        std::unique_lock lock(FState->Lock);
        if (!FState->Arrived.wait_for(lock, timeout, [&] { return !FState->Outcomes.empty(); }))
            return std::nullopt;
        TOutcome outcome = FState->Outcomes.front();
        FState->Outcomes.erase(FState->Outcomes.begin());
        return outcome;
    }
    std::size_t Count() {
        std::lock_guard lock(FState->Lock);
        return FState->Outcomes.size();
    }

private:
    struct TState {
        std::mutex Lock;
        std::condition_variable Arrived;
        std::vector<TOutcome> Outcomes;
    };
    std::shared_ptr<TState> FState = std::make_shared<TState>();
};

TEST(UpdateCheckWorkerTest, HandsTheOutcomeToTheWindow) {
    TManifestResponder server;
    server.SetReply(test::TReply::Json(R"({"version":"1.2","download_url":"https://downloads.test/q"})"));
    TForm1 form{3};
    const auto guard = TUpdateCheckLifetime::Create(&form);
    TMailbox mailbox;
    StartUpdateCheckWorker(server.URL(), guard, mailbox.Sink());
    const std::optional<TOutcome> outcome = mailbox.Take(30s);
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(outcome->Form, &form);
    EXPECT_EQ(outcome->Lifetime, guard.get());
    EXPECT_EQ(outcome->Status, ucsAvailable) << outcome->Info.ErrorMessage;
    EXPECT_EQ(outcome->Info.LatestVersion, "1.2");
    EXPECT_EQ(outcome->Info.DownloadURL, "https://downloads.test/q");
}

TEST(UpdateCheckWorkerTest, ReportsAnAddressSwitchedOff) {
    TForm1 form{4};
    const auto guard = TUpdateCheckLifetime::Create(&form);
    TMailbox mailbox;
    StartUpdateCheckWorker("", guard, mailbox.Sink());
    const std::optional<TOutcome> outcome = mailbox.Take(30s);
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(outcome->Status, ucsNotConfigured);
    EXPECT_EQ(outcome->Info, OnlyCurrentVersion());
}

// The window goes away while its check is still waiting for the server: the worker keeps the guard
// (not the window) alive, and its outcome is dropped.
TEST(UpdateCheckWorkerTest, DropsTheOutcomeWhenTheWindowWentAway) {
    TManifestResponder server;
    server.SetReply(test::TReply::Json(R"({"version":"1.0.3"})"));
    server.SetMode(TManifestResponder::TMode::Hold);
    TForm1 form{5};
    std::shared_ptr<IUpdateCheckLifetime> guard = TUpdateCheckLifetime::Create(&form);
    TMailbox mailbox;
    StartUpdateCheckWorker(server.URL(), guard, mailbox.Sink());
    ASSERT_TRUE(server.WaitForRequests(1, 30s));

    // the window's teardown
    guard->SetForm(nullptr);
    const std::weak_ptr<IUpdateCheckLifetime> watched = guard;
    guard.reset();
    EXPECT_FALSE(watched.expired()) << "the running check must hold the guard";

    server.ReleaseHeld();
    EXPECT_TRUE(WaitUntil([&] { return watched.expired(); }, 30s)) << "the worker never let go of the guard";
    EXPECT_EQ(mailbox.Count(), 0U);
}

} // namespace
} // namespace qv
