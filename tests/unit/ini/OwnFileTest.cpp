// Reading a settings file only when it is the user's own, with the files made for real: which
// plantings are refused with which reason, that the refusal never blocks or reads without bound,
// and that the check a writer makes refuses the same files.
#include "uDurableFile.h"

#include "ForeignFiles.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <string>

namespace qv {
namespace {

using qv::testing::FinishesInTime;
using qv::testing::kPlantedCases;
using qv::testing::OtherUser;
using qv::testing::Plant;
using qv::testing::TPlantedCase;
using qv::testing::TTempFolder;

const std::string kContents = "[General]\nLanguage=en\n";

class OwnFile : public ::testing::TestWithParam<TPlantedCase> {
protected:
    void SetUp() override {
        if (GetParam().NeedsRoot && !OtherUser())
            GTEST_SKIP() << "only root can make a file of another user here";
        Plant(GetParam(), Path(), FElsewhere.Path(), kContents);
    }
    std::string Path() const { return FHome.File("settings.ini"); }

    TTempFolder FHome;
    TTempFolder FElsewhere;
};

// What a step did: read the contents, found nothing, or refused with a reason.
struct TOutcome {
    bool Read = false;
    std::string Contents;
    std::optional<TFileDistrust> Refused;
    std::string Message;
};

TEST_P(OwnFile, ReadOnlyWhenTheUsersOwn) {
    TOutcome outcome;
    ASSERT_TRUE(FinishesInTime(Path(), [&] {
        try {
            outcome.Read = ReadOwnFileIfExists(Path(), outcome.Contents);
        } catch (const EUntrustedFileError& e) {
            outcome.Refused = e.Distrust();
            outcome.Message = e.what();
        }
    })) << "the read blocked";
    EXPECT_EQ(outcome.Refused, GetParam().Refused) << outcome.Message;
    if (GetParam().Refused) {
        EXPECT_FALSE(outcome.Read);
        EXPECT_TRUE(outcome.Contents.empty()) << "nothing of a refused file is handed out";
        EXPECT_NE(outcome.Message.find(Path()), std::string::npos) << outcome.Message;
        EXPECT_NE(outcome.Message.find(DistrustText(*GetParam().Refused)), std::string::npos)
            << outcome.Message;
    } else {
        EXPECT_TRUE(outcome.Read);
        EXPECT_EQ(outcome.Contents, kContents);
    }
}

TEST_P(OwnFile, TheWritersCheckRefusesTheSameFiles) {
    std::optional<TFileDistrust> refused;
    ASSERT_TRUE(FinishesInTime(Path(), [&] {
        try {
            RequireOwnFileOrNone(Path());
        } catch (const EUntrustedFileError& e) {
            refused = e.Distrust();
        }
    })) << "the check blocked";
    EXPECT_EQ(refused, GetParam().Refused);
}

INSTANTIATE_TEST_SUITE_P(Planted, OwnFile, ::testing::ValuesIn(kPlantedCases),
                         [](const auto& planted) { return std::string(planted.param.Name); });

TEST(OwnFileRead, NothingAtThePathOrALinkToNothingIsNoFile) {
    TTempFolder home;
    const std::string missing = home.File("missing.ini");
    const std::string dangling = home.File("dangling.ini");
    ASSERT_EQ(::symlink(missing.c_str(), dangling.c_str()), 0);
    for (const std::string& path : {missing, dangling}) {
        std::string contents = "stale";
        EXPECT_FALSE(ReadOwnFileIfExists(path, contents)) << path;
        EXPECT_TRUE(contents.empty());
        EXPECT_NO_THROW(RequireOwnFileOrNone(path)) << path;
    }
}

TEST(OwnFileRead, AFileOfExactlyTheCapIsRead) {
    TTempFolder home;
    const std::string path = home.File("settings.ini");
    qv::testing::WriteAll(path, std::string(kMaxOwnFileSize, ';'));
    ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
    std::string contents;
    ASSERT_TRUE(ReadOwnFileIfExists(path, contents));
    EXPECT_EQ(contents.size(), kMaxOwnFileSize);
}

TEST(OwnFileRead, AFolderAtThePathKeepsTheSystemsReason) {
    TTempFolder home;
    std::string contents;
    try {
        ReadOwnFileIfExists(home.Path(), contents);
        FAIL() << "a folder was read";
    } catch (const EUntrustedFileError& e) {
        FAIL() << e.what();
    } catch (const EFileError& e) {
        EXPECT_EQ(e.ErrorNumber(), EISDIR) << e.what();
    }
}

} // namespace
} // namespace qv
