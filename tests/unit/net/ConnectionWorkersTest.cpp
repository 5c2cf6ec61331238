// The connection threads: a thread whose job has ended takes the next one instead of a new thread
// being started, only a few wait, each has the small stack it was given, and a stop ends them all
// without dropping a job that its owner waits for.
#include "NetTestSupport.h"
#include "uConnectionWorkers.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace qv {
namespace {

using test::kDeadline;
using test::WaitFor;

// A gate the jobs wait at until the test opens it.
class TGate {
public:
    void Wait() {
        std::unique_lock<std::mutex> lock(FLock);
        FChanged.wait(lock, [this] { return FOpen; });
    }
    void Open() {
        std::lock_guard<std::mutex> guard(FLock);
        FOpen = true;
        FChanged.notify_all();
    }

private:
    std::mutex FLock;
    std::condition_variable FChanged;
    bool FOpen = false;
};

// Runs the job and waits for it: the id of the thread that ran it.
std::thread::id RunAndWait(
    TConnectionWorkers& workers, std::function<void()> job = [] {}) {
    std::promise<std::thread::id> ran;
    auto future = ran.get_future();
    workers.Run([&] {
        job();
        ran.set_value(std::this_thread::get_id());
    });
    EXPECT_EQ(future.wait_for(kDeadline), std::future_status::ready);
    return future.get();
}

std::size_t ThreadsOfThisProcess() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        ++count;
    }
    return count;
}

TEST(ConnectionWorkers, AThreadWhoseJobEndedTakesTheNextOne) {
    TConnectionWorkers workers;
    // A job is seen done a moment before its thread waits again; a job queued in that moment
    // rightly gets a thread of its own, so each job here waits until the thread is back.
    auto waitingAgain = [&] { return WaitFor([&] { return workers.IdleWorkers() == 1; }); };
    const std::thread::id first = RunAndWait(workers);
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(waitingAgain()) << "job " << i;
        EXPECT_EQ(RunAndWait(workers), first) << "job " << i;
    }
    ASSERT_TRUE(waitingAgain());
    // A job that raises does not take its thread with it.
    std::promise<void> raising;
    workers.Run([&] {
        raising.set_value();
        throw std::runtime_error("the job's own fault");
    });
    ASSERT_EQ(raising.get_future().wait_for(kDeadline), std::future_status::ready);
    ASSERT_TRUE(waitingAgain());
    EXPECT_EQ(RunAndWait(workers), first);
}

TEST(ConnectionWorkers, JobsRunAtOnceEachOnAThreadOfItsOwnAndOnlyAFewThreadsWaitAfterwards) {
    constexpr std::size_t kMaxIdle = 2;
    constexpr int kJobs = 6;
    // A thread started and joined first: ThreadSanitizer starts a thread of its own with the
    // process's first new thread, which must not count as one of the workers.
    std::thread([] {}).join();
    const std::size_t before = ThreadsOfThisProcess();
    TConnectionWorkers workers(kConnectionStackBytes, kMaxIdle);
    TGate gate;
    std::mutex lock;
    std::set<std::thread::id> threads;
    for (int i = 0; i < kJobs; ++i) {
        workers.Run([&] {
            {
                std::lock_guard<std::mutex> guard(lock);
                threads.insert(std::this_thread::get_id());
            }
            gate.Wait();
        });
    }
    // None waits for another: every job is running at the same time.
    ASSERT_TRUE(WaitFor([&] {
        std::lock_guard<std::mutex> guard(lock);
        return threads.size() == static_cast<std::size_t>(kJobs);
    }));
    gate.Open();
    // The others end and are joined; a new job still finds a waiting thread.
    ASSERT_TRUE(WaitFor([&] {
        workers.TryJoin();
        return workers.IdleWorkers() == kMaxIdle && ThreadsOfThisProcess() == before + kMaxIdle;
    }));
    const std::thread::id next = RunAndWait(workers);
    EXPECT_TRUE(threads.count(next) == 1);
}

TEST(ConnectionWorkers, ThreadsHaveTheStackTheyWereGiven) {
    constexpr std::size_t kStack = 192 * 1024;
    TConnectionWorkers workers(kStack);
    std::size_t size = 0;
    RunAndWait(workers, [&] {
        pthread_attr_t attributes;
        ASSERT_EQ(pthread_getattr_np(pthread_self(), &attributes), 0);
        pthread_attr_getstacksize(&attributes, &size);
        pthread_attr_destroy(&attributes);
    });
    // Not exactly the size asked for: glibc hands a new thread the cached stack of an ended one
    // when it is at least as large and at most four times larger, and ThreadSanitizer adds the
    // size of its thread-local state. But never near the default of 8 MiB.
    EXPECT_GE(size, kStack);
    EXPECT_LT(size, std::size_t{1024 * 1024});
}

TEST(ConnectionWorkers, StopRunsWhatIsQueuedAndEndsEveryThread) {
    TConnectionWorkers workers;
    TGate gate;
    std::atomic<int> finished{0};
    workers.Run([&] {
        gate.Wait();
        ++finished;
    });
    RunAndWait(workers, [&] { ++finished; });
    workers.Stop();
    EXPECT_THROW(workers.Run([] {}), std::logic_error);
    EXPECT_FALSE(workers.TryJoin()) << "a job still runs";
    gate.Open();
    ASSERT_TRUE(WaitFor([&] { return workers.TryJoin(); }));
    EXPECT_EQ(finished.load(), 2);
    EXPECT_EQ(workers.IdleWorkers(), 0u);
}

} // namespace
} // namespace qv
