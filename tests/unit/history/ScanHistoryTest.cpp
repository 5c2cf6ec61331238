#include <gtest/gtest.h>

#include "uScanHistory.h"

#include <ostream>
#include <string>
#include <vector>

namespace qv {
namespace {

THistoryEntry Scan(std::string text) {
    THistoryEntry entry;
    entry.Phone = "Desk";
    entry.Text = TSecretText(std::move(text));
    entry.Action = "NONE";
    return entry;
}

std::vector<std::string> Texts(const TScanHistory& history) {
    std::vector<std::string> texts;
    for (const THistoryEntry& entry : history.Entries()) {
        texts.push_back(entry.Text.str());
    }
    return texts;
}

TEST(ScanHistory, KeepsTheNewestFirstAndDropsTheOldestBeyondItsCapacity) {
    TScanHistory history(3);
    for (const char* text : {"a", "b", "c", "d", "e"}) {
        history.Add(Scan(text));
    }
    EXPECT_EQ(Texts(history), (std::vector<std::string>{"e", "d", "c"}));
    EXPECT_EQ(TScanHistory().Capacity(), 500U);
}

TEST(ScanHistory, RemovesOneByItsIdAndClearsAll) {
    TScanHistory history;
    const auto first = history.Add(Scan("first"));
    const auto second = history.Add(Scan("second"));
    const auto third = history.Add(Scan("third"));
    EXPECT_NE(first, second);
    ASSERT_NE(history.Find(second), nullptr);
    EXPECT_EQ(history.Find(second)->Text, "second");

    EXPECT_TRUE(history.Remove(second));
    EXPECT_FALSE(history.Remove(second));
    EXPECT_EQ(history.Find(second), nullptr);
    EXPECT_EQ(Texts(history), (std::vector<std::string>{"third", "first"}));
    // Ids are not reused after a removal: a window holding an old id cannot reach a new entry.
    const auto fourth = history.Add(Scan("fourth"));
    EXPECT_NE(fourth, second);
    EXPECT_NE(fourth, third);

    history.Clear();
    EXPECT_TRUE(history.Entries().empty());
    EXPECT_EQ(history.Find(first), nullptr);
}

struct TVisibleCase {
    const char* Name;
    std::string Text;
    std::string Shown;
    friend void PrintTo(const TVisibleCase& c, std::ostream* os) { *os << c.Name; }
};

class VisibleControlCharactersCase : public ::testing::TestWithParam<TVisibleCase> {};

TEST_P(VisibleControlCharactersCase, ShowsEachControlAsItsSymbol) {
    EXPECT_EQ(VisibleControlCharacters(GetParam().Text), GetParam().Shown);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, VisibleControlCharactersCase,
    ::testing::Values(TVisibleCase{"Plain", "4006381333931", "4006381333931"},
                      TVisibleCase{"Gs1Separators",
                                   "]d2010\x1D"
                                   "21\x1E"
                                   "x\x04",
                                   "]d2010\u241D21\u241Ex\u2404"},
                      TVisibleCase{"LineBreaksAndTab", "a\r\nb\tc", "a\u240D\u240Ab\u2409c"},
                      TVisibleCase{"NulAndDelete", std::string("a\0b\x7F", 4), "a\u2400b\u2421"},
                      TVisibleCase{"SpaceAndUtf8Stay", "條碼 x", "條碼 x"}),
    [](const ::testing::TestParamInfo<TVisibleCase>& test) { return std::string(test.param.Name); });

TEST(NormalizedScanAction, NamesTheSubmitKeyOrNone) {
    EXPECT_EQ(NormalizedScanAction("enter"), "ENTER");
    EXPECT_EQ(NormalizedScanAction("Tab"), "TAB");
    EXPECT_EQ(NormalizedScanAction("NONE"), "NONE");
    EXPECT_EQ(NormalizedScanAction("ENTERX"), "NONE");
    EXPECT_EQ(NormalizedScanAction(""), "NONE");
}

} // namespace
} // namespace qv
