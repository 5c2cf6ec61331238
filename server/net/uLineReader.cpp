#include "uLineReader.h"

#include <algorithm>
#include <stdexcept>

namespace qv {

TLineReader::TLineReader(std::size_t maxLineLength) : FMaxLineLength(maxLineLength) {
    if (maxLineLength == 0)
        throw std::invalid_argument("TLineReader: maximum line length must be at least 1");
}

std::size_t TLineReader::Put(std::string_view input, TLineEvent& event) {
    const std::size_t lf = input.find('\n');
    const std::size_t upTo = lf == std::string_view::npos ? input.size() : lf;

    if (FSkipping) {
        if (lf == std::string_view::npos) {
            event = TLineEvent::leNeedMore;
            return input.size();
        }
        FSkipping = false;
        // The over-long line was reported when it crossed the limit; its end only resynchronises.
        event = TLineEvent::leNeedMore;
        const std::size_t taken = lf + 1;
        if (taken == input.size())
            return taken;
        std::size_t more = Put(input.substr(taken), event);
        return taken + more;
    }

    // A line holds at most FMaxLineLength bytes, and then a CR only when its LF follows at once:
    // a request ending in CR LF is read exactly like the same request ending in LF.
    const std::size_t held = FPending.size(); // FMaxLineLength + 1 while a CR waits for its LF
    if (held + upTo > FMaxLineLength) {
        const char atLimit = FMaxLineLength < held ? FPending[FMaxLineLength] : input[FMaxLineLength - held];
        const bool crAtLimit = atLimit == '\r';
        if (!crAtLimit || held + upTo > FMaxLineLength + 1) {
            // The first byte that makes the line too long: take exactly up to and including it, so
            // the report comes at the same byte whatever the split points were.
            const std::size_t beyond = crAtLimit ? FMaxLineLength + 1 : FMaxLineLength;
            FPending.clear();
            FSkipping = true;
            event = TLineEvent::leTooLong;
            return beyond - held + 1;
        }
    }
    FPending.append(input.substr(0, upTo));
    if (lf == std::string_view::npos) {
        event = TLineEvent::leNeedMore;
        return input.size();
    }
    FLine.swap(FPending);
    FPending.clear();
    if (!FLine.empty() && FLine.back() == '\r')
        FLine.pop_back();
    event = TLineEvent::leLine;
    return lf + 1;
}

std::string TLineReader::TakeLine() {
    std::string line;
    line.swap(FLine);
    return line;
}

} // namespace qv
