// What the tests of the guard and the worker share: a target of their own, and a queue that stands
// in for the main thread's, so that an outcome travels the way it does in the window.
#pragma once

#include "uUpdateCheckLifetime.h"
#include "uUpdateCheckWorker.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace qv::test {

// Polls a condition that another thread makes true, up to a deadline.
template <typename Condition> bool WaitUntil(Condition condition, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

struct TReceivedOutcome {
    TUpdateCheckStatus Status;
    TUpdateInfo Info;
};

// A target that records the outcomes it is given. Used on the test's thread only, which plays the
// main thread.
class TTestTarget final : public IUpdateCheckTarget {
public:
    explicit TTestTarget(int id = 0) : Id(id) {}
    void HandleUpdateCheckResult(TUpdateCheckStatus status, const TUpdateInfo& info) override {
        Outcomes.push_back({status, info});
    }

    const int Id;
    std::vector<TReceivedOutcome> Outcomes;
};

// The main thread's queue of work as the window uses it: the sink posts a step, and the step asks
// the guard for the target again before handing it the outcome. The test thread runs the steps.
// The state is shared with the sink, because a worker may still be leaving the sink when the test
// ends.
class TMainQueue {
public:
    struct TPosted {
        IUpdateCheckTarget* HandedTo;   // the target the sink was called with
        IUpdateCheckLifetime* Lifetime; // the guard it was called with
    };

    TUpdateOutcomeSink Sink() {
        return [state = FState](IUpdateCheckTarget& target,
                                const std::shared_ptr<IUpdateCheckLifetime>& lifetime,
                                TUpdateCheckStatus status, const TUpdateInfo& info) {
            std::lock_guard lock(state->Lock);
            state->Posted.push_back({&target, lifetime.get()});
            state->Steps.emplace_back([lifetime, status, info] {
                if (IUpdateCheckTarget* current = lifetime->GetTarget())
                    current->HandleUpdateCheckResult(status, info);
            });
            state->Arrived.notify_all();
        };
    }

    // Waits for the next step and runs it here; false when none arrived before the deadline.
    bool RunOne(std::chrono::milliseconds timeout) {
        std::function<void()> step;
        {
            std::unique_lock lock(FState->Lock);
            if (!FState->Arrived.wait_for(lock, timeout, [&] { return !FState->Steps.empty(); }))
                return false;
            step = std::move(FState->Steps.front());
            FState->Steps.pop_front();
        }
        step();
        return true;
    }

    std::size_t Pending() const {
        std::lock_guard lock(FState->Lock);
        return FState->Steps.size();
    }

    std::vector<TPosted> Posted() const {
        std::lock_guard lock(FState->Lock);
        return FState->Posted;
    }

private:
    struct TState {
        mutable std::mutex Lock;
        std::condition_variable Arrived;
        std::deque<std::function<void()>> Steps;
        std::vector<TPosted> Posted;
    };
    std::shared_ptr<TState> FState = std::make_shared<TState>();
};

} // namespace qv::test
