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
                   {{"History", "Keep", "always", "memory"}, {"Delivery", "IgnoreRepeatSeconds", "", "0"}}}),
    [](const ::testing::TestParamInfo<TParseCase>& test) { return std::string(test.param.Name); });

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
    ASSERT_TRUE(SaveScanSettings({THistoryKeep::hkFile, 4}, error)) << error;
    EXPECT_EQ(ReadAll(FilePath()), "; written by hand\n"
                                   "[General]\nLanguage=ja\n\n"
                                   "[Delivery]\nPasteKeys=type\nIgnoreRepeatSeconds=4\n\n"
                                   "[Application org.example.Term]\nPasteKeys=ctrl+shift+v\n\n"
                                   "[History]\nKeep=file\n\n");
    TScanSettings settings;
    std::vector<TSettingProblem> problems;
    ASSERT_TRUE(LoadScanSettings(settings, problems, error)) << error;
    EXPECT_EQ(settings, (TScanSettings{THistoryKeep::hkFile, 4}));
    EXPECT_TRUE(problems.empty());

    // The language's own writer leaves these sections alone in turn.
    SetCurrentLanguage(alEnglish);
    ASSERT_TRUE(SaveLanguageSetting(error)) << error;
    ASSERT_TRUE(LoadScanSettings(settings, problems, error)) << error;
    EXPECT_EQ(settings, (TScanSettings{THistoryKeep::hkFile, 4}));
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

} // namespace
} // namespace qv
