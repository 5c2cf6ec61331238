#include "uPortalFlow.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "uLocalization.h"

namespace qv {
namespace {

TEST(PortalPaths, RequestAndSessionPathsAreBuiltFromTheUniqueNameAndTheToken) {
    EXPECT_EQ(PortalRequestPath(":1.42", "quorvane1"),
              "/org/freedesktop/portal/desktop/request/1_42/quorvane1");
    EXPECT_EQ(PortalRequestPath(":1.2.3", "t"), "/org/freedesktop/portal/desktop/request/1_2_3/t");
    EXPECT_EQ(PortalSessionPath(":1.42", "quorvane2"),
              "/org/freedesktop/portal/desktop/session/1_42/quorvane2");
}

struct TOptionsCase {
    const char* name;
    std::uint32_t version;
    std::string stored;
    std::optional<std::uint32_t> persist;
    std::optional<std::string> token;
};
void PrintTo(const TOptionsCase& c, std::ostream* os) {
    *os << c.name;
}

class SelectDevicesOptions : public testing::TestWithParam<TOptionsCase> {};

TEST_P(SelectDevicesOptions, PersistAndRestoreOnlyWhereTheVersionKnowsThem) {
    const TOptionsCase& c = GetParam();
    const TSelectDevicesOptions options = SelectDevicesOptionsFor(c.version, c.stored);
    EXPECT_EQ(options.Types, kPortalDeviceKeyboard);
    EXPECT_EQ(options.PersistMode, c.persist);
    EXPECT_EQ(options.RestoreToken, c.token);
}

INSTANTIATE_TEST_SUITE_P(
    Versions, SelectDevicesOptions,
    testing::Values(TOptionsCase{"version1_ignores_a_stored_token", 1, "abc", std::nullopt, std::nullopt},
                    TOptionsCase{"version2_without_token_asks_to_persist", 2, "", 2U, std::nullopt},
                    TOptionsCase{"version2_restores_the_stored_token", 2, "abc", 2U, std::string("abc")},
                    TOptionsCase{"later_versions_too", 5, "xyz", 2U, std::string("xyz")}),
    [](const auto& test) { return std::string(test.param.name); });

struct TStepCase {
    const char* name;
    TPortalStep step;
    std::uint32_t response;
    TPortalResults results;
    bool usedToken;
    std::uint32_t version;
    TPortalNext next;
    TTokenChange token;
    std::string newToken;
};
void PrintTo(const TStepCase& c, std::ostream* os) {
    *os << c.name;
}

class PortalStep : public testing::TestWithParam<TStepCase> {};

TEST_P(PortalStep, EachAnswerLeadsToItsNextStepAndTokenChange) {
    const TStepCase& c = GetParam();
    const TPortalDecision decision = DecidePortalStep(c.step, c.response, c.results, c.usedToken, c.version);
    EXPECT_EQ(decision.Next, c.next);
    EXPECT_EQ(decision.Token, c.token);
    EXPECT_EQ(decision.NewToken, c.newToken);
}

using S = TPortalStep;
using N = TPortalNext;
using T = TTokenChange;
const TPortalResults kNone{};
const TPortalResults kSession{std::string("/org/freedesktop/portal/desktop/session/1_9/q2"), {}, {}, {}};
const TPortalResults kKeyboard{{}, 1U, {}, {}};
const TPortalResults kPointerOnly{{}, 2U, {}, {}};
const TPortalResults kKeyboardToken{{}, 3U, std::string("tok-2"), {}};

INSTANTIATE_TEST_SUITE_P(
    Answers, PortalStep,
    testing::Values(
        TStepCase{"created_session_goes_on", S::stCreateSession, 0, kSession, false, 1, N::pnSelectDevices,
                  T::tcKeep, ""},
        TStepCase{"created_without_handle_fails", S::stCreateSession, 0, kNone, false, 1, N::pnFailed,
                  T::tcKeep, ""},
        TStepCase{"create_refused_fails", S::stCreateSession, 2, kSession, false, 1, N::pnFailed, T::tcKeep,
                  ""},
        TStepCase{"devices_selected_goes_on", S::stSelectDevices, 0, kNone, false, 1, N::pnStart, T::tcKeep,
                  ""},
        TStepCase{"select_failed_fails", S::stSelectDevices, 2, kNone, false, 1, N::pnFailed, T::tcKeep, ""},
        TStepCase{"select_failed_with_token_asks_again", S::stSelectDevices, 2, kNone, true, 2, N::pnAskAgain,
                  T::tcForget, ""},
        TStepCase{"start_with_keyboard_is_granted", S::stStart, 0, kKeyboard, false, 1, N::pnGranted,
                  T::tcKeep, ""},
        TStepCase{"start_without_device_list_is_granted", S::stStart, 0, kNone, false, 1, N::pnGranted,
                  T::tcKeep, ""},
        TStepCase{"start_without_keyboard_is_refused", S::stStart, 0, kPointerOnly, false, 1, N::pnRefused,
                  T::tcKeep, ""},
        TStepCase{"dialog_cancelled_is_refused", S::stStart, 1, kNone, false, 1, N::pnRefused, T::tcKeep, ""},
        TStepCase{"start_error_fails", S::stStart, 2, kNone, false, 1, N::pnFailed, T::tcKeep, ""},
        TStepCase{"version1_token_in_results_is_not_kept", S::stStart, 0, kKeyboardToken, false, 1,
                  N::pnGranted, T::tcKeep, ""},
        TStepCase{"version2_new_token_is_saved", S::stStart, 0, kKeyboardToken, true, 2, N::pnGranted,
                  T::tcSave, "tok-2"},
        TStepCase{"version2_grant_without_token_forgets_the_used_one", S::stStart, 0, kKeyboard, true, 2,
                  N::pnGranted, T::tcForget, ""},
        TStepCase{"refused_token_asks_again", S::stStart, 1, kNone, true, 2, N::pnAskAgain, T::tcForget, ""},
        TStepCase{"failed_token_asks_again", S::stStart, 2, kNone, true, 2, N::pnAskAgain, T::tcForget, ""},
        TStepCase{"restored_grant_without_keyboard_forgets_token", S::stStart, 0, kPointerOnly, true, 2,
                  N::pnRefused, T::tcForget, ""}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(PortalStep, CreateSessionHandsOverTheSessionHandle) {
    const TPortalDecision decision = DecidePortalStep(S::stCreateSession, 0, kSession, false, 1);
    EXPECT_EQ(decision.SessionHandle, *kSession.SessionHandle);
}

TEST(PortalStateReason, StatesThatBlockKeysSayWhatToDoInEveryLanguageAndUsableStatesSayNothing) {
    const TAppLanguage before = CurrentLanguage();
    for (const TAppLanguage language : {alTraditionalChinese, alEnglish, alJapanese}) {
        SetCurrentLanguage(language);
        for (const TPortalState state :
             {TPortalState::psNotAsked, TPortalState::psAsking, TPortalState::psRefused,
              TPortalState::psClosed, TPortalState::psUnavailable}) {
            EXPECT_FALSE(PortalStateReason(state).empty()) << PortalStateName(state);
        }
        EXPECT_EQ(PortalStateReason(TPortalState::psGranted), "");
        EXPECT_EQ(PortalStateReason(TPortalState::psSettling), "");
    }
    SetCurrentLanguage(alEnglish);
    EXPECT_NE(PortalStateReason(TPortalState::psNotAsked).find("Allow remote interaction"),
              std::string::npos);
    EXPECT_NE(PortalStateReason(TPortalState::psRefused), PortalStateReason(TPortalState::psNotAsked));
    SetCurrentLanguage(before);
}

struct TClipboardGrantCase {
    const char* name;
    std::uint32_t response;
    TPortalResults results;
    bool clipboard;
};
void PrintTo(const TClipboardGrantCase& c, std::ostream* os) {
    *os << c.name;
}

class ClipboardGrant : public testing::TestWithParam<TClipboardGrantCase> {};

// Only a grant that says so gives the session the clipboard; a refusal gives nothing at all.
TEST_P(ClipboardGrant, TheClipboardServesOnlyWhereTheStartSaysItWasGiven) {
    const TClipboardGrantCase& c = GetParam();
    const TPortalDecision decision = DecidePortalStep(TPortalStep::stStart, c.response, c.results, false, 2);
    EXPECT_EQ(decision.Clipboard, c.clipboard);
}

INSTANTIATE_TEST_SUITE_P(Starts, ClipboardGrant,
                         testing::Values(TClipboardGrantCase{"given", 0, {{}, 1U, {}, true}, true},
                                         TClipboardGrantCase{"withheld", 0, {{}, 1U, {}, false}, false},
                                         TClipboardGrantCase{"not_mentioned", 0, {{}, 1U, {}, {}}, false},
                                         TClipboardGrantCase{"refused_session", 1, {{}, 1U, {}, true}, false},
                                         TClipboardGrantCase{"no_keyboard", 0, {{}, 2U, {}, true}, false}),
                         [](const auto& test) { return std::string(test.param.name); });

struct TTransferCase {
    const char* name;
    std::string mime;
    bool concealed;
    TPortalTransfer transfer;
};
void PrintTo(const TTransferCase& c, std::ostream* os) {
    *os << c.name;
}

class PortalTransfer : public testing::TestWithParam<TTransferCase> {};

TEST_P(PortalTransfer, EachOfferedTypeHandsOverItsDataAndOthersAreRefused) {
    const TTransferCase& c = GetParam();
    EXPECT_EQ(ChoosePortalTransfer(c.mime, c.concealed), c.transfer);
    // What is handed over is exactly what was announced.
    const std::vector<std::string> offered = PortalTextMimeTypes(c.concealed);
    const bool announced = std::find(offered.begin(), offered.end(), c.mime) != offered.end();
    EXPECT_EQ(announced, c.transfer != TPortalTransfer::ptRefuse);
}

INSTANTIATE_TEST_SUITE_P(
    Types, PortalTransfer,
    testing::Values(TTransferCase{"utf8_text", "text/plain;charset=utf-8", false, TPortalTransfer::ptText},
                    TTransferCase{"plain_text", "text/plain", false, TPortalTransfer::ptText},
                    TTransferCase{"x11_utf8", "UTF8_STRING", true, TPortalTransfer::ptText},
                    TTransferCase{"hint_when_concealed", "x-kde-passwordManagerHint", true,
                                  TPortalTransfer::ptHint},
                    TTransferCase{"hint_refused_when_not_concealed", "x-kde-passwordManagerHint", false,
                                  TPortalTransfer::ptRefuse},
                    TTransferCase{"image_refused", "image/png", false, TPortalTransfer::ptRefuse},
                    TTransferCase{"latin1_string_refused", "STRING", false, TPortalTransfer::ptRefuse},
                    TTransferCase{"other_charset_refused", "text/plain;charset=UTF-16", false,
                                  TPortalTransfer::ptRefuse}),
    [](const auto& test) { return std::string(test.param.name); });

} // namespace
} // namespace qv
