#include "uRefusalLog.h"

namespace qv {

TRefusalLog::TRefusalLog(TSummaryWriter writeSummary, std::size_t burst,
                         std::chrono::steady_clock::duration interval)
    : FWriteSummary(std::move(writeSummary)), FLimiter(burst, interval),
      FSummaryThread(&TRefusalLog::SummaryLoop, this) {}

TRefusalLog::~TRefusalLog() {
    {
        std::lock_guard<std::mutex> guard(FLock);
        FStopping = true;
    }
    FOwed.notify_all();
    FSummaryThread.join();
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
