#include <gtest/gtest.h>

#include "TempFolder.h"
#include "uLanguageSettings.h"
#include "uLocalization.h"
#include "uScanSettings.h"

#include <cstdlib>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace qv {

void PrintTo(const TScanSettings& settings, std::ostream* os) {
    const TDeliverySettings& delivery = settings.Delivery;
    *os << "{" << HistoryKeepWord(settings.Keep) << ", " << settings.IgnoreRepeatSeconds << ", "
        << PasteKeysWord(delivery.PasteKeys) << ", restore " << delivery.RestoreClipboard << ", hide "
        << delivery.HideFromClipboardManagers << ", rules:";
    for (const TApplicationPasteKeys& rule : delivery.Rules) {
        *os << " [" << rule.ApplicationId << "] " << PasteKeysWord(rule.Keys);
    }
    *os << "}";
}

namespace {

using qv::testing::ReadAll;
using qv::testing::TTempFolder;
using qv::testing::WriteAll;

struct TParseCase {
    const char* Name;
    std::string File;
    TScanSettings Expected;
    std::vector<TSettingProblem> Problems;
    friend void PrintTo(const TParseCase& c, std::ostream* os) { *os << c.Name; }
};

class ScanSettingsParse : public ::testing::TestWithParam<TParseCase> {};

TEST_P(ScanSettingsParse, ReadsTheKeysOrReportsTheValueAndUsesTheDefault) {
    std::vector<TSettingProblem> problems{{"left", "over", "from", "before"}};
    EXPECT_EQ(ParseScanSettings(TIniImage::Parse(GetParam().File), problems), GetParam().Expected);
    EXPECT_EQ(problems, GetParam().Problems);
}

const TScanSettings kDefaults{};

// The defaults with other delivery settings.
TScanSettings WithDelivery(TPasteKeys keys, std::vector<TApplicationPasteKeys> rules = {},
                           bool restore = false, bool hide = true) {
    TScanSettings settings;
    settings.Delivery = {keys, std::move(rules), restore, hide};
    return settings;
}

INSTANTIATE_TEST_SUITE_P(
    Files, ScanSettingsParse,
    ::testing::Values(
        TParseCase{"Empty", "", kDefaults, {}},
        TParseCase{"OnlyLanguage", "[General]\nLanguage=en\n", kDefaults, {}},
        TParseCase{"File", "[History]\nKeep=file\n", {THistoryKeep::hkFile, 0}, {}},
        TParseCase{"OffAnyCase", "[history]\nkeep = OFF\n", {THistoryKeep::hkOff, 0}, {}},
        TParseCase{"Memory", "[History]\nKeep=memory\n", {THistoryKeep::hkMemory, 0}, {}},
        TParseCase{"Seconds", "[Delivery]\nIgnoreRepeatSeconds=3\n", {THistoryKeep::hkMemory, 3}, {}},
        TParseCase{
            "LargestSeconds", "[Delivery]\nIgnoreRepeatSeconds=86400\n", {THistoryKeep::hkMemory, 86400}, {}},
        TParseCase{"UnknownKeep",
                   "[History]\nKeep=disk\n[Delivery]\nIgnoreRepeatSeconds=2\n",
                   {THistoryKeep::hkMemory, 2},
                   {{"History", "Keep", "disk", "memory"}}},
        TParseCase{"EmptyKeep", "[History]\nKeep=\n", kDefaults, {{"History", "Keep", "", "memory"}}},
        TParseCase{"NegativeSeconds",
                   "[Delivery]\nIgnoreRepeatSeconds=-1\n",
                   kDefaults,
                   {{"Delivery", "IgnoreRepeatSeconds", "-1", "0"}}},
        TParseCase{"FractionalSeconds",
                   "[Delivery]\nIgnoreRepeatSeconds=1.5\n",
                   kDefaults,
                   {{"Delivery", "IgnoreRepeatSeconds", "1.5", "0"}}},
        TParseCase{"SignedSeconds",
                   "[Delivery]\nIgnoreRepeatSeconds=+2\n",
                   kDefaults,
                   {{"Delivery", "IgnoreRepeatSeconds", "+2", "0"}}},
        TParseCase{"TooManySeconds",
                   "[Delivery]\nIgnoreRepeatSeconds=86401\n",
                   kDefaults,
                   {{"Delivery", "IgnoreRepeatSeconds", "86401", "0"}}},
        TParseCase{"HugeSeconds",
                   "[Delivery]\nIgnoreRepeatSeconds=99999999999999999999\n",
                   kDefaults,
                   {{"Delivery", "IgnoreRepeatSeconds", "99999999999999999999", "0"}}},
        TParseCase{"WordsForSeconds",
                   "[Delivery]\nIgnoreRepeatSeconds=two\n",
                   kDefaults,
                   {{"Delivery", "IgnoreRepeatSeconds", "two", "0"}}},
        TParseCase{"BothBad",
                   "[Delivery]\nIgnoreRepeatSeconds=\n[History]\nKeep=always\n",
                   kDefaults,
                   {{"History", "Keep", "always", "memory"}, {"Delivery", "IgnoreRepeatSeconds", "", "0"}}},
        // The delivery keys.
        TParseCase{"DeliveryDefaultsWritten",
                   "[Delivery]\nPasteKeys=auto\nRestoreClipboard=false\nHideFromClipboardManagers=true\n",
                   kDefaults,
                   {}},
        TParseCase{
            "EveryDeliveryKeyOtherwise",
            "[Delivery]\nPasteKeys=Ctrl+Shift+V\nRestoreClipboard=TRUE\nHideFromClipboardManagers=False\n",
            WithDelivery(TPasteKeys::pkCtrlShiftV, {}, true, false),
            {}},
        TParseCase{"TypeBesideSeconds",
                   "[Delivery]\nIgnoreRepeatSeconds=2\npastekeys = type\n",
                   [] {
                       TScanSettings settings = WithDelivery(TPasteKeys::pkType);
                       settings.IgnoreRepeatSeconds = 2;
                       return settings;
                   }(),
                   {}},
        TParseCase{"UnknownPasteKeys",
                   "[Delivery]\nPasteKeys=ctrl+alt+v\nRestoreClipboard=true\n",
                   WithDelivery(TPasteKeys::pkAuto, {}, true),
                   {{"Delivery", "PasteKeys", "ctrl+alt+v", "auto"}}},
        TParseCase{"PasteKeysNotTrimmedInside",
                   "[Delivery]\nPasteKeys=ctrl + v\n",
                   kDefaults,
                   {{"Delivery", "PasteKeys", "ctrl + v", "auto"}}},
        TParseCase{"BooleansOnlyAsWords",
                   "[Delivery]\nRestoreClipboard=1\nHideFromClipboardManagers=no\n",
                   kDefaults,
                   {{"Delivery", "RestoreClipboard", "1", "false"},
                    {"Delivery", "HideFromClipboardManagers", "no", "true"}}},
        TParseCase{"EmptyBoolean",
                   "[Delivery]\nHideFromClipboardManagers=\n",
                   kDefaults,
                   {{"Delivery", "HideFromClipboardManagers", "", "true"}}},
        // The rules of applications, in file order; the first section of an id counts.
        TParseCase{"Rules",
                   "[Application xterm]\nPasteKeys=type\n"
                   "[Delivery]\nPasteKeys=ctrl+v\n"
                   "[application  org.gnome.Console]\nPasteKeys=shift+insert\n"
                   "[Application XTERM]\nPasteKeys=ctrl+v\n",
                   WithDelivery(TPasteKeys::pkCtrlV, {{"xterm", TPasteKeys::pkType},
                                                      {"org.gnome.Console", TPasteKeys::pkShiftInsert}}),
                   {}},
        TParseCase{"SectionsThatAreNoRules",
                   "[Application]\nPasteKeys=type\n[Applications xterm]\nPasteKeys=type\n"
                   "[Application kitty]\nRestoreClipboard=true\n[ApplicationFoot]\nPasteKeys=type\n",
                   kDefaults,
                   {}},
        TParseCase{"BadRuleFallsBackOnTheGlobalKeys",
                   "[Delivery]\nPasteKeys=shift+insert\n[Application urxvt]\nPasteKeys=middle-click\n"
                   "[Application urxvt]\nPasteKeys=type\n",
                   WithDelivery(TPasteKeys::pkShiftInsert),
                   {{"Application urxvt", "PasteKeys", "middle-click", "shift+insert"}}},
        TParseCase{
            "ProblemsInTheOrderOfTheKeys",
            "[Application st]\nPasteKeys=\n[Delivery]\nHideFromClipboardManagers=yes\nPasteKeys=paste\n"
            "[History]\nKeep=disk\n",
            kDefaults,
            {{"History", "Keep", "disk", "memory"},
             {"Delivery", "PasteKeys", "paste", "auto"},
             {"Delivery", "HideFromClipboardManagers", "yes", "true"},
             {"Application st", "PasteKeys", "", "auto"}}}),
    [](const ::testing::TestParamInfo<TParseCase>& test) { return std::string(test.param.Name); });

// The rule of the focused application, matched as the log names it.
TEST(ScanSettingsRules, TheApplicationsRuleElseTheGlobalKeys) {
    const TDeliverySettings settings{TPasteKeys::pkCtrlShiftV,
                                     {{"xterm", TPasteKeys::pkType}, {"Xterm", TPasteKeys::pkCtrlV}},
                                     false,
                                     true};
    const struct {
        const char* Id;
        TPasteKeys Expected;
    } cases[] = {
        {"xterm", TPasteKeys::pkType},        {"XTERM", TPasteKeys::pkType}, // the first rule of an id
        {"xterm ", TPasteKeys::pkCtrlShiftV}, {"uxterm", TPasteKeys::pkCtrlShiftV},
        {"", TPasteKeys::pkCtrlShiftV}, // not known: no rule
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PasteKeysFor(settings, c.Id), c.Expected) << '"' << c.Id << '"';
    }
    // An empty id never matches, not even a rule with an empty id.
    EXPECT_EQ(PasteKeysFor({TPasteKeys::pkAuto, {{"", TPasteKeys::pkType}}, false, true}, ""),
              TPasteKeys::pkAuto);
}

