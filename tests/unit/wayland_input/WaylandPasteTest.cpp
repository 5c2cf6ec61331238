#include <gtest/gtest.h>

#include <xkbcommon/xkbcommon-keysyms.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "uLocalization.h"
#include "wayland/uWaylandPlatformInput.h"

namespace qv {
namespace {

// One log of what the backend asked of both halves, in order: "arm", "wait", "+<keysym>", "-<keysym>".
using TEvents = std::vector<std::string>;

std::string Key(std::uint32_t keysym, bool down) {
    return (down ? "+" : "-") + std::to_string(keysym);
}

class TRecordingOwner final : public TWaylandClipboardOwner {
public:
    TRecordingOwner(TEvents& events, bool fetches) : FEvents(events), FFetches(fetches) {}
    bool Offer(const std::string& text, std::string& error) override {
        error.clear();
        Text = text;
        return true;
    }
    void ArmFetchWatch() override { FEvents.push_back("arm"); }
    bool WaitForFetch(std::chrono::milliseconds limit) override {
        FEvents.push_back("wait");
        Limit = limit;
        return FFetches;
    }
    std::string Text;
    std::chrono::milliseconds Limit{0};

private:
    TEvents& FEvents;
    bool FFetches;
};

class TRecordingSender final : public TWaylandKeySender {
public:
    explicit TRecordingSender(TEvents& events) : FEvents(events) {}
    bool Ready(std::string& reason) override {
        reason = IsReady ? "" : "not allowed yet";
        return IsReady;
    }
    bool SendKeysym(std::uint32_t keysym, bool down) override {
        FEvents.push_back(Key(keysym, down));
        return !(keysym == FailingKeysym && down);
    }
    // Like fake input with a layout that lacks RefusedKeysym: a text holding it is refused whole.
    bool TypeKeysyms(const std::vector<std::uint32_t>& keysyms,
                     std::optional<std::size_t>& refused) override {
        for (std::size_t i = 0; i < keysyms.size(); ++i) {
            if (keysyms[i] == RefusedKeysym) {
                refused = i;
                return false;
            }
        }
        return TWaylandKeySender::TypeKeysyms(keysyms, refused);
    }
    bool IsReady = true;
    std::uint32_t FailingKeysym = 0;
    std::uint32_t RefusedKeysym = 0;

private:
    TEvents& FEvents;
};

struct TPasteFixture {
    explicit TPasteFixture(bool fetches) {
        SetCurrentLanguage(alEnglish);
        auto owner = std::make_unique<TRecordingOwner>(Events, fetches);
        auto sender = std::make_unique<TRecordingSender>(Events);
        Owner = owner.get();
        Sender = sender.get();
        TWaylandPlatformInput::TOptions options;
        options.FetchLimit = std::chrono::milliseconds(250);
        Input = std::make_unique<TWaylandPlatformInput>(TPasteRoute::prWaylandWlroots, std::move(owner),
                                                        std::move(sender), options);
    }
    TEvents Events;
    TRecordingOwner* Owner = nullptr;
    TRecordingSender* Sender = nullptr;
    std::unique_ptr<TWaylandPlatformInput> Input;
};

const TEvents kPaste = {"arm",
                        Key(XKB_KEY_Control_L, true),
                        Key(XKB_KEY_v, true),
                        Key(XKB_KEY_v, false),
                        Key(XKB_KEY_Control_L, false),
                        "wait"};

TEvents Then(TEvents events, std::initializer_list<std::string> more) {
    events.insert(events.end(), more);
    return events;
}

struct TPasteCase {
    const char* Action;
    bool Fetches;
    bool Ok;
    TEvents Expected;
    friend void PrintTo(const TPasteCase& c, std::ostream* os) {
        *os << c.Action << (c.Fetches ? " fetched" : " never fetched");
    }
};

// The submit key follows only a fetch that came after the paste keys; the fetch watch is armed
// before the first key, so a fetch by a clipboard manager before the paste does not count.
const TPasteCase kPasteCases[] = {
    {"ENTER", true, true, Then(kPaste, {Key(XKB_KEY_Return, true), Key(XKB_KEY_Return, false)})},
    {"tab", true, true, Then(kPaste, {Key(XKB_KEY_Tab, true), Key(XKB_KEY_Tab, false)})},
    {"NONE", true, true, kPaste},
    {"ENTER", false, false, kPaste},
    {"TAB", false, false, kPaste},
    {"NONE", false, false, kPaste},
};

class WaylandPasteTest : public testing::TestWithParam<TPasteCase> {};

TEST_P(WaylandPasteTest, SubmitKeyOnlyAfterTheTargetFetched) {
    const TPasteCase& c = GetParam();
    TPasteFixture f(c.Fetches);
    std::string error = "stale";
    ASSERT_TRUE(f.Input->SetClipboardText("GS1 \xC3\xA9 \xE6\xBC\xA2\n", error)) << error;
    EXPECT_EQ(f.Owner->Text, "GS1 \xC3\xA9 \xE6\xBC\xA2\n");
    EXPECT_EQ(f.Input->PasteAndSubmit(c.Action, error), c.Ok);
    EXPECT_EQ(f.Events, c.Expected);
    EXPECT_EQ(f.Owner->Limit, std::chrono::milliseconds(250));
    const TPasteOutcome outcome = f.Input->LastPasteOutcome();
    EXPECT_TRUE(outcome.PasteSent);
    EXPECT_EQ(outcome.FetchConfirmed, c.Fetches);
    if (c.Ok) {
        EXPECT_EQ(error, "");
    } else {
        EXPECT_EQ(error, FormatText(LocalizedText(ltErrorTargetDidNotFetch), {"250"}));
    }
}

INSTANTIATE_TEST_SUITE_P(Actions, WaylandPasteTest, testing::ValuesIn(kPasteCases));

TEST(WaylandPasteFailureTest, KeysNotReadyMeansNoKeysAndTheReason) {
    TPasteFixture f(true);
    f.Sender->IsReady = false;
    std::string error;
    EXPECT_FALSE(f.Input->PasteAndSubmit("ENTER", error));
    EXPECT_EQ(error, "not allowed yet");
    EXPECT_TRUE(f.Events.empty());
    std::string hint;
    EXPECT_FALSE(f.Input->CheckAccessibilityPermission(false, hint));
    EXPECT_EQ(hint, "not allowed yet");
}

// A press that fails must not leave Control held in the target, and no submit key may follow a
// paste that did not go out.
TEST(WaylandPasteFailureTest, FailedPressStillReleasesEverything) {
    TPasteFixture f(true);
    f.Sender->FailingKeysym = XKB_KEY_v;
    std::string error;
    EXPECT_FALSE(f.Input->PasteAndSubmit("ENTER", error));
    EXPECT_EQ(error, LocalizedText(ltErrorWaylandKeyboardEvent));
    const TEvents expected = {"arm", Key(XKB_KEY_Control_L, true), Key(XKB_KEY_v, true),
                              Key(XKB_KEY_v, false), Key(XKB_KEY_Control_L, false)};
    EXPECT_EQ(f.Events, expected);
}

TEvents Typed(std::initializer_list<std::uint32_t> keysyms) {
    TEvents events;
    for (std::uint32_t keysym : keysyms) {
        events.push_back(Key(keysym, true));
        events.push_back(Key(keysym, false));
    }
    return events;
}

struct TTypeCase {
    const char* Name;
    std::string Text;
    const char* Action;
    TEvents Expected;
    friend void PrintTo(const TTypeCase& c, std::ostream* os) { *os << c.Name; }
};

// Every character by its keysym, Tab and each line break as their keys, the submit key last; no
// paste keys and no fetch watch, since the keys are the text.
const TTypeCase kTypeCases[] = {
    {"AsciiThenReturn", "Ab1", "ENTER", Typed({XKB_KEY_A, XKB_KEY_b, XKB_KEY_1, XKB_KEY_Return})},
    {"TabAndLineBreaks", "a\tb\r\nc\nd\re", "tab",
     Typed({XKB_KEY_a, XKB_KEY_Tab, XKB_KEY_b, XKB_KEY_Return, XKB_KEY_c, XKB_KEY_Return, XKB_KEY_d,
            XKB_KEY_Return, XKB_KEY_e, XKB_KEY_Tab})},
    {"UnicodeWithoutSubmit", "\xC3\xA9\xE6\xBC\xA2\xF0\x9F\x98\x80", "NONE",
     Typed({XKB_KEY_eacute, 0x1006F22, 0x101F600})},
    {"EmptyTextStillSubmits", "", "ENTER", Typed({XKB_KEY_Return})},
};

class WaylandTypeTest : public testing::TestWithParam<TTypeCase> {};

TEST_P(WaylandTypeTest, TypesEveryCharacterThenTheSubmitKey) {
    const TTypeCase& c = GetParam();
    TPasteFixture f(true);
    std::string error = "stale";
    ASSERT_TRUE(f.Input->TypeAndSubmit(c.Text, c.Action, error)) << error;
    EXPECT_EQ(error, "");
    EXPECT_EQ(f.Events, c.Expected);
    EXPECT_EQ(f.Owner->Text, "") << "typing put the text on the clipboard";
    const TPasteOutcome outcome = f.Input->LastPasteOutcome();
    EXPECT_TRUE(outcome.Typed);
    EXPECT_FALSE(outcome.PasteSent);
    EXPECT_FALSE(outcome.FetchWatched);
    EXPECT_FALSE(PasteNotTaken(outcome));
}

INSTANTIATE_TEST_SUITE_P(Texts, WaylandTypeTest, testing::ValuesIn(kTypeCases),
                         [](const testing::TestParamInfo<TTypeCase>& c) {
                             return std::string(c.param.Name);
                         });

// A text the sender cannot type is refused whole, its first such character named by code point
// only (the text itself stays out of the log); a text that is not UTF-8 gets no key at all.
TEST(WaylandTypeFailureTest, RefusedTextsSendNoKeyAndSayWhy) {
    {
        TPasteFixture f(true);
        f.Sender->RefusedKeysym = 0x1006F22;
        std::string error;
        EXPECT_FALSE(f.Input->TypeAndSubmit("ab\xE6\xBC\xA2", "ENTER", error));
        EXPECT_EQ(error, FormatText(LocalizedText(ltErrorTypingUnavailable),
                                    {FormatText(LocalizedText(ltTypingCharacterNotOnLayout), {"6F22"})}));
        EXPECT_TRUE(f.Events.empty());
        EXPECT_FALSE(f.Input->LastPasteOutcome().Typed);
    }
    {
        TPasteFixture f(true);
        f.Sender->RefusedKeysym = XKB_KEY_eacute;
        std::string error;
        EXPECT_FALSE(f.Input->TypeAndSubmit("\xC3\xA9", "NONE", error));
        EXPECT_NE(error.find("U+00E9"), std::string::npos) << error;
        EXPECT_EQ(error.find("\xC3\xA9"), std::string::npos) << error;
    }
    {
        TPasteFixture f(true);
        std::string error;
        EXPECT_FALSE(f.Input->TypeAndSubmit("ok\xC3", "ENTER", error));
        EXPECT_EQ(error, FormatText(LocalizedText(ltErrorTypingUnavailable),
                                    {FormatText(LocalizedText(ltTypingTextNotUtf8), {"3"})}));
        EXPECT_TRUE(f.Events.empty());
    }
}

TEST(WaylandTypeFailureTest, KeysNotReadyOrLostFailTheText) {
    {
        TPasteFixture f(true);
        f.Sender->IsReady = false;
        std::string error;
        EXPECT_FALSE(f.Input->TypeAndSubmit("abc", "ENTER", error));
        EXPECT_EQ(error, "not allowed yet");
        EXPECT_TRUE(f.Events.empty());
    }
    {
        // A key that fails ends the text there, released, and no submit key follows.
        TPasteFixture f(true);
        f.Sender->FailingKeysym = XKB_KEY_b;
        std::string error;
        EXPECT_FALSE(f.Input->TypeAndSubmit("abc", "ENTER", error));
        EXPECT_EQ(error, LocalizedText(ltErrorWaylandKeyboardEvent));
        EXPECT_EQ(f.Events, Typed({XKB_KEY_a, XKB_KEY_b}));
        EXPECT_FALSE(f.Input->LastPasteOutcome().Typed);
    }
}

} // namespace
} // namespace qv
