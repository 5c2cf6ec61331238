// Lets one thread end another thread's HTTP transfer at once. A blocking transfer waits in the
// system for name resolution, the connection or the next bytes; cancelling wakes that wait, so the
// transfer ends within a few milliseconds instead of at its time-out.
#pragma once

#include <functional>
#include <mutex>

namespace qv {

class THttpCancellation {
public:
    THttpCancellation() = default;
    THttpCancellation(const THttpCancellation&) = delete;
    THttpCancellation& operator=(const THttpCancellation&) = delete;

    // Any thread, any number of times, and for good: a transfer running with this object ends at
    // once, and one that starts with it afterwards ends before it connects.
    void Cancel();
    bool IsCancelled() const;

private:
    // The transfer's side: it registers how to wake its wait while it runs (uHttpTransfer.cpp).
    friend class THttpCancelWake;

    mutable std::mutex FLock;
    bool FCancelled = false;
    std::function<void()> FWake; // called under FLock, so the transfer can unregister safely
};

} // namespace qv
