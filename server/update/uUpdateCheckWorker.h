// The thread of an update check. One check runs at a time on a thread of its own that this object
// owns and always joins: it never outlives its owner, so no check is still inside libcurl when the
// process exits. A check that is waiting on the network ends at once when cancelled.
#pragma once

#include "uUpdateCheckLifetime.h"
#include "uUpdateChecker.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace qv {

class THttpCancellation;

// Hands a check's outcome to its target. Runs on the worker thread inside
// IUpdateCheckLifetime::WithTarget, so it must only queue the outcome onto the main thread: never
// wait for the main thread, never call the guard (its lock is held). `target` is valid only during
// the call; the queued step asks `lifetime->GetTarget()` again and drops the outcome when that is
// null.
using TUpdateOutcomeSink =
    std::function<void(IUpdateCheckTarget& target, const std::shared_ptr<IUpdateCheckLifetime>& lifetime,
                       TUpdateCheckStatus status, const TUpdateInfo& info)>;

class TUpdateCheckWorker {
public:
    TUpdateCheckWorker() = default;
    // Cancels a running check and joins its thread.
    ~TUpdateCheckWorker();
    TUpdateCheckWorker(const TUpdateCheckWorker&) = delete;
    TUpdateCheckWorker& operator=(const TUpdateCheckWorker&) = delete;

    // Starts one check on a new thread: CheckForUpdate(address), then the outcome to `sink` through
    // `lifetime`, unless the target has gone by then. The thread holds the address, the guard and
    // the sink, nothing else. A previous check whose outcome has been handed over is joined first
    // (at once: it has nothing left to do). Owner thread only.
    // Throws std::logic_error while the previous check is still running, std::invalid_argument for
    // a null guard or an empty sink, std::system_error when no thread can be created; no check
    // runs then.
    void Start(std::string address, std::shared_ptr<IUpdateCheckLifetime> lifetime, TUpdateOutcomeSink sink);

    // Any thread. Ends the running check's transfer at once, whether it is resolving the name,
    // connecting or waiting for bytes; the check then reports ucsFailed with
    // kUpdateCheckCancelledText (dropped like any outcome once the target has gone). A check whose
    // reply is already in reports its real outcome. Does not wait; does nothing when no check runs,
    // and does not carry over to the next Start.
    void Cancel();

    // Owner thread, never from inside the sink. Waits for the check's thread to end; returns at
    // once when there is none.
    void Join();

    // True from Start until the running check hands its outcome over.
    bool IsRunning() const { return FRunning.load(); }

private:
    void Run(const std::string& address, const std::shared_ptr<IUpdateCheckLifetime>& lifetime,
             const TUpdateOutcomeSink& sink, THttpCancellation& cancellation);

    std::mutex FLock;                                 // guards FCancellation: Cancel may come from any thread
    std::shared_ptr<THttpCancellation> FCancellation; // the running or last check's
    std::atomic<bool> FRunning{false};
    std::thread FThread;
};

} // namespace qv
