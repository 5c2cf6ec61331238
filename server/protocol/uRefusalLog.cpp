#include "uRefusalLog.h"

#include <system_error>

namespace qv {

TRefusalLog::TRefusalLog(TSummaryWriter writeSummary, std::size_t burst,
                         std::chrono::steady_clock::duration interval)
    : FWriteSummary(std::move(writeSummary)), FLimiter(burst, interval) {}

TRefusalLog::~TRefusalLog() {
    {
        std::lock_guard<std::mutex> guard(FLock);
        FStopping = true;
    }
    FOwed.notify_all();
    // Nobody refuses any more (the owner's connection threads are gone), so nothing starts it now.
    if (FSummaryThread.joinable()) {
        FSummaryThread.join();
    }
}

void TRefusalLog::WriteDue(std::chrono::steady_clock::time_point now) {
    for (const TRefusalSummary& summary : FLimiter.TakeDue(now)) {
        try {
            FWriteSummary(summary);
        } catch (...) {
            // A summary that cannot be written is lost alone; the next ones and the thread go on.
        }
    }
}

void TRefusalLog::Refused(const std::string& peer, const std::function<void()>& writeLine) {
    std::lock_guard<std::mutex> guard(FLock);
    const auto now = std::chrono::steady_clock::now();
    const auto dueBefore = FLimiter.NextDue();
    const bool inFull = FLimiter.Admit(peer, now);
    WriteDue(now);
    if (FLimiter.NextDue() != dueBefore) {
        if (!FSummaryThread.joinable()) {
            try {
                FSummaryThread = std::thread(&TRefusalLog::SummaryLoop, this);
            } catch (const std::system_error&) {
                // No thread to be had now: the summaries come with later refusals' lines until one
                // can be started.
            }
        }
        FOwed.notify_one(); // a summary is owed at another time than the thread waits for
    }
    if (inFull) {
        writeLine();
    }
}

void TRefusalLog::SummaryLoop() {
    std::unique_lock<std::mutex> lock(FLock);
    while (!FStopping) {
        const auto due = FLimiter.NextDue();
        if (!due) {
            FOwed.wait(lock);
        } else if (std::chrono::steady_clock::now() < *due) {
            FOwed.wait_until(lock, *due);
        } else {
            WriteDue(std::chrono::steady_clock::now());
        }
    }
}

} // namespace qv
