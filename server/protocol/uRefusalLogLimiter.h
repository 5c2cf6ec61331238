// How many log lines one peer address may cause by being refused. Every refusal of a phone's request
// is worth a line, but a peer that sends garbage as fast as it can would otherwise push everything
// else out of the 500-line message log within a second, the history from before the flood included.
//
// Per peer address, time is cut into intervals of kRefusalLogInterval, the first one beginning at
// the peer's first refusal and each next one where the one before ended:
//   - in an ordinary interval the first kRefusalLogBurst refusals are logged in full, the rest only
//     counted;
//   - an interval that follows one with more refusals than the burst is summarised: its refusals
//     are only counted (a peer that keeps flooding keeps being summarised);
//   - an interval that counted refusals without logging them owes one summary line with the count,
//     due when the interval ends;
//   - a peer with no refusal for a whole interval is forgotten, and starts afresh.
// So a flooding peer writes at most kRefusalLogBurst full lines, then one summary per interval.
//
// The limiter is plain data with the time handed in: no clock, no lock, no thread. TRefusalLog
// (uRefusalLog.h) adds those.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace qv {

// Refusals of one peer logged in full per interval, before its refusals are summarised.
inline constexpr std::size_t kRefusalLogBurst = 20;
// The interval of the burst and of the summaries; the summary's text names it ("in the last 10
// seconds").
inline constexpr std::chrono::seconds kRefusalLogInterval(10);

// The refusals of one peer that an interval counted without logging them.
struct TRefusalSummary {
    std::string PeerAddress;
    std::uint64_t Count = 0;
    std::chrono::steady_clock::time_point IntervalEnd; // when the summary fell due

    bool operator==(const TRefusalSummary&) const = default;
};

class TRefusalLogLimiter {
public:
    using TTime = std::chrono::steady_clock::time_point;
    using TDuration = std::chrono::steady_clock::duration;

    // burst >= 1, interval > 0.
    explicit TRefusalLogLimiter(std::size_t burst = kRefusalLogBurst,
                                TDuration interval = kRefusalLogInterval);

    // A refusal of `peer` at `now` (never earlier than a time handed in before): true when its line
    // is to be logged in full, false when it is only counted for the peer's summary. Summaries
    // that fell due before `now` are kept for TakeDue.
    bool Admit(const std::string& peer, TTime now);

    // Every summary due by `now`, in the order they fell due; each is handed out once.
    std::vector<TRefusalSummary> TakeDue(TTime now);

    // When the earliest summary falls (or fell) due; nothing while no summary is owed.
    std::optional<TTime> NextDue() const;

    // Peers the limiter remembers: those refused within about the last two intervals.
    std::size_t TrackedPeers() const { return FPeers.size(); }

private:
    struct TPeer {
        TTime Start;                // of the current interval
        std::uint64_t Refusals = 0; // in the current interval
        std::uint64_t Unlogged = 0; // of those, counted only
        bool Summarised = false;    // the current interval logs nothing in full
    };
    using TPeers = std::map<std::string, TPeer>;

    // Moves the peer to the interval holding `now`, queuing the summary of an interval that ended
    // owing one. False when the peer has been quiet for a whole interval and can be forgotten.
    bool Advance(TPeers::iterator peer, TTime now);
    // Forgets the peers that have been quiet for a whole interval; at most once per interval, so
    // the peers of a flood of many addresses do not pile up.
    void Sweep(TTime now);

    const std::size_t FBurst;
    const TDuration FInterval;
    TPeers FPeers;
    std::set<std::pair<TTime, std::string>> FOwed; // (end of the interval, peer): summaries to come
    std::vector<TRefusalSummary> FDue;             // summaries due, in the order they fell due
    TTime FNextSweep{};
};

} // namespace qv
