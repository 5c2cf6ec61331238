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
//   - a peer with no refusal for a whole interval is forgotten, and starts afresh;
//   - at most kRefusalLogMaxPeers peers are remembered at once: a flood of short connections from
//     distinct addresses would otherwise keep a record for every address of the last two intervals
//     (675,000 addresses in 45 s kept about 100 MB). A peer refused while the limiter is full is not
//     remembered, so its lines are bounded by the budget below alone.
// So a flooding peer writes at most kRefusalLogBurst full lines, then one summary per interval.
//
// Many peers together are bounded as well, by TRefusalLogBudget: over all addresses at most
// kRefusalLogTotalBurst lines (full ones and peers' summaries alike) per interval, the rest folded
// into one overall summary line per interval with the count of refusals and of addresses; an
// interval that follows one that overflowed writes only its overall summary. So a flood from any
// number of addresses writes at most kRefusalLogTotalBurst lines and then one line per interval,
// and the 500-line message log keeps what came before it.
//
// The limiter and the budget are plain data with the time handed in: no clock, no lock, no thread.
// TRefusalLog (uRefusalLog.h) adds those.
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

// Refusal lines over all peer addresses per interval, before every further one is folded into the
// overall summary. Well below the 500 lines the message log keeps.
inline constexpr std::size_t kRefusalLogTotalBurst = 50;

// Peer addresses remembered at once, by the limiter and by the budget's count of addresses. Far more
// than the addresses whose lines the budget lets through in an interval; a record costs about 150
// bytes, so the bound is about 600 KiB.
inline constexpr std::size_t kRefusalLogMaxPeers = 4096;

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

    // burst >= 1, interval > 0, maxPeers >= 1.
    explicit TRefusalLogLimiter(std::size_t burst = kRefusalLogBurst,
                                TDuration interval = kRefusalLogInterval,
                                std::size_t maxPeers = kRefusalLogMaxPeers);

    // A refusal of `peer` at `now` (never earlier than a time handed in before): true when its line
    // is to be logged in full, false when it is only counted for the peer's summary. Summaries
    // that fell due before `now` are kept for TakeDue.
    bool Admit(const std::string& peer, TTime now);

    // Every summary due by `now`, in the order they fell due; each is handed out once.
    std::vector<TRefusalSummary> TakeDue(TTime now);

    // When the earliest summary falls (or fell) due; nothing while no summary is owed.
    std::optional<TTime> NextDue() const;

    // When the peers remembered now may be forgotten, if they stay quiet: a call of TakeDue then
    // drops them. Nothing while no peer is remembered.
    std::optional<TTime> NextForget() const;

    // Peers the limiter remembers: those refused within about the last two intervals, at most
    // maxPeers.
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
    const std::size_t FMaxPeers;
    TPeers FPeers;
    std::set<std::pair<TTime, std::string>> FOwed; // (end of the interval, peer): summaries to come
    std::vector<TRefusalSummary> FDue;             // summaries due, in the order they fell due
    TTime FNextSweep{};
};

// The refusals of an interval of the budget that no line of their own showed, over all peers.
struct TOverallRefusalSummary {
    std::uint64_t Count = 0;     // refusals
    std::uint64_t Addresses = 0; // distinct peer addresses among them
    std::chrono::steady_clock::time_point IntervalEnd;

    bool operator==(const TOverallRefusalSummary&) const = default;
};

class TRefusalLogBudget {
public:
    using TTime = std::chrono::steady_clock::time_point;
    using TDuration = std::chrono::steady_clock::duration;

    // lines >= 1, interval > 0, maxAddresses >= 1: the distinct addresses of an interval's summary are
    // told apart among the first maxAddresses; beyond them each folded line counts as an address of
    // its own (exact for a flood of distinct addresses, which is what reaches that many).
    explicit TRefusalLogBudget(std::size_t lines = kRefusalLogTotalBurst,
                               TDuration interval = kRefusalLogInterval,
                               std::size_t maxAddresses = kRefusalLogMaxPeers);

    // A line about `refusals` refusals of `peer` (1 for a line in full, the count for a peer's
    // summary) that is to be written at `now`, never earlier than a time handed in before: true
    // when it may be written, false when it is folded into the overall summary. Call TakeDue(now)
    // first, so that the summary of an interval that has ended comes before the new interval's lines.
    bool Spend(const std::string& peer, std::uint64_t refusals, TTime now);

    // The overall summary of the interval that ended by `now`, if it folded anything; handed out once.
    std::optional<TOverallRefusalSummary> TakeDue(TTime now);

    // When the overall summary falls (or fell) due; nothing while none is owed.
    std::optional<TTime> NextDue() const;

private:
    // Moves to the interval holding `now`, queuing the summary of an interval that ended owing one.
    void Advance(TTime now);

    const std::size_t FLines;
    const TDuration FInterval;
    const std::size_t FMaxAddresses;
    bool FStarted = false;
    TTime FStart{};                   // of the current interval
    std::size_t FWritten = 0;         // lines written in the current interval
    bool FSummarised = false;         // the current interval writes nothing but its summary
    bool FOverflowed = false;         // the current interval folded a line
    std::uint64_t FFolded = 0;        // refusals folded in the current interval
    std::set<std::string> FPeers;     // addresses among them, at most FMaxAddresses
    std::uint64_t FMoreAddresses = 0; // lines of addresses beyond those
    std::optional<TOverallRefusalSummary> FDue;
};

} // namespace qv
