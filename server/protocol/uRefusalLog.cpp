#include "uRefusalLog.h"

#include <algorithm>
#include <system_error>

namespace qv {

TRefusalLog::TRefusalLog(TSummaryWriter writeSummary, TOverallSummaryWriter writeOverallSummary,
                         std::size_t burst, std::chrono::steady_clock::duration interval,
                         std::size_t totalBurst)
    : FWriteSummary(std::move(writeSummary)), FWriteOverallSummary(std::move(writeOverallSummary)),
      FLimiter(burst, interval), FBudget(totalBurst, interval) {}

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

namespace {

// A summary that cannot be written is lost alone; the next ones and the thread go on.
template <class TWrite> void WriteQuietly(const TWrite& write) {
    try {
        write();
    } catch (...) {
    }
}

} // namespace

void TRefusalLog::WriteDue(std::chrono::steady_clock::time_point now) {
    // The overall summary of an interval that has ended comes before the lines of the next one.
    if (const auto overall = FBudget.TakeDue(now)) {
        WriteQuietly([&] { FWriteOverallSummary(*overall); });
    }
    for (const TRefusalSummary& summary : FLimiter.TakeDue(now)) {
        if (FBudget.Spend(summary.PeerAddress, summary.Count, now)) {
            WriteQuietly([&] { FWriteSummary(summary); });
        }
    }
}

std::optional<std::chrono::steady_clock::time_point> TRefusalLog::NextDue() const {
    const auto peers = FLimiter.NextDue();
    const auto overall = FBudget.NextDue();
    if (peers && overall) {
        return std::min(*peers, *overall);
    }
    return peers ? peers : overall;
}

void TRefusalLog::Refused(const std::string& peer, const std::function<void()>& writeLine) {
    std::lock_guard<std::mutex> guard(FLock);
    const auto now = std::chrono::steady_clock::now();
    const auto dueBefore = NextDue();
    const bool admitted = FLimiter.Admit(peer, now);
    WriteDue(now);
    const bool inFull = admitted && FBudget.Spend(peer, 1, now);
    if (NextDue() != dueBefore) {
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

std::size_t TRefusalLog::TrackedPeers() {
    std::lock_guard<std::mutex> guard(FLock);
    return FLimiter.TrackedPeers();
}

void TRefusalLog::SummaryLoop() {
    std::unique_lock<std::mutex> lock(FLock);
    while (!FStopping) {
        // The thread also wakes when the peers remembered may be forgotten: after a flood from many
        // addresses no refusal may come to drop their records, which would then be kept for good.
        auto due = NextDue();
        if (const auto forget = FLimiter.NextForget(); forget && (!due || *forget < *due)) {
            due = forget;
        }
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
