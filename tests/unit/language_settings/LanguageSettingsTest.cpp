#include "uLanguageSettings.h"

#include "ForeignFiles.h"
#include "TempFolder.h"
#include "UnwritableFolder.h"
#include "uLocalization.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>

namespace qv {
namespace {

using qv::testing::FolderEntries;
using qv::testing::ReadAll;
using qv::testing::TTempFolder;
using qv::testing::TUnwritableFolder;
using qv::testing::WriteAll;

const std::string kFileName = ".quorvane_server.ini";

// Points HOME at a fresh folder and puts the old value back afterwards.
class LanguageFile : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* home = std::getenv("HOME"))
            FOldHome = home;
        SetHome(FHome.Path());
    }
    void TearDown() override {
        if (FOldHome)
            ::setenv("HOME", FOldHome->c_str(), 1);
        else
            ::unsetenv("HOME");
        SetCurrentLanguage(alTraditionalChinese);
    }
    static void SetHome(const std::string& home) { ::setenv("HOME", home.c_str(), 1); }
    std::string FilePath() const { return FHome.File(kFileName); }

    TTempFolder FHome;
    std::optional<std::string> FOldHome;
};

TEST_F(LanguageFile, PathJoinsHomeAndNameWithOneSlash) {
    SetHome("/home/ann");
    EXPECT_EQ(LanguageSettingsPath(), "/home/ann/.quorvane_server.ini");
    SetHome("/home/ann/");
    EXPECT_EQ(LanguageSettingsPath(), "/home/ann/.quorvane_server.ini");
    SetHome("/");
    EXPECT_EQ(LanguageSettingsPath(), "/.quorvane_server.ini");
}

TEST_F(LanguageFile, EmptyHomeFallsBackToTheUserDatabase) {
    const passwd* entry = ::getpwuid(::getuid());
    ASSERT_NE(entry, nullptr);
    std::string expected = entry->pw_dir;
    if (expected.empty() || expected.back() != '/')
        expected += '/';
    expected += kFileName;
    SetHome("");
    EXPECT_EQ(LanguageSettingsPath(), expected);
    ::unsetenv("HOME");
    EXPECT_EQ(LanguageSettingsPath(), expected);
}

struct LoadCase {
    const char* name;
    std::string contents;
    TAppLanguage expected;
    friend void PrintTo(const LoadCase& c, std::ostream* os) { *os << c.name; }
};

class LanguageLoad : public LanguageFile, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(LanguageLoad, PicksTheLanguageWithoutError) {
    const LoadCase& c = GetParam();
    WriteAll(FilePath(), c.contents);
    // A language left over from before must not survive a load.
    SetCurrentLanguage(c.expected == alJapanese ? alEnglish : alJapanese);
    std::string error = "stale";
    EXPECT_TRUE(LoadLanguageSetting(error));
    EXPECT_EQ(error, "");
    EXPECT_EQ(CurrentLanguage(), c.expected);
    EXPECT_EQ(ReadAll(FilePath()), c.contents) << "loading must not write";
}

INSTANTIATE_TEST_SUITE_P(
    Table, LanguageLoad,
    ::testing::Values(
        LoadCase{"English", "[General]\nLanguage=en\n", alEnglish},
        LoadCase{"UpperCaseEnglish", "[General]\nLanguage=EN\n", alEnglish},
        LoadCase{"MixedCaseJapanese", "[General]\nLanguage=Ja\n", alJapanese},
        LoadCase{"BlanksAroundTheValue", "[General]\nLanguage = en \t\n", alEnglish},
        LoadCase{"NamesInAnyCaseBomCrLf", "\xEF\xBB\xBF[GENERAL]\r\nlanguage=ja\r\n", alJapanese},
        LoadCase{"AmongOtherSections", "[Window]\nLanguage=en\n\n[General]\nX=1\nLanguage=ja\n", alJapanese},
        LoadCase{"RegionalEnglish", "[General]\nLanguage=en-US\n", alTraditionalChinese},
        LoadCase{"WrongJapaneseCode", "[General]\nLanguage=jp\n", alTraditionalChinese},
        LoadCase{"SimplifiedChinese", "[General]\nLanguage=zh-CN\n", alTraditionalChinese},
        LoadCase{"TraditionalChinese", "[General]\nLanguage=zh-TW\n", alTraditionalChinese},
        LoadCase{"EmptyValue", "[General]\nLanguage=\n", alTraditionalChinese},
        LoadCase{"MissingKey", "[General]\nTheme=dark\n", alTraditionalChinese},
        LoadCase{"KeyInAnotherSection", "[Other]\nLanguage=en\n", alTraditionalChinese},
        LoadCase{"EmptyFile", "", alTraditionalChinese}),
    [](const auto& test) { return test.param.name; });

