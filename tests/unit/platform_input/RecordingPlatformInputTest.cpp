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

// A desktop that says how to grant the permission: a refused check, the paste's own included,
// answers that text, while the start-up hint stays the platform's; only prompting checks count as
// asking the user.
TEST_F(RecordingPlatformInputTest, RefusedCheckSaysThePermissionHint) {
    FInput.SetHint("platform hint");
    FInput.SetPermissionHint("answer the desktop's dialog");
    FInput.SetPermission(false);
    std::string hint;
    EXPECT_FALSE(FInput.CheckAccessibilityPermission(false, hint));
    EXPECT_EQ(hint, "answer the desktop's dialog");
    EXPECT_EQ(FInput.PlatformInputHint(), "platform hint");
    std::string error;
    EXPECT_FALSE(FInput.PasteAndSubmit("ENTER", error));
    EXPECT_EQ(error, "answer the desktop's dialog");
    EXPECT_EQ(FInput.PermissionChecks(), 2);
    EXPECT_EQ(FInput.PromptedChecks(), 1);

    // Granted, a check answers no hint at all.
    FInput.SetPermission(true);
    EXPECT_TRUE(FInput.CheckAccessibilityPermission(true, hint));
    EXPECT_EQ(hint, "");
    EXPECT_EQ(FInput.PromptedChecks(), 2);
    FInput.Clear();
    EXPECT_EQ(FInput.PromptedChecks(), 0);
}

