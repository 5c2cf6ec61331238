// The guard between running checks and their target.
#include "UpdateCheckTestSupport.h"
#include "uUpdateCheckLifetime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace qv {
namespace {

using namespace std::chrono_literals;
using test::TTestTarget;

TEST(UpdateCheckLifetimeTest, ForgetsTheTargetAtTeardown) {
    TTestTarget target(1);
    const std::shared_ptr<IUpdateCheckLifetime> guard = TUpdateCheckLifetime::Create(&target);
    EXPECT_EQ(guard->GetTarget(), &target);
    IUpdateCheckTarget* seen = nullptr;
    EXPECT_TRUE(guard->WithTarget([&](IUpdateCheckTarget& t) { seen = &t; }));
    EXPECT_EQ(seen, &target);

    guard->SetTarget(nullptr);
    EXPECT_EQ(guard->GetTarget(), nullptr);
    EXPECT_FALSE(guard->WithTarget([&](IUpdateCheckTarget&) { ADD_FAILURE() << "ran without a target"; }));
}

// A hand-over that has begun finishes before the teardown returns, and none begins after it: a
// worker can never queue work onto a target that is being destroyed.
TEST(UpdateCheckLifetimeTest, TeardownWaitsForHandOversInProgress) {
    TTestTarget target(2);
    const auto guard = TUpdateCheckLifetime::Create(&target);
    std::atomic<bool> tornDown{false};
    std::atomic<int> handOvers{0};
    std::atomic<int> afterTeardown{0};
    std::vector<std::thread> workers;
    for (int i = 0; i < 4; ++i) {
        workers.emplace_back([&, worker = guard] {
            while (worker->WithTarget([&](IUpdateCheckTarget& t) {
                handOvers.fetch_add(1);
                // gives a teardown that does not wait every chance to slip in here
                for (int pause = 0; pause < 3; ++pause)
                    std::this_thread::yield();
                if (tornDown.load() || &t != &target)
                    afterTeardown.fetch_add(1);
            })) {
            }
        });
    }
    ASSERT_TRUE(test::WaitUntil([&] { return handOvers.load() >= 100; }, 10s));
    guard->SetTarget(nullptr);
    tornDown.store(true);
    for (std::thread& worker : workers)
        worker.join();
    EXPECT_EQ(afterTeardown.load(), 0);
}

} // namespace
} // namespace qv