TEST_F(LanguageFile, NoFileMeansChineseAndCreatesNothing) {
    SetCurrentLanguage(alEnglish);
    std::string error = "stale";
    EXPECT_TRUE(LoadLanguageSetting(error));
    EXPECT_EQ(error, "");
    EXPECT_EQ(CurrentLanguage(), alTraditionalChinese);
    EXPECT_TRUE(FolderEntries(FHome.Path()).empty());
}

// Root reads any file whatever its mode, so "unreadable" is a folder standing where the file should
// be: open() succeeds and read() fails, which is the read error the server can meet as any user.
TEST_F(LanguageFile, UnreadableFileGivesFalseTheSystemTextAndChinese) {
    std::filesystem::create_directory(FilePath());
    SetCurrentLanguage(alJapanese);
    std::string error;
    EXPECT_FALSE(LoadLanguageSetting(error));
    EXPECT_EQ(CurrentLanguage(), alTraditionalChinese);
    EXPECT_NE(error.find("\"" + FilePath() + "\""), std::string::npos) << error;
    EXPECT_NE(error.find("Is a directory"), std::string::npos) << error;
}

TEST_F(LanguageFile, SavingJapaneseWithoutAFileCreatesIt) {
    SetCurrentLanguage(alJapanese);
    std::string error = "stale";
    EXPECT_TRUE(SaveLanguageSetting(error));
    EXPECT_EQ(error, "");
    EXPECT_EQ(ReadAll(FilePath()), "[General]\nLanguage=ja\n\n");
    SetCurrentLanguage(alEnglish);
    EXPECT_TRUE(LoadLanguageSetting(error));
    EXPECT_EQ(CurrentLanguage(), alJapanese);
}

TEST_F(LanguageFile, SavingKeepsEveryOtherSectionAndKey) {
    const std::string before = "; written by hand\n[Window]\nLeft = 10\n# note\n\n"
                               "[general]\nTheme=dark\nLANGUAGE=en\nSize=2\n\n[Tail]\nK==v#\n\n";
    WriteAll(FilePath(), before);
    for (const TAppLanguage language : {alJapanese, alTraditionalChinese, alEnglish}) {
        SetCurrentLanguage(language);
        std::string error;
        ASSERT_TRUE(SaveLanguageSetting(error)) << error;
        std::string expected = before;
        expected.replace(expected.find("LANGUAGE=en"), 11, "LANGUAGE=" + LanguageCode(language));
        EXPECT_EQ(ReadAll(FilePath()), expected);
    }
    EXPECT_EQ(FolderEntries(FHome.Path()), std::vector<std::string>{kFileName});
}

TEST_F(LanguageFile, SaveIntoAHomeBelowAFileFailsWithTheSystemText) {
    WriteAll(FHome.File("plain"), "x");
    SetHome(FHome.File("plain/home"));
    SetCurrentLanguage(alEnglish);
    std::string error;
    EXPECT_FALSE(SaveLanguageSetting(error));
    EXPECT_NE(error.find(FHome.File("plain/home/") + kFileName), std::string::npos) << error;
    EXPECT_NE(error.find("Not a directory"), std::string::npos) << error;
    EXPECT_EQ(CurrentLanguage(), alEnglish) << "the switch stays in effect";
}

