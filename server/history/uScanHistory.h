// The scans of this run, newest first, as the history window lists them. In memory only, at most
// kHistoryCapacity entries: the oldest is dropped (and its text wiped) when a new one arrives.
// Main thread only.
#pragma once

#include "uSecretText.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

namespace qv {

inline constexpr std::size_t kHistoryCapacity = 500;

// What became of a scan. soTyped is for a backend that types the text as keys.
enum class TScanOutcome : unsigned char { soPasted, soTyped, soNotTaken, soFailed, soRepeatIgnored };

// "pasted", "typed", "not taken", "failed", "repeat ignored": the stable English word of the CSV.
std::string_view ScanOutcomeWord(TScanOutcome outcome);

struct THistoryEntry {
    std::uint64_t Id = 0; // given by TScanHistory::Add, unique within the run
    std::chrono::system_clock::time_point Time;
    std::string Phone;  // the device name stored when the phone paired
    TSecretText Text;   // as it was pasted (unsafe control characters already dropped)
    std::string Action; // "NONE", "ENTER" or "TAB"
    TScanOutcome Outcome = TScanOutcome::soPasted;
    std::string Application; // the application that received it; empty when not known
};

// "ENTER" and "TAB" in any ASCII letter case become themselves; anything else is "NONE".
std::string NormalizedScanAction(std::string_view action);

class TScanHistory {
public:
    explicit TScanHistory(std::size_t capacity = kHistoryCapacity);

    // Adds the entry at the front with a new Id and returns that Id.
    std::uint64_t Add(THistoryEntry entry);
    // False when no entry has that Id.
    bool Remove(std::uint64_t id);
    void Clear();

    // Newest first.
    const std::deque<THistoryEntry>& Entries() const noexcept { return FEntries; }
    const THistoryEntry* Find(std::uint64_t id) const;
    std::size_t Capacity() const noexcept { return FCapacity; }

private:
    std::size_t FCapacity;
    std::uint64_t FNextId = 1;
    std::deque<THistoryEntry> FEntries;
};

// The text with every C0 control character, and DEL, replaced by its visible symbol (U+2400 +
// code, U+2421 for DEL: GS becomes "␝", LF "␊"), so that a list shows separators and line breaks.
std::string VisibleControlCharacters(std::string_view text);

} // namespace qv
