// A byte-fed line parser. It owns no socket and never blocks: the connection feeds it whatever
// arrived and asks whether a line is complete, so every split point of a message behaves alike
// and the parser can be tested and fuzzed on its own.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qv {

// A line of a peer may hold at most this many bytes before its LF, not counting a CR directly
// before the LF (a request ending in CR LF is read exactly like the same request ending in LF).
// The bound keeps a peer that never sends a LF from making the server buffer without end.
inline constexpr std::size_t kMaxLineLength = 16384;

// The error text of an over-long line, as the connection handler logs it.
inline constexpr const char* kMaxLineLengthExceeded = "Max line length exceeded.";

enum class TLineEvent {
    leNeedMore, // every byte given was taken and no line is complete yet
    leLine,     // a line is complete: TakeLine() hands it over
    leTooLong,  // more than the maximum arrived before a LF; the rest of that line is skipped
};

class TLineReader {
public:
    // 1 <= maxLineLength.
    explicit TLineReader(std::size_t maxLineLength = kMaxLineLength);

    // Takes bytes from the front of input until one event happens, and returns how many it took;
    // the caller keeps the rest for the next call. leNeedMore always means all of input was taken.
    // leTooLong is reported once per over-long line, as soon as its first byte beyond the maximum
    // arrives (beyond the maximum and a CR there, when the byte at the maximum is a CR); the bytes
    // of that line up to and including its LF are then dropped, so the next line starts clean and
    // a peer streaming without LF costs no memory.
    std::size_t Put(std::string_view input, TLineEvent& event);

    // The line of the last leLine event, without its LF and without a CR directly before the LF.
    // A CR anywhere else is kept. Leaves the reader ready for the next line.
    std::string TakeLine();

    // Bytes of the current, unfinished line held so far (0 while skipping an over-long line).
    std::size_t Pending() const { return FPending.size(); }
    bool Skipping() const { return FSkipping; }
    std::size_t MaxLineLength() const { return FMaxLineLength; }

private:
    std::size_t FMaxLineLength;
    std::string FPending;
    std::string FLine;
    bool FSkipping = false;
};

} // namespace qv
