/*
 * Turns one step of the line parser into a read result, leaving bytes beyond the event to the
 * caller's next call.
 */
#include "uLineConnection.h"

namespace qv {

std::optional<TLineReadResult> FeedLineReader(TLineReader& reader, std::string_view input,
                                              std::size_t& taken) {
    TLineEvent event = TLineEvent::leNeedMore;
    // Added, not assigned: the caller's running offset moves past this piece.
    taken += reader.Put(input, event);
    switch (event) {
    case TLineEvent::leLine:
        return TLineReadResult{TLineReadStatus::lrLine, reader.TakeLine(), {}};
    case TLineEvent::leTooLong:
        return TLineReadResult{TLineReadStatus::lrTooLong, {}, kMaxLineLengthExceeded};
    case TLineEvent::leNeedMore:
        break;
    }
    return std::nullopt;
}

} // namespace qv
