#include "uDurableFile.h"

#include "TempFolder.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>

namespace qv {
namespace {

using qv::testing::FolderEntries;
using qv::testing::PermissionBits;
using qv::testing::ReadAll;
using qv::testing::TTempFolder;
using qv::testing::TUmask;
using qv::testing::WriteAll;

struct ModeCase {
    const char* name;
    mode_t umask;
    std::optional<mode_t> existingMode; // file present before the write, with these bits
    std::optional<mode_t> exactMode;
    mode_t expected;
    friend void PrintTo(const ModeCase& c, std::ostream* os) { *os << c.name; }
};

class DurableWriteMode : public ::testing::TestWithParam<ModeCase> {};

TEST_P(DurableWriteMode, PermissionBitsAfterTheWrite) {
    const ModeCase& c = GetParam();
    TTempFolder folder;
    const std::string path = folder.File("settings.ini");
    if (c.existingMode) {
        WriteAll(path, "old");
        ASSERT_EQ(::chmod(path.c_str(), *c.existingMode), 0);
    }
    TUmask mask(c.umask);
    WriteFileDurably(path, "new contents\n", c.exactMode);
    EXPECT_EQ(ReadAll(path), "new contents\n");
    EXPECT_EQ(PermissionBits(path), c.expected);
    EXPECT_EQ(FolderEntries(folder.Path()), std::vector<std::string>{"settings.ini"});
}

INSTANTIATE_TEST_SUITE_P(
    Table, DurableWriteMode,
    ::testing::Values(ModeCase{"SecretWithUmaskZero", 0, std::nullopt, 0600, 0600},
                      ModeCase{"SecretWithStrictUmask", 0277, std::nullopt, 0600, 0600},
                      ModeCase{"SecretReplacingAWorldReadableFile", 0, 0644, 0600, 0600},
                      ModeCase{"PlainNewFileFollowsUmask", 022, std::nullopt, std::nullopt, 0644},
                      ModeCase{"PlainNewFileUmaskZero", 0, std::nullopt, std::nullopt, 0666},
                      ModeCase{"PlainRewriteKeepsItsBits", 022, 0640, std::nullopt, 0640},
                      ModeCase{"PlainRewriteKeepsBitsBeyondUmask", 077, 0664, std::nullopt, 0664}),
    [](const auto& test) { return test.param.name; });

TEST(DurableWrite, ReplacesContentsOfAnyLength) {
    TTempFolder folder;
    const std::string path = folder.File("f");
    const std::string big(300000, 'x');
    for (const std::string& contents : {std::string("first"), big, std::string(), std::string("last\n")}) {
        WriteFileDurably(path, contents, 0600);
        std::string back;
        ASSERT_TRUE(ReadFileIfExists(path, back));
        EXPECT_EQ(back, contents);
    }
    EXPECT_EQ(FolderEntries(folder.Path()), std::vector<std::string>{"f"});
}

TEST(DurableWrite, FollowsASymbolicLinkAndKeepsIt) {
    TTempFolder folder;
    std::filesystem::create_directory(folder.File("real"));
    const std::string target = folder.File("real/settings.ini");
    WriteAll(target, "old");
    const std::string link = folder.File("link.ini");
    std::filesystem::create_symlink("real/settings.ini", link);
    WriteFileDurably(link, "new", std::nullopt);
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(ReadAll(target), "new");
    EXPECT_EQ(FolderEntries(folder.File("real")), std::vector<std::string>{"settings.ini"});
}

TEST(DurableRead, MissingFileIsNotAnError) {
    TTempFolder folder;
    std::string contents = "stale";
    EXPECT_FALSE(ReadFileIfExists(folder.File("absent.ini"), contents));
    EXPECT_EQ(contents, "");
}

TEST(DurableRead, ContentsComeBackExactly) {
    TTempFolder folder;
    const std::string bytes("\xEF\xBB\xBF[A]\r\nK=\0v\n", 14);
    WriteAll(folder.File("f"), bytes);
    std::string contents;
    ASSERT_TRUE(ReadFileIfExists(folder.File("f"), contents));
    EXPECT_EQ(contents, bytes);
}

// Every failure names the file and carries the system's reason; a failed write leaves the old
// file as it was and no temporary file behind.
struct FailureCase {
    const char* name;
    const char* reason; // strerror text expected in the message
    // Prepares the folder and returns the path to use.
    std::string (*prepare)(const TTempFolder&);
    bool isWrite;
    friend void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }
};

class DurableFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(DurableFailure, RaisesWithFileAndReason) {
    const FailureCase& c = GetParam();
    TTempFolder folder;
    const std::string path = c.prepare(folder);
    const auto before = FolderEntries(folder.Path());
    try {
        if (c.isWrite) {
            WriteFileDurably(path, "contents", 0600);
        } else {
            std::string contents;
            ReadFileIfExists(path, contents);
        }
        FAIL() << "no exception";
    } catch (const EFileError& e) {
        EXPECT_NE(std::string(e.what()).find("\"" + path + "\""), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
        EXPECT_EQ(e.Path(), path);
    }
    EXPECT_EQ(FolderEntries(folder.Path()), before);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DurableFailure,
    ::testing::Values(FailureCase{"ReadADirectory", "Is a directory",
                                  [](const TTempFolder& f) {
                                      std::filesystem::create_directory(f.File("d.ini"));
                                      return f.File("d.ini");
                                  },
                                  false},
                      FailureCase{"ReadBelowAFile", "Not a directory",
                                  [](const TTempFolder& f) {
                                      WriteAll(f.File("home"), "a file, not a folder");
                                      return f.File("home/x.ini");
                                  },
                                  false},
                      FailureCase{"WriteBelowAFile", "Not a directory",
                                  [](const TTempFolder& f) {
                                      WriteAll(f.File("home"), "a file, not a folder");
                                      return f.File("home/x.ini");
                                  },
                                  true},
                      FailureCase{"WriteIntoMissingFolder", "No such file or directory",
                                  [](const TTempFolder& f) { return f.File("gone/x.ini"); }, true},
                      FailureCase{"WriteOverADirectory", "Is a directory",
                                  [](const TTempFolder& f) {
                                      std::filesystem::create_directory(f.File("d.ini"));
                                      return f.File("d.ini");
                                  },
                                  true}),
    [](const auto& test) { return test.param.name; });

// The disk filling up halfway: RLIMIT_FSIZE makes write() fail with EFBIG after a few bytes, which
// works for root too (root passes permission checks, not resource limits).
TEST(DurableWrite, FailureHalfwayLeavesTheOldFileAndNoTemporary) {
    TTempFolder folder;
    const std::string path = folder.File("security.ini");
    WriteAll(path, "old contents that must survive");
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit small = old;
    small.rlim_cur = 8;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    std::string message;
    try {
        WriteFileDurably(path, std::string(4096, 'n'), 0600);
    } catch (const EFileError& e) {
        message = e.what();
    }
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_NE(message.find("\"" + path + "\""), std::string::npos) << message;
    EXPECT_NE(message.find("File too large"), std::string::npos) << message;
    EXPECT_EQ(ReadAll(path), "old contents that must survive");
    EXPECT_EQ(FolderEntries(folder.Path()), std::vector<std::string>{"security.ini"});
}

} // namespace
} // namespace qv
