#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "uX11TypingLogic.h"

namespace qv {
namespace {

constexpr std::uint32_t U(std::uint32_t codePoint) {
    return kX11UnicodeKeysymBase + codePoint;
}
constexpr std::uint32_t kTab = kX11KeysymTab;
constexpr std::uint32_t kReturn = kX11KeysymReturn;

struct TKeysymCase {
    const char* FName;
    std::string FText;
    TSubmitKey FSubmit;
    std::vector<std::uint32_t> FExpected;
};

void PrintTo(const TKeysymCase& c, std::ostream* os) {
    *os << c.FName;
}

class TypedKeysymsTest : public testing::TestWithParam<TKeysymCase> {};

TEST_P(TypedKeysymsTest, EachCharacterItsKeysymThenTheSubmitKey) {
    EXPECT_EQ(TypedKeysyms(GetParam().FText, GetParam().FSubmit), GetParam().FExpected);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, TypedKeysymsTest,
    testing::Values(TKeysymCase{"Ascii", "Ab 1~", TSubmitKey::skNone, {'A', 'b', ' ', '1', '~'}},
                    // Latin-1 keysyms are the code point; other named ones come from the X11 table.
                    TKeysymCase{"Latin1", "\xC3\xA8\xC3\x9F\xC2\xA0", TSubmitKey::skNone, {0xe8, 0xdf, 0xa0}},
                    TKeysymCase{"NamedOutsideLatin1",
                                "\xD0\xB0\xE2\x82\xAC\xE2\x80\xA6",
                                TSubmitKey::skNone,
                                {0x6c1, 0x20ac, 0xaae}}, // Cyrillic_a, EuroSign, ellipsis
                    TKeysymCase{"CjkAndEmojiAsUnicodeKeysyms",
                                "\xE6\xBC\xA2\xE5\xAD\x97\xF0\x9F\x93\xA6",
                                TSubmitKey::skNone,
                                {U(0x6f22), U(0x5b57), U(0x1f4e6)}},
                    TKeysymCase{"TabIsTheTabKey", "a\tb", TSubmitKey::skNone, {'a', kTab, 'b'}},
                    // LF, CR and CR LF are one line break each; LF CR is two.
                    TKeysymCase{"LineBreaks",
                                "a\nb\rc\r\nd\n\re",
                                TSubmitKey::skNone,
                                {'a', kReturn, 'b', kReturn, 'c', kReturn, 'd', kReturn, kReturn, 'e'}},
                    TKeysymCase{"TrailingCrIsOneReturn", "a\r", TSubmitKey::skNone, {'a', kReturn}},
                    // Never BackSpace, Escape or Delete: those keys would act on the target.
                    TKeysymCase{"ControlsAsTheirCharacters",
                                "\x1D\x08\x1B\x7F\xC2\x85",
                                TSubmitKey::skNone,
                                {U(0x1d), U(0x08), U(0x1b), U(0x7f), U(0x85)}},
                    TKeysymCase{"IllFormedAsReplacement",
                                "a\xFF"
                                "b\xE6\xBC",
                                TSubmitKey::skNone,
                                {'a', U(0xfffd), 'b', U(0xfffd)}},
                    TKeysymCase{"ReturnFollowsTheText", "x\n", TSubmitKey::skReturn, {'x', kReturn, kReturn}},
                    TKeysymCase{"TabFollowsTheText", "x", TSubmitKey::skTab, {'x', kTab}},
                    TKeysymCase{"EmptyTextOnlyTheSubmitKey", "", TSubmitKey::skReturn, {kReturn}},
                    TKeysymCase{"EmptyTextNothing", "", TSubmitKey::skNone, {}}),
    [](const testing::TestParamInfo<TKeysymCase>& c) { return c.param.FName; });

// A keyboard whose layout has a few keysyms, with spare codes that start empty: replays a plan as
// the clients would see it, so a plan that remaps a code under a key not yet typed shows.
class PlanTypingTest : public testing::Test {
protected:
    std::map<std::uint32_t, TX11TypedPress> FLayout{{'a', {38, false}},
                                                    {'A', {38, true}},
                                                    {'1', {10, false}},
                                                    {kReturn, {36, false}},
                                                    {kTab, {23, false}}};
    std::vector<unsigned> FSpare{93, 97, 103};

    TX11ExistingKey Existing() const {
        return [this](std::uint32_t keysym) -> std::optional<TX11TypedPress> {
            const auto at = FLayout.find(keysym);
            return at == FLayout.end() ? std::nullopt : std::optional<TX11TypedPress>(at->second);
        };
    }

