// The scanner link's refusal lines, limited per peer address as TRefusalLogLimiter decides (a burst
// in full, then one summary per interval), and over all addresses as TRefusalLogBudget decides
// (a line beyond the budget, full or summary, is folded into one overall summary per interval). A summary is
// written when its interval ends: by a thread of the log's own when no refusal comes, or just before the line
// of the next refusal that comes after that moment (of any peer), so a summary is never lost because its peer
// went quiet and never appears after lines that were decided later. The same thread drops the records
// of peers that have gone quiet, so that a flood leaves none behind.
//
// Threads: Refused may be called from any thread, from many at once. Every line, full or summary,
// is handed on under the log's lock, in the order it was decided; the writers must therefore only
// queue the line (the link posts it to its host's main thread) and never wait for a thread that
// may itself be refused.
#pragma once

#include "uRefusalLogLimiter.h"

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace qv {

class TRefusalLog {
public:
    // Writes the summary line of one peer's interval.
    using TSummaryWriter = std::function<void(const TRefusalSummary& summary)>;
    // Writes the overall summary of one interval of the budget.
    using TOverallSummaryWriter = std::function<void(const TOverallRefusalSummary& summary)>;

    // The summary thread starts with the first refusal that is only counted: a server that is never
    // flooded never has it.
    TRefusalLog(TSummaryWriter writeSummary, TOverallSummaryWriter writeOverallSummary,
                std::size_t burst = kRefusalLogBurst,
                std::chrono::steady_clock::duration interval = kRefusalLogInterval,
                std::size_t totalBurst = kRefusalLogTotalBurst);
    // Ends the summary thread. Summaries still owed are dropped: the log they were meant for is
    // going away with the program.
    ~TRefusalLog();
    TRefusalLog(const TRefusalLog&) = delete;
    TRefusalLog& operator=(const TRefusalLog&) = delete;

    // One refusal of `peer`: writes the summaries that have fallen due, then calls writeLine when
    // the refusal is to be logged in full; otherwise counts it for the peer's summary.
    void Refused(const std::string& peer, const std::function<void()>& writeLine);

    // Peer addresses whose refusals are remembered now (see TRefusalLogLimiter::TrackedPeers).
    std::size_t TrackedPeers();

private:
    void WriteDue(std::chrono::steady_clock::time_point now);             // caller holds FLock
    std::optional<std::chrono::steady_clock::time_point> NextDue() const; // caller holds FLock
    void SummaryLoop();

    const TSummaryWriter FWriteSummary;
    const TOverallSummaryWriter FWriteOverallSummary;
    std::mutex FLock;
    std::condition_variable FOwed;
    TRefusalLogLimiter FLimiter; // guarded by FLock
    TRefusalLogBudget FBudget;   // guarded by FLock
    bool FStopping = false;      // guarded by FLock
    std::thread FSummaryThread;  // started under FLock
};

} // namespace qv