// HOME pointed at a fresh folder, and back afterwards.
class ScanSettingsFile : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* home = std::getenv("HOME")) {
            FOldHome = home;
        }
        ::setenv("HOME", FHome.Path().c_str(), 1);
    }
    void TearDown() override {
        if (FOldHome) {
            ::setenv("HOME", FOldHome->c_str(), 1);
        } else {
            ::unsetenv("HOME");
        }
        SetCurrentLanguage(alTraditionalChinese);
    }
    std::string FilePath() const { return FHome.File(".quorvane_server.ini"); }

    TTempFolder FHome;
    std::optional<std::string> FOldHome;
};

TEST_F(ScanSettingsFile, SavingKeepsTheOtherSectionsAndReadsBack) {
    const std::string before = "; written by hand\n"
                               "[General]\nLanguage=ja\n\n"
                               "[Delivery]\nPasteKeys=type\nIgnoreRepeatSeconds=9\n\n"
                               "[Application org.example.Term]\nPasteKeys=ctrl+shift+v\n\n";
    WriteAll(FilePath(), before);
    std::string error;
    TScanSettings saved = WithDelivery(TPasteKeys::pkType, {{"org.example.Term", TPasteKeys::pkCtrlShiftV}});
    saved.Keep = THistoryKeep::hkFile;
    saved.IgnoreRepeatSeconds = 4;
    ASSERT_TRUE(SaveScanSettings(saved, error)) << error;
    EXPECT_EQ(ReadAll(FilePath()), "; written by hand\n"
                                   "[General]\nLanguage=ja\n\n"
                                   "[Delivery]\nPasteKeys=type\nIgnoreRepeatSeconds=4\nRestoreClipboard="
                                   "false\nHideFromClipboardManagers=true\n\n"
                                   "[Application org.example.Term]\nPasteKeys=ctrl+shift+v\n\n"
                                   "[History]\nKeep=file\n\n");
    TScanSettings settings;
    std::vector<TSettingProblem> problems;
    ASSERT_TRUE(LoadScanSettings(settings, problems, error)) << error;
    EXPECT_EQ(settings, saved);
    EXPECT_TRUE(problems.empty());

    // The language's own writer leaves these sections alone in turn.
    SetCurrentLanguage(alEnglish);
    ASSERT_TRUE(SaveLanguageSetting(error)) << error;
    ASSERT_TRUE(LoadScanSettings(settings, problems, error)) << error;
    EXPECT_EQ(settings, saved);
    EXPECT_NE(ReadAll(FilePath()).find("[Application org.example.Term]\nPasteKeys=ctrl+shift+v\n"),
              std::string::npos);
}

