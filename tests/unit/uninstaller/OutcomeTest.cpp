#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

#include "uUninstallOutcome.h"

namespace qv {
namespace {

struct TReportCase {
    const char* Name;
    TUninstallLanguage Language;
    TUninstallMode Mode;
    // The outcome as plain values (nullptr: no error message), since GCC 12 at -O2 warns about an
    // optional string inside an aggregate of a test table (a false -Wmaybe-uninitialized).
    TUninstallResult Result;
    const char* ErrorMessage;
    bool Show;
    TAlertStyle Style;
    std::string Message;
    int ExitStatus;

    friend void PrintTo(const TReportCase& c, std::ostream* os) { *os << c.Name; }
};

class UninstallReportCases : public testing::TestWithParam<TReportCase> {};

TEST_P(UninstallReportCases, ShowsTheRightTextAndExitsWithTheRightStatus) {
    const TReportCase& c = GetParam();
    const TUninstallTexts& texts = UninstallTexts(c.Language);
    TUninstallOutcome outcome{c.Result, std::nullopt};
    if (c.ErrorMessage != nullptr) {
        outcome.ErrorMessage = c.ErrorMessage;
    }
    const TUninstallReport report = UninstallReport(texts, c.Mode, outcome);
    EXPECT_EQ(report.Show, c.Show);
    EXPECT_EQ(report.ExitStatus, c.ExitStatus);
    if (c.Show) {
        EXPECT_EQ(report.Style, c.Style);
        EXPECT_EQ(report.Message, c.Message);
        EXPECT_EQ(report.Title, texts.Title);
        EXPECT_EQ(report.Button, texts.DoneButton);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, UninstallReportCases,
    testing::Values(
        TReportCase{
            "KeptSettings", ulEnglish, umKeepSettings, urSucceeded, nullptr, true, asInformational,
            "Quorvane Server has been uninstalled.\n\nLanguage, Server ID, and pairing data were preserved.",
            0},
        TReportCase{"RemovedEverything", ulJapanese, umRemoveEverything, urSucceeded, nullptr, true,
                    asInformational, "Quorvane Server とすべてのユーザー設定を削除しました。", 0},
        TReportCase{"CancelledAuthentication", ulEnglish, umRemoveEverything, urCancelled, nullptr, false,
                    asInformational, "", 0},
        TReportCase{"FailedWithReason", ulEnglish, umKeepSettings, urFailed,
                    "User name or password incorrect.", true, asCritical,
                    "Unable to complete the uninstall:\nUser name or password incorrect.", 1},
        // "Unknown error" stays English in every language.
        TReportCase{"FailedWithoutReason", ulTraditionalChinese, umKeepSettings, urFailed, nullptr, true,
                    asCritical, "無法完成解除安裝：\nUnknown error", 1},
        TReportCase{"FailedWithEmptyReason", ulJapanese, umRemoveEverything, urFailed, "", true, asCritical,
                    "アンインストールを完了できません：\nUnknown error", 1}),
    [](const testing::TestParamInfo<TReportCase>& test) { return std::string(test.param.Name); });

struct TScriptCase {
    const char* Name;
    bool Succeeded;
    long ErrorNumber;
    std::optional<std::string> ErrorMessage;
    TUninstallResult Result;
    std::optional<std::string> Reason;

    friend void PrintTo(const TScriptCase& c, std::ostream* os) { *os << c.Name; }
};

class AppleScriptOutcomes : public testing::TestWithParam<TScriptCase> {};

TEST_P(AppleScriptOutcomes, TellCancelFromFailure) {
    const TScriptCase& c = GetParam();
    const TUninstallOutcome outcome = AppleScriptOutcome(c.Succeeded, c.ErrorNumber, c.ErrorMessage);
    EXPECT_EQ(outcome.Result, c.Result);
    EXPECT_EQ(outcome.ErrorMessage, c.Reason);
}

INSTANTIATE_TEST_SUITE_P(
    Results, AppleScriptOutcomes,
    testing::Values(TScriptCase{"Ran", true, 0, std::nullopt, urSucceeded, std::nullopt},
                    TScriptCase{"UserCancelled", false, -128, "User canceled.", urCancelled, std::nullopt},
                    TScriptCase{"Refused", false, -60005,
                                "The administrator user name or password was incorrect.", urFailed,
                                "The administrator user name or password was incorrect."},
                    TScriptCase{"NoMessage", false, -2700, std::nullopt, urFailed, std::nullopt},
                    TScriptCase{"EmptyMessage", false, 1, "", urFailed, std::nullopt}),
    [](const testing::TestParamInfo<TScriptCase>& test) { return std::string(test.param.Name); });

} // namespace
} // namespace qv
