#include "uHandOver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace qv {
namespace {

using namespace std::chrono_literals;

// The test's own thread plays the main thread: it runs what workers post, when the test says so.
class TMainQueue {
public:
    void Post(std::function<void()> call) {
        {
            std::lock_guard<std::mutex> lock(FMutex);
            FCalls.push_back(std::move(call));
        }
        FPosted.notify_all();
    }
    TPostToMainThread Poster() {
        return [this](std::function<void()> call) { Post(std::move(call)); };
    }
    // Waits (with a deadline) until something is queued.
    bool WaitForCall() {
        std::unique_lock<std::mutex> lock(FMutex);
        return FPosted.wait_for(lock, 20s, [this] { return !FCalls.empty(); });
    }
    // Runs what is queued now; returns how many calls ran.
    int RunQueued() {
        std::deque<std::function<void()>> calls;
        {
            std::lock_guard<std::mutex> lock(FMutex);
            calls.swap(FCalls);
        }
        for (auto& call : calls) {
            call();
        }
        return static_cast<int>(calls.size());
    }

private:
    std::mutex FMutex;
    std::condition_variable FPosted;
    std::deque<std::function<void()>> FCalls;
};

class HandOver : public ::testing::Test {
protected:
    std::shared_ptr<TStoppingFlag> FStopping = std::make_shared<TStoppingFlag>();
    TMainQueue FMain;
};

TEST_F(HandOver, StepRunsOnTheMainThreadAndTheWorkerWaitsForIt) {
    std::thread::id ranOn;
    int handedBack = 0;
    auto worker = std::async(std::launch::async, [&] {
        const bool ran = RunPostedAndWait(FStopping, FMain.Poster(), [&] {
            ranOn = std::this_thread::get_id();
            handedBack = 42;
        });
        // Written by the step, read here after the wait: no race for ThreadSanitizer to report.
        return ran ? handedBack : -1;
    });
    ASSERT_TRUE(FMain.WaitForCall());
    EXPECT_EQ(worker.wait_for(0ms), std::future_status::timeout);
    EXPECT_EQ(FMain.RunQueued(), 1);
    EXPECT_EQ(worker.get(), 42);
    EXPECT_EQ(ranOn, std::this_thread::get_id());
}

TEST_F(HandOver, NothingIsPostedOnceStopping) {
    *FStopping = true;
    bool ran = false;
    auto worker = std::async(
        std::launch::async, [&] { return RunPostedAndWait(FStopping, FMain.Poster(), [&] { ran = true; }); });
    ASSERT_EQ(worker.wait_for(20s), std::future_status::ready);
    EXPECT_FALSE(worker.get());
    EXPECT_EQ(FMain.RunQueued(), 0);
    EXPECT_FALSE(ran);
}

TEST_F(HandOver, QueuedCallIsAbandonedWhenStoppingBegins) {
    bool ran = false;
    auto worker = std::async(
        std::launch::async, [&] { return RunPostedAndWait(FStopping, FMain.Poster(), [&] { ran = true; }); });
    ASSERT_TRUE(FMain.WaitForCall());
    // The main thread serves no calls from here on; setting the flag alone releases the worker.
    *FStopping = true;
    ASSERT_EQ(worker.wait_for(20s), std::future_status::ready);
    EXPECT_FALSE(worker.get());
    // When its turn comes anyway, the abandoned call does nothing.
    EXPECT_EQ(FMain.RunQueued(), 1);
    EXPECT_FALSE(ran);
}

TEST_F(HandOver, StepThatBeginsShutdownItselfStillCounts) {
    auto worker = std::async(std::launch::async, [&] {
        return RunPostedAndWait(FStopping, FMain.Poster(), [&] { *FStopping = true; });
    });
    ASSERT_TRUE(FMain.WaitForCall());
    FMain.RunQueued();
    EXPECT_TRUE(worker.get());
}

TEST_F(HandOver, ExceptionOfTheStepReachesTheWorker) {
    auto worker = std::async(std::launch::async, [&] {
        return RunPostedAndWait(FStopping, FMain.Poster(), [] { throw std::runtime_error("step failed"); });
    });
    ASSERT_TRUE(FMain.WaitForCall());
    FMain.RunQueued();
    try {
        worker.get();
        FAIL() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "step failed");
    }
}

// A queue that runs a call at once when it is posted (the main thread posting to itself) does not
// wait for the worker's own lock.
TEST_F(HandOver, QueueThatRunsTheCallAtOnce) {
    int ran = 0;
    const TPostToMainThread runNow = [](std::function<void()> call) { call(); };
    EXPECT_TRUE(RunPostedAndWait(FStopping, runNow, [&] { ++ran; }));
    EXPECT_EQ(ran, 1);
    *FStopping = true;
    EXPECT_FALSE(RunPostedAndWait(FStopping, runNow, [&] { ++ran; }));
    EXPECT_EQ(ran, 1);
}

// A call still queued when its flag's owner has gone finds the flag, which it shares, and does
// nothing.
TEST_F(HandOver, AbandonedCallOutlivesTheOwnerOfTheFlag) {
    bool ran = false;
    auto worker = std::async(
        std::launch::async, [&] { return RunPostedAndWait(FStopping, FMain.Poster(), [&] { ran = true; }); });
    ASSERT_TRUE(FMain.WaitForCall());
    *FStopping = true;
    ASSERT_EQ(worker.wait_for(20s), std::future_status::ready);
    EXPECT_FALSE(worker.get());
    FStopping.reset();
    EXPECT_EQ(FMain.RunQueued(), 1);
    EXPECT_FALSE(ran);
}

TEST_F(HandOver, ManyWorkersAllEndWhenStoppingBeginsMidway) {
    constexpr int kWorkers = 8;
    constexpr int kCalls = 200;
    int stepsRun = 0; // main thread only
    std::atomic<int> delivered{0};
    std::atomic<int> finished{0};
    std::vector<std::future<void>> workers;
    for (int w = 0; w < kWorkers; ++w) {
        workers.push_back(std::async(std::launch::async, [&] {
            for (int i = 0; i < kCalls; ++i) {
                if (RunPostedAndWait(FStopping, FMain.Poster(), [&] { ++stepsRun; })) {
                    ++delivered;
                }
            }
            ++finished;
        }));
    }
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (finished.load() < kWorkers && std::chrono::steady_clock::now() < deadline) {
        FMain.RunQueued();
        if (stepsRun >= kWorkers * kCalls / 2 && !*FStopping) {
            *FStopping = true;
        }
        std::this_thread::yield();
    }
    ASSERT_EQ(finished.load(), kWorkers);
    for (auto& worker : workers) {
        worker.get();
    }
    FMain.RunQueued();
    // Every worker learnt the truth: a call reported as delivered ran, and no other did.
    EXPECT_EQ(delivered.load(), stepsRun);
    EXPECT_GE(stepsRun, kWorkers * kCalls / 2);
    EXPECT_LT(stepsRun, kWorkers * kCalls);
}

} // namespace
} // namespace qv
