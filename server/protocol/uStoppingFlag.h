// The scanner link's shutdown flag (FStopping) together with the wake-up of every worker that
// waits for the host's main thread: setting the flag releases them at once, so a hand-over can
// never hold up shutdown, whether or not the main thread still runs its event loop.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace qv {

class TStoppingFlag {
public:
    TStoppingFlag() = default;
    TStoppingFlag(const TStoppingFlag&) = delete;
    TStoppingFlag& operator=(const TStoppingFlag&) = delete;

    // Read by any thread without a lock.
    operator bool() const noexcept { return FValue.load(std::memory_order_acquire); }

    // Written by the main thread; wakes every waiting hand-over.
    TStoppingFlag& operator=(bool value) {
        {
            std::lock_guard<std::mutex> lock(FMutex);
            FValue.store(value, std::memory_order_release);
        }
        FChanged.notify_all();
        return *this;
    }

    // The lock and the condition under which hand-overs wait for their step or for the flag.
    std::mutex& Mutex() noexcept { return FMutex; }
    std::condition_variable& Changed() noexcept { return FChanged; }

private:
    std::atomic<bool> FValue{false};
    std::mutex FMutex;
    std::condition_variable FChanged;
};

} // namespace qv
