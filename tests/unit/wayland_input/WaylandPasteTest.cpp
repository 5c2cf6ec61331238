#include <gtest/gtest.h>

#include <xkbcommon/xkbcommon-keysyms.h>

#include <memory>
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
    bool IsReady = true;
    std::uint32_t FailingKeysym = 0;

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

} // namespace
} // namespace qv