// The desktop changes the permission without a check: the handler hears of it and, checking again
// from inside the call as the window does, reads the new state and hint.
TEST_F(RecordingPlatformInputTest, PermissionChangeReachesTheHandler) {
    struct TSeen {
        bool Granted;
        std::string Hint;
        bool operator==(const TSeen&) const = default;
    };
    std::vector<TSeen> seen;
    EXPECT_FALSE(FInput.HasPermissionChangedHandler());
    FInput.SetHint("platform hint");
    FInput.SetPermissionChangedHandler([&] {
        std::string hint = "stale";
        const bool granted = FInput.CheckAccessibilityPermission(false, hint);
        seen.push_back({granted, hint});
    });
    EXPECT_TRUE(FInput.HasPermissionChangedHandler());

    struct TCase {
        const char* FName;
        bool FGranted;
        std::string FHint;
        TSeen FSeen;
    };
    const TCase cases[] = {
        {"RefusedWithTheDesktopsWords",
         false,
         "answer the desktop's dialog",
         {false, "answer the desktop's dialog"}},
        {"Granted", true, "", {true, ""}},
        {"GrantedHintIgnored", true, "left over", {true, ""}},
        {"WithdrawnWithoutWords", false, "", {false, "platform hint"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.FName);
        seen.clear();
        FInput.ChangePermission(c.FGranted, c.FHint);
        EXPECT_EQ(seen, std::vector<TSeen>{c.FSeen});
    }

    // Without a handler the state still changes, and nobody is called.
    FInput.SetPermissionChangedHandler({});
    EXPECT_FALSE(FInput.HasPermissionChangedHandler());
    seen.clear();
    FInput.ChangePermission(true, "");
    EXPECT_TRUE(seen.empty());
    std::string hint;
    EXPECT_TRUE(FInput.CheckAccessibilityPermission(false, hint));
}

// Pastes come from the main thread while a test thread waits: the wait ends on the condition,
// and what the waiter reads is complete.
TEST_F(RecordingPlatformInputTest, WaitForPastesAcrossThreads) {
    constexpr int kScans = 50;
    std::thread producer([&] {
        std::string error;
        for (int i = 0; i < kScans; ++i) {
            EXPECT_TRUE(FInput.SetClipboardText("scan " + std::to_string(i), error)) << error;
            EXPECT_TRUE(FInput.PasteAndSubmit(i % 2 == 0 ? "ENTER" : "TAB", error)) << error;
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

TEST(PasteOutcomeErrorTest, OnlyWhenTheFetchWasWatchedAndNotSeen) {
    SetCurrentLanguage(alEnglish);
    const std::string notFetched500 =
        "The focused application did not take the pasted text within 500 ms, so no "
        "Return or Tab was sent. The text is still on the clipboard to paste by hand.";
    struct TCase {
        const char* FName;
        TPasteOutcome FOutcome;
        std::string FExpected;
    };
    const auto outcome = [](bool sent, bool watched, bool confirmed, TSubmitKey key, int limitMs = 500) {
        TPasteOutcome o;
        o.PasteSent = sent;
        o.FetchWatched = watched;
        o.FetchConfirmed = confirmed;
        o.SubmitKey = key;
        o.FetchLimitMs = limitMs;
        return o;
    };
    const TCase cases[] = {
        {"Fetched", outcome(true, true, true, TSubmitKey::skReturn), ""},
        {"NotWatched", outcome(true, false, false, TSubmitKey::skReturn), ""},
        {"PasteNotSent", outcome(false, true, false, TSubmitKey::skReturn), ""},
        {"Return", outcome(true, true, false, TSubmitKey::skReturn), notFetched500},
        {"Tab", outcome(true, true, false, TSubmitKey::skTab), notFetched500},
        // Paste only: the text was not taken either, so the scan was not delivered.
        {"None", outcome(true, true, false, TSubmitKey::skNone), notFetched500},
        {"OtherBound", outcome(true, true, false, TSubmitKey::skReturn, 1500),
         "The focused application did not take the pasted text within 1500 ms, so no Return or Tab was sent. "
         "The text is still on the clipboard to paste by hand."},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.FName);
        EXPECT_EQ(PasteOutcomeError(c.FOutcome), c.FExpected);
    }
}

// The recording backend fails such a paste as the X11 backend does: the error, no paste, the text
// kept on the clipboard, whatever the action.
TEST(PasteOutcomeErrorTest, RecordingBackendFailsAPasteThatWasNotFetched) {
    SetCurrentLanguage(alEnglish);
    for (const char* action : {"ENTER", "TAB", "NONE"}) {
        SCOPED_TRACE(action);
        TRecordingPlatformInput input;
        input.SetFetchNotConfirmed(true, 300);
        std::string error;
        ASSERT_TRUE(input.SetClipboardText("not taken", error));
        EXPECT_FALSE(input.PasteAndSubmit(action, error));
        EXPECT_EQ(error, PasteOutcomeError(input.LastPasteOutcome()));
        EXPECT_NE(error.find("within 300 ms"), std::string::npos) << error;
        EXPECT_TRUE(input.LastPasteOutcome().PasteSent);
        EXPECT_TRUE(input.Pastes().empty());
        ASSERT_EQ(input.Calls().size(), 2U);
        EXPECT_FALSE(input.Calls()[1].Succeeded);
        EXPECT_EQ(input.ClipboardText(), "not taken");

        input.SetFetchNotConfirmed(false);
        EXPECT_TRUE(input.PasteAndSubmit(action, error));
        EXPECT_EQ(error, "");
        EXPECT_EQ(input.Pastes(), (std::vector<TPaste>{{"not taken", SubmitKeyForAction(action)}}));
    }
}

// The error goes to the log and the window, so it speaks the language the user chose.
TEST(PasteOutcomeErrorTest, FollowsTheCurrentLanguage) {
    TPasteOutcome outcome;
    outcome.PasteSent = true;
    outcome.FetchWatched = true;
    outcome.SubmitKey = TSubmitKey::skTab;
    outcome.FetchLimitMs = 500;
    struct TCase {
        TAppLanguage FLanguage;
        std::string FExpected;
    };
    const TCase cases[] = {
        {alTraditionalChinese, "焦點所在的程式未在 500 毫秒內取走貼上的文字，因此未送出 Return 或 Tab。"
                               "文字仍在剪貼簿上，可手動貼上。"},
        {alEnglish,
         "The focused application did not take the pasted text within 500 ms, so no Return or Tab was "
         "sent. The text is still on the clipboard to paste by hand."},
        {alJapanese,
         "フォーカスのあるアプリが 500 ミリ秒以内に貼り付けたテキストを取得しなかったため、Return や Tab "
         "は送信していません。テキストはクリップボードに残っているので手動で貼り付けられます。"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.FLanguage));
        SetCurrentLanguage(c.FLanguage);
        EXPECT_EQ(PasteOutcomeError(outcome), c.FExpected);
    }
    SetCurrentLanguage(alEnglish);
}

} // namespace
} // namespace qv
