#include <gtest/gtest.h>

#include "TempFolder.h"
#include "uDurableFile.h"
#include "uHistoryFile.h"
#include "uLanguageSettings.h"
#include "uMacUninstallPaths.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace qv {
namespace {

using qv::testing::PermissionBits;
using qv::testing::ReadAll;
using qv::testing::TTempFolder;
using qv::testing::TUmask;
using qv::testing::WriteAll;

// UTC, so that the records' times read the same on every machine.
class HistoryFile : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* zone = std::getenv("TZ")) {
            FOldZone = zone;
        }
        ::setenv("TZ", "UTC0", 1);
        ::tzset();
    }
    void TearDown() override {
        if (FOldZone) {
            ::setenv("TZ", FOldZone->c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
    }
    static THistoryEntry Entry(std::string text, TScanOutcome outcome) {
        THistoryEntry entry;
        entry.Time = std::chrono::system_clock::from_time_t(1798841148);
        entry.Phone = "Desk phone";
        entry.Text = TSecretText(std::move(text));
        entry.Action = "ENTER";
        entry.Outcome = outcome;
        return entry;
    }

    TTempFolder FFolder;
    std::optional<std::string> FOldZone;
};

TEST_F(HistoryFile, StartsWithMarkAndHeaderAndAppendsOneRecordPerScan) {
    const std::string path = FFolder.File(".quorvane_server_history.csv");
    AppendHistoryFile(path, Entry("4006381333931", TScanOutcome::soPasted));
    AppendHistoryFile(path, Entry("two\nlines", TScanOutcome::soRepeatIgnored));
    EXPECT_EQ(ReadAll(path), "\xEF\xBB\xBF"
                             "Time,Phone,Text,Action,Outcome,Application\r\n"
                             "2027-01-01T22:05:48+00:00,Desk phone,4006381333931,ENTER,pasted,\r\n"
                             "2027-01-01T22:05:48+00:00,Desk phone,\"two\nlines\",ENTER,repeat ignored,\r\n");
}

TEST_F(HistoryFile, IsTheUsersAloneWhateverTheUmaskOrTheModeBefore) {
    for (const mode_t mask : {mode_t{0}, mode_t{022}, mode_t{0277}}) {
        const TUmask umask(mask);
        const std::string path = FFolder.File("new-" + std::to_string(mask) + ".csv");
        AppendHistoryFile(path, Entry("x", TScanOutcome::soPasted));
        EXPECT_EQ(PermissionBits(path), 0600U) << "umask " << mask;
    }
    // A file someone opened up (or made before) is closed again by the next record, which follows
    // what it holds: a file that has content gets no second header.
    const std::string path = FFolder.File("old.csv");
    WriteAll(path, "\xEF\xBB\xBF"
                   "Time,Phone,Text,Action,Outcome,Application\r\n");
    ::chmod(path.c_str(), 0644);
    AppendHistoryFile(path, Entry("y", TScanOutcome::soFailed));
    EXPECT_EQ(PermissionBits(path), 0600U);
    EXPECT_EQ(ReadAll(path), "\xEF\xBB\xBF"
                             "Time,Phone,Text,Action,Outcome,Application\r\n"
                             "2027-01-01T22:05:48+00:00,Desk phone,y,ENTER,failed,\r\n");
}

TEST_F(HistoryFile, ReportsAFolderThatCannotHoldIt) {
    const std::string path = FFolder.File("missing folder/history.csv");
    try {
        AppendHistoryFile(path, Entry("x", TScanOutcome::soPasted));
        FAIL() << "no error";
    } catch (const EFileError& e) {
        EXPECT_EQ(e.Path(), path);
        EXPECT_NE(std::string(e.what()).find("history.csv"), std::string::npos) << e.what();
    }
}

// The uninstaller shares no code with the server: the names it removes must be the files the
// server writes.
TEST(HistoryFilePath, IsInTheHomeFolderWhereTheUninstallerLooks) {
    const char* home = std::getenv("HOME");
    const std::optional<std::string> old = home ? std::optional<std::string>(home) : std::nullopt;
    ::setenv("HOME", "/home/ann", 1);
    EXPECT_EQ(HistoryFilePath(), "/home/ann/.quorvane_server_history.csv");
    EXPECT_EQ(HistoryFilePath(), "/home/ann/" + std::string(kScanHistoryFile));
    EXPECT_EQ(LanguageSettingsPath(), "/home/ann/" + std::string(kLanguageSettingsFile));
    EXPECT_NE(std::find(kMacRemovedSettingsFiles.begin(), kMacRemovedSettingsFiles.end(), kScanHistoryFile),
              kMacRemovedSettingsFiles.end());
    if (old) {
        ::setenv("HOME", old->c_str(), 1);
    } else {
        ::unsetenv("HOME");
    }
}

} // namespace
} // namespace qv
