// Feeds arbitrary bytes to the line reader, cut into pieces chosen by the input, and to the
// in-memory connection that reads through it; both must report exactly what a byte-at-a-time
// formulation of the rules reports, and every line must respect the limit.
#include "uLineReader.h"
#include "uMemoryLineConnection.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

const std::string kTooLong = "\x01<too long>";

std::vector<std::string> Model(const std::string& input, std::size_t max) {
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
                events.push_back(kTooLong);
                pending.clear();
                skipping = true;
            } else {
                pending.push_back(c);
            }
        }
    }
    return events;
}

void Check(bool condition) {
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2)
        return 0;
    // The first byte picks the limit (small limits reach the over-long paths quickly; 0 picks the
    // real one), the second seeds the cut points.
    const std::size_t max = data[0] == 0 ? qv::kMaxLineLength : 1 + data[0] % 32;
    std::uint32_t cuts = data[1];
    const std::string input(reinterpret_cast<const char*>(data + 2), size - 2);
    const std::vector<std::string> expected = Model(input, max);

    std::vector<std::string> chunks;
    for (std::size_t at = 0; at < input.size();) {
        cuts = cuts * 1103515245u + 12345u;
        std::size_t length = 1 + (cuts >> 16) % 19;
        chunks.push_back(input.substr(at, length));
        at += length;
    }

    qv::TLineReader reader(max);
    std::vector<std::string> events;
    for (const std::string& chunk : chunks) {
        std::string_view rest(chunk);
        while (!rest.empty()) {
            qv::TLineEvent event = qv::TLineEvent::leNeedMore;
            std::size_t taken = reader.Put(rest, event);
            Check(taken <= rest.size());
            Check(event != qv::TLineEvent::leNeedMore || taken == rest.size());
            Check(taken > 0);
            rest.remove_prefix(taken);
            if (event == qv::TLineEvent::leLine) {
                std::string line = reader.TakeLine();
                Check(line.size() <= max && line.find('\n') == std::string::npos);
                events.push_back(line);
            } else if (event == qv::TLineEvent::leTooLong) {
                events.push_back(kTooLong);
            }
            Check(reader.Pending() <= max + 1);
        }
    }
    Check(events == expected);

    qv::TMemoryLineConnection connection("127.0.0.1", max);
    for (const std::string& chunk : chunks)
        connection.Feed(chunk);
    connection.FeedClose();
    std::vector<std::string> read;
    for (;;) {
        qv::TLineReadResult result = connection.ReadLine(0);
        if (result.Status == qv::TLineReadStatus::lrLine) {
            read.push_back(result.Line);
        } else if (result.Status == qv::TLineReadStatus::lrTooLong) {
            read.push_back(kTooLong);
        } else {
            Check(result.Status == qv::TLineReadStatus::lrClosed);
            break;
        }
    }
    Check(read == expected);
    return 0;
}