TEST_F(LanguageFile, SaveIntoAnUnwritableHomeFailsAndKeepsTheOldFile) {
    WriteAll(FilePath(), "[General]\nLanguage=en\n");
    TUnwritableFolder readOnly(FHome.Path());
    if (!readOnly.Engaged())
        GTEST_SKIP() << "cannot make a folder unwritable here (root without the immutable attribute)";
    SetCurrentLanguage(alJapanese);
    std::string error;
    EXPECT_FALSE(SaveLanguageSetting(error)) << readOnly.How();
    EXPECT_NE(error.find("\"" + FilePath() + "\""), std::string::npos) << error;
    EXPECT_TRUE(error.find("Permission denied") != std::string::npos ||
                error.find("Operation not permitted") != std::string::npos)
        << error;
    readOnly.Release();
    EXPECT_EQ(ReadAll(FilePath()), "[General]\nLanguage=en\n");
    EXPECT_EQ(CurrentLanguage(), alJapanese);
}

// A language file that is not the user's own is not read (the language stays the default) and not
// written over or through when the language changes; the reason names the file, in the user's
// language as far as it is known (here the default, then English).
class LanguageFileTrust : public LanguageFile,
                          public ::testing::WithParamInterface<qv::testing::TPlantedCase> {
protected:
    void SetUp() override {
        LanguageFile::SetUp();
        if (GetParam().NeedsRoot && !qv::testing::OtherUser())
            GTEST_SKIP() << "only root can make a file of another user here";
        qv::testing::Plant(GetParam(), FilePath(), FElsewhere.Path(), "[General]\nLanguage=en\n");
    }
    TTempFolder FElsewhere;
};

TEST_P(LanguageFileTrust, ReadAndWrittenOnlyWhenTheUsersOwn) {
    const std::vector<std::string> homeBefore = FolderEntries(FHome.Path());
    const std::vector<std::string> elsewhereBefore = FolderEntries(FElsewhere.Path());
    bool loaded = false;
    std::string loadError;
    ASSERT_TRUE(qv::testing::FinishesInTime(FilePath(), [&] { loaded = LoadLanguageSetting(loadError); }))
        << "the load blocked";
    bool saved = false;
    std::string saveError;
    SetCurrentLanguage(alJapanese);
    ASSERT_TRUE(qv::testing::FinishesInTime(FilePath(), [&] { saved = SaveLanguageSetting(saveError); }))
        << "the save blocked";

    if (!GetParam().Refused) {
        EXPECT_TRUE(loaded) << loadError;
        EXPECT_TRUE(saved) << saveError;
        struct stat st {};
        ASSERT_EQ(::lstat(FilePath().c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link was replaced by a file";
        EXPECT_EQ(ReadAll(FilePath()), "[General]\nLanguage=ja\n\n");
        return;
    }
    EXPECT_FALSE(loaded);
    EXPECT_FALSE(saved);
    EXPECT_EQ(FolderEntries(FHome.Path()), homeBefore) << "something was written beside or over it";
    EXPECT_EQ(FolderEntries(FElsewhere.Path()), elsewhereBefore);
    const std::map<TFileDistrust, TLocalizedText> reasons = {
        {TFileDistrust::fdNotRegular, ltDistrustNotRegular},
        {TFileDistrust::fdForeignOwner, ltDistrustForeignOwner},
        {TFileDistrust::fdWritableByOthers, ltDistrustWritableByOthers},
        {TFileDistrust::fdTooLarge, ltDistrustTooLarge},
        {TFileDistrust::fdForeignLink, ltDistrustForeignLink},
    };
    const TLocalizedText reason = reasons.at(*GetParam().Refused);
    // The load ran in the default language; the save after the switch to Japanese.
    EXPECT_EQ(loadError, FormatText(LocalizedTextIn(ltSettingsFileRefused, alTraditionalChinese),
                                    {FilePath(), LocalizedTextIn(reason, alTraditionalChinese)}));
    EXPECT_EQ(saveError, FormatText(LocalizedTextIn(ltSettingsFileRefused, alJapanese),
                                    {FilePath(), LocalizedTextIn(reason, alJapanese)}));
}

INSTANTIATE_TEST_SUITE_P(Planted, LanguageFileTrust, ::testing::ValuesIn(qv::testing::kPlantedCases),
                         [](const auto& planted) { return std::string(planted.param.Name); });

} // namespace
} // namespace qv
