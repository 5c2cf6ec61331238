#include "uRefusalLogLimiter.h"

#include <algorithm>

namespace qv {

TRefusalLogLimiter::TRefusalLogLimiter(std::size_t burst, TDuration interval, std::size_t maxPeers)
    : FBurst(std::max<std::size_t>(burst, 1)), FInterval(std::max(interval, TDuration(1))),
      FMaxPeers(std::max<std::size_t>(maxPeers, 1)) {}

bool TRefusalLogLimiter::Advance(TPeers::iterator peer, TTime now) {
    TPeer& state = peer->second;
    const TTime end = state.Start + FInterval;
    if (now < end) {
        return true;
    }
    if (state.Unlogged > 0) {
        FOwed.erase({end, peer->first});
        FDue.push_back({peer->first, state.Unlogged, end});
    }
    // Every refusal advances its peer first, so an interval that has passed by entirely saw none.
    // An interval that ended without a refusal is as quiet: without that rule a sweep once per
    // interval would move a quiet peer on by one interval each time and never reach the one after.
    if (now >= end + FInterval || state.Refusals == 0) {
        return false;
    }
    state.Summarised = state.Refusals > FBurst;
    state.Start = end;
    state.Refusals = 0;
    state.Unlogged = 0;
    return true;
}

void TRefusalLogLimiter::Sweep(TTime now) {
    if (now < FNextSweep) {
        return;
    }
    FNextSweep = now + FInterval;
    for (auto peer = FPeers.begin(); peer != FPeers.end();) {
        peer = Advance(peer, now) ? std::next(peer) : FPeers.erase(peer);
    }
}

bool TRefusalLogLimiter::Admit(const std::string& peer, TTime now) {
    Sweep(now);
    if (FPeers.size() >= FMaxPeers && FPeers.find(peer) == FPeers.end()) {
        return true;
    }
    auto [entry, added] = FPeers.try_emplace(peer);
    if (added || !Advance(entry, now)) {
        entry->second = TPeer{};
        entry->second.Start = now;
    }
    TPeer& state = entry->second;
    ++state.Refusals;
    if (!state.Summarised && state.Refusals <= FBurst) {
        return true;
    }
    if (state.Unlogged++ == 0) {
        FOwed.emplace(state.Start + FInterval, peer);
    }
    return false;
}

std::vector<TRefusalSummary> TRefusalLogLimiter::TakeDue(TTime now) {
    Sweep(now);
    while (!FOwed.empty() && FOwed.begin()->first <= now) {
        const auto peer = FPeers.find(FOwed.begin()->second);
        if (peer == FPeers.end()) {
            FOwed.erase(FOwed.begin()); // cannot happen: a peer owing a summary is remembered
        } else if (!Advance(peer, now)) {
            FPeers.erase(peer);
        }
    }
    // Sweep queues summaries in address order, not by time.
    std::stable_sort(FDue.begin(), FDue.end(), [](const TRefusalSummary& a, const TRefusalSummary& b) {
        return a.IntervalEnd < b.IntervalEnd;
    });
    return std::exchange(FDue, {});
}

std::optional<TRefusalLogLimiter::TTime> TRefusalLogLimiter::NextForget() const {
    if (FPeers.empty()) {
        return std::nullopt;
    }
    return FNextSweep;
}

std::optional<TRefusalLogLimiter::TTime> TRefusalLogLimiter::NextDue() const {
    std::optional<TTime> next;
    for (const TRefusalSummary& summary : FDue) {
        next = next ? std::min(*next, summary.IntervalEnd) : summary.IntervalEnd;
    }
    // The set sorts by time first, so its first entry is the earliest.
    if (!FOwed.empty()) {
        next = next ? std::min(*next, FOwed.begin()->first) : FOwed.begin()->first;
    }
    return next;
}

TRefusalLogBudget::TRefusalLogBudget(std::size_t lines, TDuration interval, std::size_t maxAddresses)
    : FLines(std::max<std::size_t>(lines, 1)), FInterval(std::max(interval, TDuration(1))),
      FMaxAddresses(std::max<std::size_t>(maxAddresses, 1)) {}

void TRefusalLogBudget::Advance(TTime now) {
    if (!FStarted || now < FStart + FInterval) {
        return;
    }
    const TTime end = FStart + FInterval;
    if (FFolded > 0) {
        // A summary not yet taken is merged: it can only be one whose interval also ended by now.
        TOverallRefusalSummary summary = FDue.value_or(TOverallRefusalSummary{});
        summary.Count += FFolded;
        summary.Addresses += FPeers.size() + FMoreAddresses;
        summary.IntervalEnd = end;
        FDue = summary;
    }
    // As for one peer: an interval after one that overflowed is summarised; after a whole quiet
    // interval the budget starts afresh at the next line.
    if (now >= end + FInterval) {
        FStarted = false;
        FSummarised = false;
    } else {
        FSummarised = FOverflowed;
        FStart = end;
    }
    FWritten = 0;
    FOverflowed = false;
    FFolded = 0;
    FPeers.clear();
    FMoreAddresses = 0;
}

bool TRefusalLogBudget::Spend(const std::string& peer, std::uint64_t refusals, TTime now) {
    Advance(now);
    if (!FStarted) {
        FStarted = true;
        FStart = now;
    }
    if (!FSummarised && FWritten < FLines) {
        ++FWritten;
        return true;
    }
    FOverflowed = true;
    FFolded += refusals;
    if (FPeers.size() < FMaxAddresses || FPeers.count(peer) > 0) {
        FPeers.insert(peer);
    } else {
        ++FMoreAddresses;
    }
    return false;
}

std::optional<TOverallRefusalSummary> TRefusalLogBudget::TakeDue(TTime now) {
    Advance(now);
    return std::exchange(FDue, std::nullopt);
}

std::optional<TRefusalLogBudget::TTime> TRefusalLogBudget::NextDue() const {
    if (FDue) {
        return FDue->IntervalEnd;
    }
    if (FStarted && FFolded > 0) {
        return FStart + FInterval;
    }
    return std::nullopt;
}

} // namespace qv
