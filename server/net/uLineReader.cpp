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

    const std::size_t room = FMaxLineLength - FPending.size();
    if (upTo > room) {
        // The byte at index `room` is the first one beyond the maximum: take exactly up to and
        // including it, so the report comes at the same byte whatever the split points were.
        FPending.clear();
        FSkipping = true;
        event = TLineEvent::leTooLong;
        return room + 1;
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
