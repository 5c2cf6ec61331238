#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "uPasteKeys.h"

namespace qv {
namespace {

struct TActionCase {
    const char* FAction;
    TSubmitKey FExpected;
    friend void PrintTo(const TActionCase& c, std::ostream* os) { *os << '"' << c.FAction << '"'; }
};

class SubmitKeyForActionTest : public testing::TestWithParam<TActionCase> {};

TEST_P(SubmitKeyForActionTest, MapsActionIgnoringAsciiCase) {
    EXPECT_EQ(SubmitKeyForAction(GetParam().FAction), GetParam().FExpected);
}

// The accented case is split into two literals because a hex escape takes in every hex digit that
// follows: \x81B would be read as one escape, not as byte 81 and the letter B. The full-width case
// needs no split, since N is not a hex digit.
INSTANTIATE_TEST_SUITE_P(
    Actions, SubmitKeyForActionTest,
    testing::Values(TActionCase{"ENTER", TSubmitKey::skReturn}, TActionCase{"enter", TSubmitKey::skReturn},
                    TActionCase{"Enter", TSubmitKey::skReturn}, TActionCase{"eNtEr", TSubmitKey::skReturn},
                    TActionCase{"TAB", TSubmitKey::skTab}, TActionCase{"tab", TSubmitKey::skTab},
                    TActionCase{"Tab", TSubmitKey::skTab}, TActionCase{"NONE", TSubmitKey::skNone},
                    TActionCase{"none", TSubmitKey::skNone}, TActionCase{"", TSubmitKey::skNone},
                    // Only an exact word counts: no trimming, no prefixes, no look-alikes.
                    TActionCase{"ENTER ", TSubmitKey::skNone}, TActionCase{" TAB", TSubmitKey::skNone},
                    TActionCase{"ENTERTAB", TSubmitKey::skNone}, TActionCase{"ENTE", TSubmitKey::skNone},
                    TActionCase{"RETURN", TSubmitKey::skNone},
                    TActionCase{"\xEF\xBC\xA5NTER", TSubmitKey::skNone}, // full-width E
                    TActionCase{"T\xC3\x81"
                                "B",
                                TSubmitKey::skNone})); // A with acute accent

// A poster that records every event and fails the ones listed.
struct TRecordedEvent {
    TKeyStroke FStroke;
    bool FDown;
    // Both std::find in the fake poster and the vector comparison rely on this equality, so stroke
    // and direction must both match: a failing kPasteDown does not make kPasteUp fail.
    bool operator==(const TRecordedEvent&) const = default;
};

struct TSequenceCase {
    const char* FName;
    TSubmitKey FSubmit;
    // Events for which the poster returns false. They are still recorded, so they also belong in
    // FExpectedEvents.
    std::vector<TRecordedEvent> FFailing;
    bool FExpectedResult;
    // Whether the hook between paste and submit key is expected to run. It is separate from the
    // result: when only the Return press fails, the hook has run but the result is false.
    bool FExpectedAfterPaste;
    std::vector<TRecordedEvent> FExpectedEvents;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case name in failure
// messages instead of the struct's contents.
void PrintTo(const TSequenceCase& c, std::ostream* os) {
    *os << c.FName;
}

class SendPasteKeysTest : public testing::TestWithParam<TSequenceCase> {};

constexpr TRecordedEvent kPasteDown{TKeyStroke::ksPaste, true};
constexpr TRecordedEvent kPasteUp{TKeyStroke::ksPaste, false};
constexpr TRecordedEvent kReturnDown{TKeyStroke::ksReturn, true};
constexpr TRecordedEvent kReturnUp{TKeyStroke::ksReturn, false};
constexpr TRecordedEvent kTabDown{TKeyStroke::ksTab, true};
constexpr TRecordedEvent kTabUp{TKeyStroke::ksTab, false};

TEST_P(SendPasteKeysTest, SendsEventsInOrderAndAlwaysReleases) {
    const TSequenceCase& c = GetParam();
    std::vector<TRecordedEvent> events;
    bool afterPasteCalled = false;
    std::size_t eventsBeforeAfterPaste = 0;
    const bool result = SendPasteKeys(
        c.FSubmit,
        [&](TKeyStroke stroke, bool down) {
            const TRecordedEvent event{stroke, down};
            events.push_back(event);
            return std::find(c.FFailing.begin(), c.FFailing.end(), event) == c.FFailing.end();
        },
        [&] {
            afterPasteCalled = true;
            eventsBeforeAfterPaste = events.size();
            return true;
        });
    EXPECT_EQ(result, c.FExpectedResult);
    EXPECT_EQ(events, c.FExpectedEvents);
    EXPECT_EQ(afterPasteCalled, c.FExpectedAfterPaste);
    if (afterPasteCalled) {
        // The wait for the target sits between the paste and the submit key.
        EXPECT_EQ(eventsBeforeAfterPaste, 2U);
    }
}

// In PasteReleaseFailsNoSubmit the paste press succeeds and the release returns false, so the
// result is false, the hook stays silent and Tab is never posted. In
// ReturnPressFailsReleaseStillSent the paste is complete, so the hook runs, and Return is released
// although its press failed.
INSTANTIATE_TEST_SUITE_P(
    Sequences, SendPasteKeysTest,
    testing::Values(
        TSequenceCase{"PasteOnly", TSubmitKey::skNone, {}, true, true, {kPasteDown, kPasteUp}},
        TSequenceCase{"PasteReturn",
                      TSubmitKey::skReturn,
                      {},
                      true,
                      true,
                      {kPasteDown, kPasteUp, kReturnDown, kReturnUp}},
        TSequenceCase{
            "PasteTab", TSubmitKey::skTab, {}, true, true, {kPasteDown, kPasteUp, kTabDown, kTabUp}},
        TSequenceCase{"PastePressFailsReleaseStillSentNoSubmit",
                      TSubmitKey::skReturn,
                      {kPasteDown},
                      false,
                      false,
                      {kPasteDown, kPasteUp}},
        TSequenceCase{
            "PasteReleaseFailsNoSubmit", TSubmitKey::skTab, {kPasteUp}, false, false, {kPasteDown, kPasteUp}},
        TSequenceCase{"ReturnPressFailsReleaseStillSent",
                      TSubmitKey::skReturn,
                      {kReturnDown},
                      false,
                      true,
                      {kPasteDown, kPasteUp, kReturnDown, kReturnUp}},
        TSequenceCase{"TabReleaseFails",
                      TSubmitKey::skTab,
                      {kTabUp},
                      false,
                      true,
                      {kPasteDown, kPasteUp, kTabDown, kTabUp}},
        TSequenceCase{
            "PasteOnlyPressFails", TSubmitKey::skNone, {kPasteDown}, false, false, {kPasteDown, kPasteUp}}),
    [](const testing::TestParamInfo<TSequenceCase>& test) { return std::string(test.param.FName); });

// A target that never fetched the text gets no submit key, and the paste is not reported sent.
TEST(SendPasteKeysTest, NoSubmitKeyWhenAfterPasteRefuses) {
    for (const TSubmitKey submit : {TSubmitKey::skNone, TSubmitKey::skReturn, TSubmitKey::skTab}) {
        std::vector<TRecordedEvent> events;
        EXPECT_FALSE(SendPasteKeys(
            submit,
            [&](TKeyStroke stroke, bool down) {
                events.push_back({stroke, down});
                return true;
            },
            [] { return false; }));
        EXPECT_EQ(events, (std::vector<TRecordedEvent>{kPasteDown, kPasteUp}));
    }
}

// The hook argument is left out here, so it must stay optional. The parameterised suite is
// registered with the Sequences prefix, which lets this plain test use the same suite name.
TEST(SendPasteKeysTest, WorksWithoutAfterPasteHook) {
    std::vector<TRecordedEvent> events;
    EXPECT_TRUE(SendPasteKeys(TSubmitKey::skReturn, [&](TKeyStroke stroke, bool down) {
        events.push_back({stroke, down});
        return true;
    }));
    EXPECT_EQ(events, (std::vector<TRecordedEvent>{kPasteDown, kPasteUp, kReturnDown, kReturnUp}));
}

// The contract with macOS: V by position with exactly the Command flag; Return and Tab with no
// flag at all, so held Shift or Command do not change them.
TEST(MacKeyEventTest, CodesAndFlags) {
    struct TCase {
        TKeyStroke FStroke;
        std::uint16_t KeyCode;
        std::uint64_t Flags;
    };
    for (const TCase& c : {TCase{TKeyStroke::ksPaste, 9, 0x100000}, TCase{TKeyStroke::ksReturn, 36, 0},
                           TCase{TKeyStroke::ksTab, 48, 0}}) {
        const TMacKeyEvent event = MacKeyEventFor(c.FStroke);
        EXPECT_EQ(event.KeyCode, c.KeyCode);
        // The flags are compared as a whole, so one extra modifier bit fails the test just as a
        // missing Command flag does.
        EXPECT_EQ(event.Flags, c.Flags);
    }
}

// The three paste chords by position: Command+V for Ctrl+V (in terminals too), Command+Shift+V for
// Ctrl+Shift+V, and Shift with the Help key, which sits where PC keyboards have Insert. Exactly
// these flags: a missing Shift pastes the other way, a stray Command turns Shift+Help into a
// shortcut of its own.
TEST(MacKeyEventTest, PasteChordOfEachShortcut) {
    struct TCase {
        TPasteShortcut FShortcut;
        std::uint16_t KeyCode;
        std::uint64_t Flags;
    };
    for (const TCase& c : {TCase{TPasteShortcut::psCtrlV, 9, 0x100000},
                           TCase{TPasteShortcut::psCtrlShiftV, 9, 0x100000 | 0x20000},
                           TCase{TPasteShortcut::psShiftInsert, 114, 0x20000}}) {
        SCOPED_TRACE(static_cast<int>(c.FShortcut));
        const TMacKeyEvent event = MacPasteKeyEvent(c.FShortcut);
        EXPECT_EQ(event.KeyCode, c.KeyCode);
        EXPECT_EQ(event.Flags, c.Flags);
    }
    // The plain paste stroke is the Ctrl+V chord.
    EXPECT_EQ(MacKeyEventFor(TKeyStroke::ksPaste).KeyCode, MacPasteKeyEvent(TPasteShortcut::psCtrlV).KeyCode);
    EXPECT_EQ(MacKeyEventFor(TKeyStroke::ksPaste).Flags, MacPasteKeyEvent(TPasteShortcut::psCtrlV).Flags);
}

} // namespace
} // namespace qv
