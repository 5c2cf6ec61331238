#include "uUpdateCheckWorker.h"

#include "uHttpGet.h"

#include <stdexcept>
#include <utility>

namespace qv {

TUpdateCheckWorker::~TUpdateCheckWorker() {
    Cancel();
    Join();
}

void TUpdateCheckWorker::Start(std::string address, std::shared_ptr<IUpdateCheckLifetime> lifetime,
                               TUpdateOutcomeSink sink) {
    if (!lifetime || !sink)
        throw std::invalid_argument("An update check needs a lifetime guard and an outcome sink.");
    if (FRunning.load())
        throw std::logic_error("An update check is already running.");
    // Past its hand-over the previous thread only returns, so this join does not block.
    Join();

    // In place before the thread exists, so a Cancel from another thread cannot miss this check.
    auto cancellation = std::make_shared<THttpCancellation>();
    {
        std::lock_guard lock(FLock);
        FCancellation = cancellation;
    }
    FRunning.store(true);
    try {
        FThread = std::thread(
            [this, address = std::move(address), lifetime = std::move(lifetime), sink = std::move(sink),
             cancellation = std::move(cancellation)] { Run(address, lifetime, sink, *cancellation); });
    } catch (...) {
        FRunning.store(false);
        throw;
    }
}

void TUpdateCheckWorker::Run(const std::string& address,
                             const std::shared_ptr<IUpdateCheckLifetime>& lifetime,
                             const TUpdateOutcomeSink& sink, THttpCancellation& cancellation) {
    try {
        TUpdateInfo info;
        const TUpdateCheckStatus status = CheckForUpdate(address, info, &cancellation);
        // From here on the thread only hands over and returns: a new Start may join it.
        FRunning.store(false);
        lifetime->WithTarget([&](IUpdateCheckTarget& target) { sink(target, lifetime, status, info); });
    } catch (...) {
        // Only the sink can throw (CheckForUpdate does not); its outcome is lost, but an exception
        // leaving a thread would end the process.
    }
    FRunning.store(false);
}

void TUpdateCheckWorker::Cancel() {
    std::lock_guard lock(FLock);
    if (FCancellation)
        FCancellation->Cancel();
}

void TUpdateCheckWorker::Join() {
    if (FThread.joinable())
        FThread.join();
}

} // namespace qv
