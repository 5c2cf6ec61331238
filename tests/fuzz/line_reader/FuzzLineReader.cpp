// Feeds arbitrary bytes to the line reader, cut into pieces chosen by the input, and to the
// in-memory connection that reads through it; both must report exactly what a byte-at-a-time
// formulation of the rules reports, and every line must respect the limit.
#include "FuzzCheck.h"
#include "uLineReader.h"
#include "uLineReaderModel.h"
#include "uMemoryLineConnection.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

const std::string kTooLong = "\x01<too long>";

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2)
        return 0;
    // The first byte picks the limit (small limits reach the over-long paths quickly; 0 picks the
    // real one), the second seeds the cut points.
    const std::size_t max = data[0] == 0 ? qv::kMaxLineLength : 1 + data[0] % 32;
    std::uint32_t cuts = data[1];
    const std::string input(reinterpret_cast<const char*>(data + 2), size - 2);
    const std::vector<std::string> expected = qv::test::LineReaderModel(input, max, kTooLong);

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
            QV_FUZZ_CHECK(taken <= rest.size());
            QV_FUZZ_CHECK(event != qv::TLineEvent::leNeedMore || taken == rest.size());
            QV_FUZZ_CHECK(taken > 0);
            rest.remove_prefix(taken);
            if (event == qv::TLineEvent::leLine) {
                std::string line = reader.TakeLine();
                QV_FUZZ_CHECK(line.size() <= max && line.find('\n') == std::string::npos);
                events.push_back(line);
            } else if (event == qv::TLineEvent::leTooLong) {
                events.push_back(kTooLong);
            }
            QV_FUZZ_CHECK(reader.Pending() <= max + 1);
        }
    }
    QV_FUZZ_CHECK(events == expected);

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
            QV_FUZZ_CHECK(result.Status == qv::TLineReadStatus::lrClosed);
            break;
        }
    }
    QV_FUZZ_CHECK(read == expected);
    return 0;
}
