// A second, byte-at-a-time formulation of the line reader's rules, for the unit test and the fuzz
// target to hold the chunked reader against: what it reports for `input` with lines of at most `max`
// bytes, in order: each line's text (CR of a CR LF removed), or `tooLong` for a refused line.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace qv::test {

inline std::vector<std::string> LineReaderModel(const std::string& input, std::size_t max,
                                                const std::string& tooLong) {
    std::vector<std::string> events;
    std::string pending;
    bool skipping = false;
    for (char c : input) {
        if (c == '\n') {
            if (!skipping) {
                if (!pending.empty() && pending.back() == '\r')
                    pending.pop_back();
                events.push_back(pending);
            }
            pending.clear();
            skipping = false;
        } else if (!skipping) {
            // After the maximum, only the CR of a CR LF.
            if (pending.size() > max || (pending.size() == max && c != '\r')) {
                events.push_back(tooLong);
                pending.clear();
                skipping = true;
            } else {
                pending.push_back(c);
            }
        }
    }
    return events;
}

} // namespace qv::test
