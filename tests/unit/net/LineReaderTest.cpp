#include "uLineReader.h"
#include "uLineReaderModel.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace qv {
namespace {

// What the reader reported, in order: a line's text, or "<too long>".
using Events = std::vector<std::string>;
const std::string kTooLong = "<too long>";

// Feeds the chunks one after the other, each until it is used up, as a connection does.
Events Drive(TLineReader& reader, const std::vector<std::string>& chunks) {
    Events events;
    for (const std::string& chunk : chunks) {
        std::string_view rest(chunk);
        while (!rest.empty()) {
            TLineEvent event = TLineEvent::leNeedMore;
            std::size_t taken = reader.Put(rest, event);
            EXPECT_LE(taken, rest.size());
            if (event == TLineEvent::leNeedMore) {
                EXPECT_EQ(taken, rest.size()) << "leNeedMore must take all";
            }
            if (taken == 0 && event == TLineEvent::leNeedMore)
                break;
            rest.remove_prefix(taken);
            if (event == TLineEvent::leLine)
                events.push_back(reader.TakeLine());
            if (event == TLineEvent::leTooLong)
                events.push_back(kTooLong);
        }
    }
    return events;
}

Events DriveWhole(const std::string& input, std::size_t max) {
    TLineReader reader(max);
    return Drive(reader, {input});
}

// The byte-at-a-time formulation of the rules, to compare the chunked parser against.
Events Model(const std::string& input, std::size_t max) {
    return test::LineReaderModel(input, max, kTooLong);
}

struct ReaderCase {
    const char* name;
    std::size_t max;
    std::string input;
    Events expected;
    std::size_t pendingAfter; // bytes of an unfinished line held at the end
    friend void PrintTo(const ReaderCase& c, std::ostream* os) { *os << c.name; }
};

class LineReaderSplits : public ::testing::TestWithParam<ReaderCase> {};

// Every way of cutting the input in two, and one byte at a time, gives the same events as the
// whole input at once: the split point of a message must never matter.
TEST_P(LineReaderSplits, SameEventsAtEverySplitPoint) {
    const ReaderCase& c = GetParam();
    EXPECT_EQ(DriveWhole(c.input, c.max), c.expected);
    EXPECT_EQ(Model(c.input, c.max), c.expected) << "the table and the model disagree";
    for (std::size_t cut = 0; cut <= c.input.size(); ++cut) {
        TLineReader reader(c.max);
        EXPECT_EQ(Drive(reader, {c.input.substr(0, cut), c.input.substr(cut)}), c.expected)
            << "cut at " << cut;
        EXPECT_EQ(reader.Pending(), c.pendingAfter) << "cut at " << cut;
    }
    std::vector<std::string> bytes;
    for (char ch : c.input)
        bytes.emplace_back(1, ch);
    TLineReader reader(c.max);
    EXPECT_EQ(Drive(reader, bytes), c.expected);
    EXPECT_EQ(reader.Pending(), c.pendingAfter);
}

INSTANTIATE_TEST_SUITE_P(
    Table, LineReaderSplits,
    ::testing::Values(ReaderCase{"Lf", 8, "QV3|PING\n", {"QV3|PING"}, 0},
                      ReaderCase{"CrLfLikeLf", 16, "QV3|PING\r\n", {"QV3|PING"}, 0},
                      ReaderCase{"LoneCrInsideKept", 8, "a\rb\n", {"a\rb"}, 0},
                      ReaderCase{"OnlyLastCrDropped", 8, "a\r\r\n", {"a\r"}, 0},
                      ReaderCase{"CrAtEndOfInputWaits", 8, "ab\r", {}, 3},
                      ReaderCase{"EmptyLines", 8, "\n\r\n\n", {"", "", ""}, 0},
                      ReaderCase{"SeveralLinesAndATail", 8, "one\ntwo\r\nthr", {"one", "two"}, 3},
                      ReaderCase{"NulIsAByte", 8, std::string("a\0b\n", 4), {std::string("a\0b", 3)}, 0},
                      ReaderCase{"ExactlyMaxAccepted", 8, "12345678\n", {"12345678"}, 0},
                      ReaderCase{"OneOverMaxRefused", 8, "123456789\nok\n", {kTooLong, "ok"}, 0},
                      // A CR LF ending does not count against the maximum; a CR that is not
                      // directly before the LF does.
                      ReaderCase{"MaxPlusCrLfAccepted", 8, "12345678\r\nok\n", {"12345678", "ok"}, 0},
                      ReaderCase{"MaxPlusCrAtEndOfInputWaits", 8, "12345678\r", {}, 9},
                      ReaderCase{"MaxPlusCrThenAByteRefused", 8, "12345678\rx\nok\n", {kTooLong, "ok"}, 0},
                      ReaderCase{"MaxPlusTwoCrsRefused", 8, "12345678\r\r\nok\n", {kTooLong, "ok"}, 0},
                      ReaderCase{"OneOverMaxPlusCrLfRefused", 8, "123456789\r\nok\n", {kTooLong, "ok"}, 0},
                      ReaderCase{"MaxWithCrInsideLimit", 8, "1234567\r\n", {"1234567"}, 0},
                      ReaderCase{"OverLongReportedOnceWithoutLf", 4, "abcdefghijklmnop", {kTooLong}, 0},
                      ReaderCase{
                          "TwoOverLongLines", 4, "abcdef\nghijkl\nmn\n", {kTooLong, kTooLong, "mn"}, 0},
                      ReaderCase{"ResyncKeepsNextTail", 4, "abcdefg\nxy", {kTooLong}, 2},
                      ReaderCase{"MaxOfOne", 1, "a\nbc\n\n", {"a", kTooLong, ""}, 0}),
    [](const auto& test) { return test.param.name; });

// The real limit: 16384 bytes before the LF are a line, 16385 are refused, wherever the bytes
// were cut (socket-sized pieces, and cuts right at the limit).
TEST(LineReaderLimit, SixteenKilobytesAcceptedOneMoreRefused) {
    const std::string fits(kMaxLineLength, 'x');
    const std::string over(kMaxLineLength + 1, 'y');
    const std::string input = fits + "\n" + over + "\nnext\r\n";
    const Events expected = {fits, kTooLong, "next"};
    for (std::size_t cut : {std::size_t{1}, kMaxLineLength - 1, kMaxLineLength, kMaxLineLength + 1,
                            2 * kMaxLineLength, 2 * kMaxLineLength + 1, 2 * kMaxLineLength + 2}) {
        TLineReader reader;
        EXPECT_EQ(Drive(reader, {input.substr(0, cut), input.substr(cut)}), expected) << "cut at " << cut;
    }
    std::vector<std::string> pieces;
    for (std::size_t at = 0; at < input.size(); at += 4096)
        pieces.push_back(input.substr(at, 4096));
    TLineReader reader;
    EXPECT_EQ(Drive(reader, pieces), expected);
}

// A request ending in CR LF is read like the same request ending in LF, also at the limit,
// wherever the CR and the LF were cut apart.
TEST(LineReaderLimit, SixteenKilobytesEndingInCrLfAccepted) {
    const std::string fits(kMaxLineLength, 'x');
    const std::string input = fits + "\r\n" + fits + "\r\r\nnext\n";
    const Events expected = {fits, kTooLong, "next"};
    for (std::size_t cut : {kMaxLineLength - 1, kMaxLineLength, kMaxLineLength + 1, kMaxLineLength + 2,
                            2 * kMaxLineLength + 2, 2 * kMaxLineLength + 3, 2 * kMaxLineLength + 4}) {
        TLineReader reader;
        EXPECT_EQ(Drive(reader, {input.substr(0, cut), input.substr(cut)}), expected) << "cut at " << cut;
    }
}

// The over-long report comes at the first byte beyond the limit, before any LF: a peer that never
// sends one is refused at once and nothing of its line is kept.
TEST(LineReaderLimit, ReportedAtFirstByteBeyondLimitAndNothingKept) {
    TLineReader reader;
    std::string flood(kMaxLineLength * 3, 'z');
    TLineEvent event = TLineEvent::leNeedMore;
    std::size_t taken = reader.Put(flood, event);
    EXPECT_EQ(event, TLineEvent::leTooLong);
    EXPECT_EQ(taken, kMaxLineLength + 1);
    EXPECT_EQ(reader.Pending(), 0u);
    taken = reader.Put(std::string_view(flood).substr(taken), event);
    EXPECT_EQ(event, TLineEvent::leNeedMore);
    EXPECT_TRUE(reader.Skipping());
    EXPECT_EQ(reader.Pending(), 0u);
}

// Random inputs over the bytes that matter, cut at random places, against the model.
TEST(LineReaderModel, RandomInputsAndCutsAgreeWithModel) {
    std::mt19937 random(20240611);
    const char alphabet[] = {'a', 'b', '\r', '\n'};
    for (int round = 0; round < 2000; ++round) {
        std::size_t max = 1 + random() % 6;
        std::string input;
        std::size_t length = random() % 40;
        for (std::size_t i = 0; i < length; ++i)
            input.push_back(alphabet[random() % 4]);
        std::vector<std::string> chunks;
        for (std::size_t at = 0; at < input.size();) {
            std::size_t size = 1 + random() % 7;
            chunks.push_back(input.substr(at, size));
            at += size;
        }
        TLineReader reader(max);
        ASSERT_EQ(Drive(reader, chunks), Model(input, max))
            << "input " << ::testing::PrintToString(input) << " max " << max;
    }
}

} // namespace
} // namespace qv
