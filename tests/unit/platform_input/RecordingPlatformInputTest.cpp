#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "uLocalization.h"
#include "uRecordingPlatformInput.h"

namespace qv {
namespace {

using TCallKind = TRecordingPlatformInput::TCallKind;
using TPaste = TRecordingPlatformInput::TPaste;

class RecordingPlatformInputTest : public testing::Test {
protected:
    void SetUp() override { SetCurrentLanguage(alEnglish); }
    TRecordingPlatformInput FInput;
};

TEST_F(RecordingPlatformInputTest, RecordsTextsAndPastesInOrder) {
    std::string error = "stale";
    ASSERT_TRUE(FInput.SetClipboardText("line one\nline two", error));
    EXPECT_EQ(error, "");
    error = "stale";
    ASSERT_TRUE(FInput.PasteAndSubmit("tab", error));
    EXPECT_EQ(error, "");
    ASSERT_TRUE(FInput.SetClipboardText("", error));
    ASSERT_TRUE(FInput.PasteAndSubmit("NONE", error));

    const auto calls = FInput.Calls();
    ASSERT_EQ(calls.size(), 4U);
    EXPECT_EQ(calls[0].Kind, TCallKind::ckSetClipboardText);
    EXPECT_EQ(calls[0].Text, "line one\nline two");
    EXPECT_EQ(calls[1].Kind, TCallKind::ckPasteAndSubmit);
    EXPECT_EQ(calls[1].SubmitAction, "tab");
    EXPECT_EQ(calls[1].SubmitKey, TSubmitKey::skTab);
    EXPECT_EQ(FInput.Pastes(),
              (std::vector<TPaste>{{"line one\nline two", TSubmitKey::skTab}, {"", TSubmitKey::skNone}}));
    EXPECT_EQ(FInput.LastPasteOutcome().SubmitKey, TSubmitKey::skNone);
    EXPECT_TRUE(FInput.LastPasteOutcome().PasteSent);
    EXPECT_EQ(FInput.PermissionChecks(), 2);
    EXPECT_TRUE(FInput.LastPromptRequested());
}

TEST_F(RecordingPlatformInputTest, FailuresLikeARealBackend) {
    struct TCase {
        const char* FName;
        bool FPermission;
        std::optional<std::string> FClipboardError;
        std::optional<std::string> FKeyError;
        bool FClipboardOk;
        bool FPasteOk;
        std::string FPasteError; // empty: the hint
    };
    const TCase cases[] = {
        {"PermissionMissing", false, std::nullopt, std::nullopt, true, false, ""},
        {"KeyEventsFail", true, std::nullopt, std::string("Unable to send an X11 keyboard event."), true,
         false, "Unable to send an X11 keyboard event."},
        {"ClipboardFails", true, std::string("busy"), std::nullopt, false, true, ""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.FName);
        TRecordingPlatformInput input;
        std::string error;
        ASSERT_TRUE(input.SetClipboardText("before", error));
        input.SetPermission(c.FPermission);
        input.FailClipboard(c.FClipboardError);
        input.FailKeyEvents(c.FKeyError);

        EXPECT_EQ(input.SetClipboardText("scan", error), c.FClipboardOk);
        EXPECT_EQ(error, c.FClipboardOk ? "" : *c.FClipboardError);
        EXPECT_EQ(input.PasteAndSubmit("ENTER", error), c.FPasteOk);
        if (!c.FPasteOk) {
            EXPECT_EQ(error, c.FPasteError.empty() ? input.PlatformInputHint() : c.FPasteError);
            EXPECT_TRUE(input.Pastes().empty());
            EXPECT_FALSE(input.LastPasteOutcome().PasteSent);
        }
        // A failed paste leaves the text on the clipboard; a failed clipboard leaves the old one.
        EXPECT_EQ(input.ClipboardText(), c.FClipboardOk ? "scan" : "before");
    }
}

TEST_F(RecordingPlatformInputTest, HintIsThePlatformTextUnlessSet) {
    FInput.SetPermission(false);
    std::string hint;
    EXPECT_FALSE(FInput.CheckAccessibilityPermission(false, hint));
#ifdef __APPLE__
    EXPECT_EQ(hint, LocalizedText(ltHintMac));
#else
    EXPECT_EQ(hint, LocalizedText(ltHintX11));
#endif
    EXPECT_FALSE(FInput.LastPromptRequested());
    FInput.SetHint("custom");
    EXPECT_FALSE(FInput.CheckAccessibilityPermission(true, hint));
    EXPECT_EQ(hint, "custom");
    FInput.SetPermission(true);
    EXPECT_TRUE(FInput.CheckAccessibilityPermission(true, hint));
    EXPECT_EQ(hint, "");
}

// Pastes come from the main thread while a test thread waits: the wait ends on the condition,
// and what the waiter reads is complete.
TEST_F(RecordingPlatformInputTest, WaitForPastesAcrossThreads) {
    constexpr int kScans = 50;
    std::thread producer([&] {
        std::string error;
        for (int i = 0; i < kScans; ++i) {
            FInput.SetClipboardText("scan " + std::to_string(i), error);
            FInput.PasteAndSubmit(i % 2 == 0 ? "ENTER" : "TAB", error);
        }
    });
    const bool all = FInput.WaitForPastes(kScans, std::chrono::seconds(30));
    producer.join();
    ASSERT_TRUE(all);
    const auto pastes = FInput.Pastes();
    ASSERT_EQ(pastes.size(), static_cast<std::size_t>(kScans));
    for (int i = 0; i < kScans; ++i) {
        EXPECT_EQ(pastes[static_cast<std::size_t>(i)].Text, "scan " + std::to_string(i));
    }
    EXPECT_FALSE(FInput.WaitForPastes(kScans + 1, std::chrono::milliseconds(1)));
}

TEST_F(RecordingPlatformInputTest, PasteHookRunsBeforeRecording) {
    std::size_t pastesSeenByHook = 99;
    FInput.SetPasteHook([&] { pastesSeenByHook = FInput.Pastes().size(); });
    std::string error;
    ASSERT_TRUE(FInput.PasteAndSubmit("NONE", error));
    EXPECT_EQ(pastesSeenByHook, 0U);
    EXPECT_EQ(FInput.Pastes().size(), 1U);
}

TEST(PasteOutcomeNoticeTest, OnlyWhenTheFetchWasWatchedAndNotSeen) {
    SetCurrentLanguage(alEnglish);
    struct TCase {
        TPasteOutcome FOutcome;
        std::string FExpected;
    };
    const auto outcome = [](bool sent, bool watched, bool confirmed, TSubmitKey key) {
        TPasteOutcome o;
        o.PasteSent = sent;
        o.FetchWatched = watched;
        o.FetchConfirmed = confirmed;
        o.SubmitKey = key;
        o.FetchLimitMs = 500;
        return o;
    };
    const TCase cases[] = {
        {outcome(true, true, true, TSubmitKey::skReturn), ""},
        {outcome(true, false, false, TSubmitKey::skReturn), ""},
        {outcome(false, true, false, TSubmitKey::skReturn), ""},
        {outcome(true, true, false, TSubmitKey::skReturn),
         "The target application did not fetch the pasted text within 500 ms; Return was sent anyway."},
        {outcome(true, true, false, TSubmitKey::skTab),
         "The target application did not fetch the pasted text within 500 ms; Tab was sent anyway."},
        {outcome(true, true, false, TSubmitKey::skNone),
         "The target application did not fetch the pasted text within 500 ms."},
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(PasteOutcomeNotice(c.FOutcome), c.FExpected);
    }
    TRecordingPlatformInput input;
    input.SetFetchNotConfirmed(true);
    std::string error;
    ASSERT_TRUE(input.PasteAndSubmit("ENTER", error));
    EXPECT_EQ(PasteOutcomeNotice(input.LastPasteOutcome()),
              "The target application did not fetch the pasted text within 500 ms; Return was sent anyway.");
}

// The notice goes to the log, so it speaks the language the user chose.
TEST(PasteOutcomeNoticeTest, FollowsTheCurrentLanguage) {
    TPasteOutcome outcome;
    outcome.PasteSent = true;
    outcome.FetchWatched = true;
    outcome.SubmitKey = TSubmitKey::skTab;
    outcome.FetchLimitMs = 500;
    SetCurrentLanguage(alTraditionalChinese);
    EXPECT_EQ(PasteOutcomeNotice(outcome), "目標程式未在 500 毫秒內取走貼上的文字；仍已送出 Tab。");
    SetCurrentLanguage(alJapanese);
    EXPECT_EQ(PasteOutcomeNotice(outcome),
              "対象アプリが 500 ミリ秒以内に貼り付けたテキストを取得しませんでしたが、Tab を送信しました。");
    SetCurrentLanguage(alEnglish);
}

} // namespace
} // namespace qv