TEST_F(ScanSettingsFile, MissingFileGivesTheDefaultsAndAnUnreadableOneTheReason) {
    TScanSettings settings{THistoryKeep::hkOff, 7};
    std::vector<TSettingProblem> problems;
    std::string error;
    ASSERT_TRUE(LoadScanSettings(settings, problems, error)) << error;
    EXPECT_EQ(settings, kDefaults);

    // A folder where the file should be cannot be read as one.
    std::filesystem::create_directory(FilePath());
    settings = {THistoryKeep::hkOff, 7};
    EXPECT_FALSE(LoadScanSettings(settings, problems, error));
    EXPECT_EQ(settings, kDefaults);
    EXPECT_NE(error.find(".quorvane_server.ini"), std::string::npos) << error;
    EXPECT_FALSE(SaveScanSettings({THistoryKeep::hkFile, 1}, error));
    EXPECT_FALSE(error.empty());
}

// The rules as the window edits them: one taken out loses its section, a new one is added at the
// end, a kept one stays where it is (with its other lines), and one spelt with other blanks is
// written anew, so that it reads back as saved.
TEST_F(ScanSettingsFile, RulesAreWrittenAsSectionsOfTheirOwn) {
    WriteAll(FilePath(), "[Application xterm]\n; mine\nPasteKeys=type\n\n"
                         "[General]\nLanguage=en\n\n"
                         "[Application  kitty]\nPasteKeys=ctrl+v\n\n"
                         "[Application foot]\nPasteKeys=type\n\n"
                         "[Applications foot]\nPasteKeys=type\n\n");
    const TScanSettings saved =
        WithDelivery(TPasteKeys::pkAuto, {{"XTerm", TPasteKeys::pkShiftInsert},
                                          {"kitty", TPasteKeys::pkCtrlShiftV},
                                          {"org.wezfurlong.wezterm", TPasteKeys::pkType},
                                          {"KITTY", TPasteKeys::pkType}});
    std::string error;
    ASSERT_TRUE(SaveScanSettings(saved, error)) << error;
    EXPECT_EQ(ReadAll(FilePath()),
              "[Application xterm]\n; mine\nPasteKeys=shift+insert\n\n"
              "[General]\nLanguage=en\n\n"
              "[Applications foot]\nPasteKeys=type\n\n"
              "[History]\nKeep=memory\n\n"
              "[Delivery]\nIgnoreRepeatSeconds=0\nPasteKeys=auto\nRestoreClipboard=false\n"
              "HideFromClipboardManagers=true\n\n"
              "[Application kitty]\nPasteKeys=ctrl+shift+v\n\n"
              "[Application org.wezfurlong.wezterm]\nPasteKeys=type\n\n");
    TScanSettings settings;
    std::vector<TSettingProblem> problems;
    ASSERT_TRUE(LoadScanSettings(settings, problems, error)) << error;
    EXPECT_TRUE(problems.empty());
    // The second "KITTY" was never a rule of its own: the first of an id counts, when read too.
    EXPECT_EQ(settings.Delivery.Rules,
              (std::vector<TApplicationPasteKeys>{{"xterm", TPasteKeys::pkShiftInsert},
                                                  {"kitty", TPasteKeys::pkCtrlShiftV},
                                                  {"org.wezfurlong.wezterm", TPasteKeys::pkType}}));
}

// An id that no section name can hold is refused, and the file stays as it was.
TEST_F(ScanSettingsFile, AnIdTheFileCannotHoldIsRefused) {
    const std::string before = "[General]\nLanguage=en\n\n[Application xterm]\nPasteKeys=type\n\n";
    for (const char* id : {"", " xterm", "xterm ", "two\nlines", "tab\tat the end\t"}) {
        SCOPED_TRACE(id);
        WriteAll(FilePath(), before);
        std::string error;
        EXPECT_FALSE(SaveScanSettings(WithDelivery(TPasteKeys::pkAuto, {{id, TPasteKeys::pkType}}), error));
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(ReadAll(FilePath()), before);
    }
}

} // namespace
} // namespace qv