    // The keysyms the plan's keys yield, in order.
    std::vector<std::uint32_t> Replay(const std::vector<TX11TypingBatch>& batches) const {
        std::map<unsigned, std::uint32_t> spare;
        std::vector<std::uint32_t> typed;
        for (const TX11TypingBatch& batch : batches) {
            std::set<unsigned> codes;
            for (const auto& [keycode, keysym] : batch.Mapping) {
                EXPECT_TRUE(codes.insert(keycode).second) << "code " << keycode << " mapped twice in a batch";
                EXPECT_NE(std::find(FSpare.begin(), FSpare.end(), keycode), FSpare.end())
                    << "code " << keycode << " is no spare code";
                spare[keycode] = keysym;
            }
            for (const TX11TypedPress& key : batch.Keys) {
                bool found = false;
                for (const auto& [keysym, press] : FLayout) {
                    if (press == key) {
                        typed.push_back(keysym);
                        found = true;
                    }
                }
                if (!found) {
                    EXPECT_FALSE(key.Shift) << "Shift on a spare code";
                    const auto at = spare.find(key.Keycode);
                    EXPECT_NE(at, spare.end()) << "code " << key.Keycode << " pressed without a keysym";
                    typed.push_back(at == spare.end() ? 0 : at->second);
                }
            }
        }
        return typed;
    }
};

TEST_F(PlanTypingTest, LayoutKeysNeedNoMappingChange) {
    const std::vector<std::uint32_t> keysyms{'a', 'A', '1', kTab, 'a', kReturn};
    const auto plan = PlanTyping(keysyms, Existing(), FSpare);
    ASSERT_TRUE(plan);
    ASSERT_EQ(plan->size(), 1u);
    EXPECT_TRUE(plan->front().Mapping.empty());
    EXPECT_EQ(plan->front().Keys,
              (std::vector<TX11TypedPress>{
                  {38, false}, {38, true}, {10, false}, {23, false}, {38, false}, {36, false}}));
    // Without spare codes the same text still types.
    EXPECT_TRUE(PlanTyping(keysyms, Existing(), {}));
}

TEST_F(PlanTypingTest, RepeatedCharactersShareTheirCodeWithinABatch) {
    const std::vector<std::uint32_t> keysyms{U(0x6f22), 'a', U(0x5b57), U(0x6f22), kReturn, U(0x5b57)};
    const auto plan = PlanTyping(keysyms, Existing(), FSpare);
    ASSERT_TRUE(plan);
    ASSERT_EQ(plan->size(), 1u);
    EXPECT_EQ(plan->front().Mapping,
              (std::vector<std::pair<unsigned, std::uint32_t>>{{93, U(0x6f22)}, {97, U(0x5b57)}}));
    EXPECT_EQ(Replay(*plan), keysyms);
}

struct TBatchCase {
    const char* FName;
    std::vector<std::uint32_t> FKeysyms;
    std::size_t FBatches;
};

void PrintTo(const TBatchCase& c, std::ostream* os) {
    *os << c.FName;
}

class PlanTypingBatchTest : public PlanTypingTest, public testing::WithParamInterface<TBatchCase> {};

// More distinct characters than spare codes: a new batch starts exactly when a character finds
// every code taken, and every key yields its keysym with the mapping of its own batch.
TEST_P(PlanTypingBatchTest, EveryKeyYieldsItsKeysymInAsFewBatchesAsTheCodesAllow) {
    const auto plan = PlanTyping(GetParam().FKeysyms, Existing(), FSpare);
    ASSERT_TRUE(plan);
    EXPECT_EQ(Replay(*plan), GetParam().FKeysyms);
    EXPECT_EQ(plan->size(), GetParam().FBatches);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, PlanTypingBatchTest,
    testing::Values(TBatchCase{"ThreeFitOneBatch", {U(1), U(2), 'a', U(3), U(1)}, 1},
                    TBatchCase{"FourthStartsAnother", {U(1), U(2), U(3), U(4)}, 2},
                    // U(1) comes back after the codes were remapped: it is mapped again.
                    TBatchCase{
                        "ComesBackAfterRemap", {U(1), U(2), U(3), U(4), 'a', U(1), U(5), U(6), U(2)}, 3},
                    TBatchCase{"SameCharacterManyTimes", std::vector<std::uint32_t>(50, U(0x1f4e6)), 1}),
    [](const testing::TestParamInfo<TBatchCase>& c) { return c.param.FName; });

TEST_F(PlanTypingTest, NoSpareCodeForACharacterTheLayoutLacksTypesNothing) {
    EXPECT_FALSE(PlanTyping({'a', U(0x6f22)}, Existing(), {}));
}

TEST_F(PlanTypingTest, NothingToTypeGivesNoBatch) {
    const auto plan = PlanTyping({}, Existing(), FSpare);
    ASSERT_TRUE(plan);
    EXPECT_TRUE(plan->empty());
}

} // namespace
} // namespace qv
