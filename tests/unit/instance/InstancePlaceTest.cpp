/*
 * Checks where the lock and the socket of a server go, given a home folder and a runtime folder.
 * The fixture makes both inside a fresh temporary folder. One test covers a usable runtime folder,
 * where the file name is tied to the home folder; the other covers runtime folders that are turned
 * down, where both files get fixed names in the home folder.
 */
#include "uInstancePlace.h"

#include "TempFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace qv {
namespace {

using qv::testing::TTempFolder;

class InstancePlace : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directory(Home());
        // The umask decides the mode of a newly created folder, so the chmod that follows sets
        // exactly 0700.
        std::filesystem::create_directory(FFolder.File("runtime"));
        ::chmod(Runtime().c_str(), 0700);
    }
    std::string Home() const { return FFolder.File("home"); }
    std::string Runtime() const { return FFolder.File("runtime"); }

    TTempFolder FFolder;
};

TEST_F(InstancePlace, InAUsableRuntimeFolderEachHomeFolderHasItsOwnPlace) {
    const TInstancePlace place = InstancePlaceFor(Home(), Runtime());
    EXPECT_EQ(place.LockPath.rfind(Runtime() + "/quorvane-server-", 0), 0u) << place.LockPath;
    EXPECT_TRUE(place.LockPath.ends_with(".lock")) << place.LockPath;
    // 5 is the length of ".lock": both paths are the same up to the suffix.
    EXPECT_EQ(place.SocketPath, place.LockPath.substr(0, place.LockPath.size() - 5) + ".sock");

    // Other spellings of the same folder: one server.
    std::filesystem::create_directory_symlink(Home(), FFolder.File("link to home"));
    for (const std::string& spelling :
         {Home() + "/", FFolder.File("runtime/../home"), FFolder.File("link to home")}) {
        SCOPED_TRACE(spelling);
        EXPECT_EQ(InstancePlaceFor(spelling, Runtime()).LockPath, place.LockPath);
    }
    // Another home folder of the same user: a server of its own.
    std::filesystem::create_directory(FFolder.File("other home"));
    EXPECT_NE(InstancePlaceFor(FFolder.File("other home"), Runtime()).LockPath, place.LockPath);
    EXPECT_EQ(InstancePlaceFor(Home(), Runtime() + "/").LockPath, place.LockPath);
}

TEST_F(InstancePlace, WithoutAUsableRuntimeFolderThePlaceIsTheHomeFolder) {
    std::filesystem::create_directory(FFolder.File("open"));
    ::chmod(FFolder.File("open").c_str(), 0755);
    qv::testing::WriteAll(FFolder.File("file"), "");
    std::filesystem::create_directory(FFolder.File("foreign"));
    ::chmod(FFolder.File("foreign").c_str(), 0700);
    // Giving a folder to another user normally takes root. Where chown fails, the case is left out
    // below instead of failing the test.
    const bool foreignOwned = ::chown(FFolder.File("foreign").c_str(), ::geteuid() + 1, ::getegid()) == 0;
    struct TCase {
        const char* name;
        std::string runtime;
    };
    std::vector<TCase> cases = {
        {"unset", ""},
        {"relative", "runtime"},
        {"missing", FFolder.File("missing")},
        {"not a folder", FFolder.File("file")},
        {"open to others", FFolder.File("open")},
    };
    if (foreignOwned) {
        cases.push_back({"owned by someone else", FFolder.File("foreign")});
    }
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(IsUsableRuntimeDirectory(c.runtime));
        const TInstancePlace place = InstancePlaceFor(Home(), c.runtime);
        EXPECT_EQ(place.LockPath, Home() + "/.quorvane_server.lock");
        EXPECT_EQ(place.SocketPath, Home() + "/.quorvane_server.sock");
    }
    // A trailing slash must not end up doubled in the path.
    EXPECT_EQ(InstancePlaceFor(Home() + "/", "").LockPath, Home() + "/.quorvane_server.lock");
    // The counterpart to the refusals above: an own folder with mode 0700 is accepted.
    EXPECT_TRUE(IsUsableRuntimeDirectory(Runtime()));
}

} // namespace
} // namespace qv
