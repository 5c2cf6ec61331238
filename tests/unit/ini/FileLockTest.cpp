#include "uFileLock.h"

#include "TempFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace qv {
namespace {

using qv::testing::FolderEntries;
using qv::testing::PermissionBits;
using qv::testing::TTempFolder;

TEST(FileLock, OneHolderAtATimeAndTheFileGoesWithIt) {
    TTempFolder folder;
    const std::string path = folder.File("x.lock");
    {
        TFileLock first(path);
        ASSERT_EQ(first.State(), flHeld);
        EXPECT_EQ(PermissionBits(path), 0600u);
        // Another open of the file, even in this process, is another holder.
        TFileLock second(path);
        EXPECT_EQ(second.State(), flHeldElsewhere);
        EXPECT_FALSE(second.Held());
        EXPECT_EQ(second.ErrorNumber(), 0);
    }
    // Let go: nothing is left in the folder, and the next one takes it.
    EXPECT_TRUE(FolderEntries(folder.Path()).empty());
    TFileLock next(path);
    EXPECT_EQ(next.State(), flHeld);
}

// A pipe byte from the child once it holds the lock; then it waits to be killed.
pid_t ChildHolding(const std::string& path) {
    int ready[2];
    if (::pipe(ready) != 0)
        return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(ready[0]);
        TFileLock lock(path);
        const char state = lock.Held() ? 'h' : 'n';
        if (::write(ready[1], &state, 1) != 1)
            ::_exit(2);
        for (;;)
            ::pause();
    }
    ::close(ready[1]);
    char state = 0;
    const bool told = ::read(ready[0], &state, 1) == 1;
    ::close(ready[0]);
    return told && state == 'h' ? pid : -1;
}

TEST(FileLock, AProcessThatDiesLeavesTheFileButNotTheLock) {
    TTempFolder folder;
    const std::string path = folder.File("x.lock");
    const pid_t child = ChildHolding(path);
    ASSERT_GT(child, 0) << "the child did not take the lock";
    EXPECT_EQ(TFileLock(path).State(), flHeldElsewhere);

    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A crash removes nothing: the file stays, and the kernel has dropped the lock on it.
    EXPECT_EQ(FolderEntries(folder.Path()), std::vector<std::string>{"x.lock"});
    TFileLock after(path);
    EXPECT_EQ(after.State(), flHeld);
}

// Holders remove the file as they let go, so a taker may lock a file that is already gone while
// the next taker creates and locks a new one. Several processes take and release the lock as fast
// as they can and count, in shared memory, how many hold it at once: never more than one.
TEST(FileLock, RacingProcessesNeverHoldItTogether) {
    TTempFolder folder;
    const std::string path = folder.File("race.lock");
    struct TShared {
        std::atomic<int> holders;
        std::atomic<int> overlaps;
        std::atomic<int> taken;
        std::atomic<int> refused;
    };
    void* memory =
        ::mmap(nullptr, sizeof(TShared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(memory, MAP_FAILED);
    auto* shared = new (memory) TShared{};

    constexpr int kProcesses = 4;
    constexpr int kRounds = 3000;
    std::vector<pid_t> children;
    for (int i = 0; i < kProcesses; ++i) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            for (int round = 0; round < kRounds; ++round) {
                TFileLock lock(path);
                if (lock.State() == flFailed)
                    ::_exit(3);
                if (!lock.Held()) {
                    shared->refused.fetch_add(1);
                    continue;
                }
                shared->taken.fetch_add(1);
                if (shared->holders.fetch_add(1) != 0)
                    shared->overlaps.fetch_add(1);
                // Held for a moment, as a real holder holds it, so that a second holder would meet it.
                for (int turn = 0; turn < 3; ++turn)
                    ::sched_yield();
                shared->holders.fetch_sub(1);
            }
            ::_exit(0);
        }
        children.push_back(pid);
    }
    for (const pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a lock failed in process " << pid;
    }
    EXPECT_EQ(shared->overlaps.load(), 0)
        << "of " << shared->taken.load() << " times taken, " << shared->refused.load() << " refused";
    // How often the lock was taken rather than refused depends on the machine's load (a holder that
    // is descheduled sees every round of the others refused), so only that it was taken is asked.
    EXPECT_GT(shared->taken.load(), 0) << "no process ever got the lock";
    ::munmap(memory, sizeof(TShared));
}

TEST(FileLock, WhatCannotBeLockedSaysWhy) {
    TTempFolder folder;
    struct TCase {
        const char* name;
        std::string path;
        int errorNumber;
    };
    std::filesystem::create_symlink(folder.File("elsewhere"), folder.File("planted.lock"));
    const TCase cases[] = {
        {"a folder that does not exist", folder.File("missing/x.lock"), ENOENT},
        // A link at the path is refused rather than followed to create a file where it points.
        {"a symbolic link", folder.File("planted.lock"), ELOOP},
        {"a folder at the path", folder.Path(), EISDIR},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TFileLock lock(c.path);
        EXPECT_EQ(lock.State(), flFailed);
        EXPECT_EQ(lock.ErrorNumber(), c.errorNumber);
    }
    EXPECT_FALSE(std::filesystem::exists(folder.File("elsewhere")));
}

// The server starts other programs (a browser for the download page); one that outlives it must
// not keep its lock.
TEST(FileLock, AProgramStartedByTheHolderDoesNotInheritIt) {
    TTempFolder folder;
    const std::string path = folder.File("x.lock");
    TFileLock lock(path);
    ASSERT_TRUE(lock.Held());
    pid_t child = -1;
    char sleepPath[] = "/bin/sleep";
    char seconds[] = "60";
    char* argv[] = {sleepPath, seconds, nullptr};
    ASSERT_EQ(::posix_spawn(&child, sleepPath, nullptr, nullptr, argv, environ), 0);
    // The exec has happened once the child runs sleep; its descriptors are final from then on.
    const std::string exe = "/proc/" + std::to_string(child) + "/exe";
    std::error_code error;
    const auto execed = [&] { return std::filesystem::read_symlink(exe, error).filename() == "sleep"; };
    for (int look = 0; look < 5000 && !execed(); ++look) {
        ::usleep(1000); // a bounded look at the child, at most 5 s
    }
    std::vector<std::string> open;
    for (const auto& entry :
         std::filesystem::directory_iterator("/proc/" + std::to_string(child) + "/fd", error))
        open.push_back(std::filesystem::read_symlink(entry.path(), error).string());
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    EXPECT_FALSE(open.empty()) << "the child's descriptors could not be read";
    for (const std::string& target : open)
        EXPECT_NE(target, path);
}

} // namespace
} // namespace qv
