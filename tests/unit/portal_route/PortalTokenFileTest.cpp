#include "uPortalTokenFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>

#include "TempFolder.h"
#include "uMacUninstallPaths.h"

namespace qv {
namespace {

using qv::testing::PermissionBits;
using qv::testing::ReadAll;
using qv::testing::TTempFolder;
using qv::testing::TUmask;
using qv::testing::WriteAll;

TEST(PortalTokenFile, KeepsTheTokenForTheNextStartInAFileOnlyTheUserCanRead) {
    TTempFolder folder;
    const std::string path = folder.File(".quorvane_server_portal.ini");
    // A permissive umask must not leave the grant readable by others.
    TUmask permissive(0);
    {
        TPortalTokenFile store(path);
        EXPECT_EQ(store.LoadRestoreToken(), "");
        EXPECT_EQ(store.LastError(), "");
        store.SaveRestoreToken("8f1c-restore=token/1");
        EXPECT_EQ(store.LastError(), "");
    }
    EXPECT_EQ(PermissionBits(path), 0600u);
    TPortalTokenFile nextStart(path);
    EXPECT_EQ(nextStart.LoadRestoreToken(), "8f1c-restore=token/1");

    // The portal hands out a new token with each grant: the new one replaces the old.
    nextStart.SaveRestoreToken("second");
    EXPECT_EQ(TPortalTokenFile(path).LoadRestoreToken(), "second");

    // Forgotten (the portal refused it): nothing is left on disk.
    nextStart.SaveRestoreToken("");
    EXPECT_EQ(nextStart.LastError(), "");
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(TPortalTokenFile(path).LoadRestoreToken(), "");
}

// The uninstaller shares no code with the server: "Remove Everything" must name the file the server
// writes.
TEST(PortalTokenFile, IsInTheHomeFolderWhereTheUninstallerLooks) {
    const char* home = std::getenv("HOME");
    const std::optional<std::string> old = home ? std::optional<std::string>(home) : std::nullopt;
    ::setenv("HOME", "/home/ann", 1);
    EXPECT_EQ(PortalTokenFilePath(), "/home/ann/" + std::string(kPortalTokenFile));
    if (old) {
        ::setenv("HOME", old->c_str(), 1);
    } else {
        ::unsetenv("HOME");
    }
}

TEST(PortalTokenFile, ARewrittenFileIsMadePrivateWhateverItsModeWas) {
    TTempFolder folder;
    const std::string path = folder.File("portal.ini");
    WriteAll(path, "[RemoteDesktop]\nRestoreToken=old\n");
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
    TPortalTokenFile store(path);
    EXPECT_EQ(store.LoadRestoreToken(), "old");
    store.SaveRestoreToken("new");
    EXPECT_EQ(PermissionBits(path), 0600u);
    EXPECT_EQ(store.LoadRestoreToken(), "new");
}

// Files that another user could have put there or changed: no token is read from them, and they
// are neither replaced nor removed.
struct TRefusedCase {
    const char* name;
    std::function<void(const std::string& path)> make;
};
void PrintTo(const TRefusedCase& c, std::ostream* os) {
    *os << c.name;
}

class PortalTokenFileRefused : public ::testing::TestWithParam<TRefusedCase> {};

TEST_P(PortalTokenFileRefused, IsNeitherReadNorReplaced) {
    TTempFolder folder;
    const std::string path = folder.File("portal.ini");
    GetParam().make(path);
    const std::string before = std::filesystem::is_regular_file(path) ? ReadAll(path) : std::string();
    const unsigned modeBefore = PermissionBits(path);

    TPortalTokenFile store(path);
    EXPECT_EQ(store.LoadRestoreToken(), "");
    EXPECT_NE(store.LastError().find(path), std::string::npos) << store.LastError();

    for (const std::string& token : {std::string("planted-over"), std::string()}) {
        store.SaveRestoreToken(token);
        EXPECT_NE(store.LastError(), "") << "saving \"" << token << "\"";
        ASSERT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(path)));
        EXPECT_EQ(PermissionBits(path), modeBefore);
        if (std::filesystem::is_regular_file(path)) {
            EXPECT_EQ(ReadAll(path), before);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PortalTokenFileRefused,
    ::testing::Values(TRefusedCase{"writable by the group",
                                   [](const std::string& path) {
                                       WriteAll(path, "[RemoteDesktop]\nRestoreToken=planted\n");
                                       ASSERT_EQ(::chmod(path.c_str(), 0620), 0);
                                   }},
                      TRefusedCase{"writable by others",
                                   [](const std::string& path) {
                                       WriteAll(path, "[RemoteDesktop]\nRestoreToken=planted\n");
                                       ASSERT_EQ(::chmod(path.c_str(), 0602), 0);
                                   }},
                      TRefusedCase{
                          "a FIFO, which would block a plain read",
                          [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }},
                      TRefusedCase{"a folder", [](const std::string& path) {
                                       ASSERT_TRUE(std::filesystem::create_directory(path));
                                   }}));

} // namespace
} // namespace qv
