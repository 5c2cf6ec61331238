// The Wayland session that the paste tests run in: the compositor comes up headless as an
// unprivileged user whose runtime folder only it can enter, a native Wayland client of that user
// connects, a compositor started again serves the same socket name, and stopping the session ends
// every process of it and leaves no file behind.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "uChildProcess.h"
#include "uWaylandSession.h"

namespace qv::test {
namespace {

using namespace std::chrono_literals;

constexpr auto kStartup = 60s;

// The real user id of a process, from /proc; -1 when it is gone.
long UserOf(pid_t pid) {
    std::istringstream status(ProcFile(pid, "status"));
    std::string word;
    while (status >> word) {
        if (word == "Uid:") {
            long uid = -1;
            status >> uid;
            return uid;
        }
    }
    return -1;
}

// The pid that an X display's lock file names (its server's: Xwayland's is sway's own, which opens
// the display for it), or -1 when there is no such file.
long LockHolder(const std::string& lockFile) {
    std::ifstream lock(lockFile);
    long pid = -1;
    lock >> pid;
    return pid;
}

// The numbers of the X displays whose lock file names one of `pids`.
std::vector<std::string> XDisplaysOf(const std::vector<pid_t>& pids) {
    std::vector<std::string> displays;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/tmp", ec)) {
        const std::string name = entry.path().filename();
        if (name.rfind(".X", 0) == 0 && name.size() > 7 && name.substr(name.size() - 5) == "-lock" &&
            std::find(pids.begin(), pids.end(), static_cast<pid_t>(LockHolder(entry.path()))) != pids.end()) {
            displays.push_back(name.substr(2, name.size() - 7));
        }
    }
    return displays;
}

class WaylandSessionTest : public testing::TestWithParam<TCompositor> {
protected:
    void SetUp() override {
        if (TWaylandSession::FindProgram(TWaylandSession::ProgramName(GetParam())).empty()) {
            GTEST_SKIP() << TWaylandSession::ProgramName(GetParam()) << " is not installed";
        }
    }

    // A Qt program on the session's Wayland socket; Qt ends at start when it cannot connect.
    void StartClient(TChildProcess& client) {
        std::string error;
        ASSERT_TRUE(FSession.StartClient(client, {QV_PASTE_TARGET, "--no-window"},
                                         {"QT_QPA_PLATFORM=wayland"}, error))
            << error;
        ASSERT_TRUE(client.ReadLineStartingWith("READY", kStartup))
            << "a Wayland client of the session did not start: "
            << DescribeWaitStatus(client.WaitForEnd(0ms));
    }

    TWaylandSession FSession;
};

TEST_P(WaylandSessionTest, RunsAsAnUnprivilegedUserAndLeavesNothingBehind) {
    std::string error;
    ASSERT_TRUE(FSession.Start(GetParam(), {}, error)) << error;
    const std::string folder = FSession.Folder();

    struct stat runtime {};
    ASSERT_EQ(::stat(FSession.RuntimeFolder().c_str(), &runtime), 0);
    EXPECT_EQ(runtime.st_mode & 07777, 0700U);
    EXPECT_EQ(runtime.st_uid, FSession.UserId());
    if (::geteuid() == 0) {
        EXPECT_NE(FSession.UserId(), 0U) << "the session runs as root";
    }

    TChildProcess client;
    ASSERT_NO_FATAL_FAILURE(StartClient(client));
    const std::vector<pid_t> processes = FSession.Processes();
    // The bus, the compositor and the client at least, every one of them the session's user.
    ASSERT_GE(processes.size(), 3U);
    for (const pid_t pid : processes) {
        EXPECT_EQ(UserOf(pid), static_cast<long>(FSession.UserId())) << "process " << pid;
    }

    // sway opens Xwayland's display at its start (Xwayland itself starts with its first client).
    const std::vector<std::string> displays = XDisplaysOf(processes);
    if (GetParam() == TCompositor::Sway) {
        EXPECT_FALSE(displays.empty()) << "no X display of the session found";
    }

    // The session's own display sockets, known by their inodes: another test's X server may take
    // a number the moment the session gives it up, and its socket is a new file.
    std::vector<ino_t> sockets;
    for (const std::string& display : displays) {
        struct stat socket {};
        sockets.push_back(::stat(("/tmp/.X11-unix/X" + display).c_str(), &socket) == 0 ? socket.st_ino : 0);
    }

    FSession.Stop();
    // Another test's X server may take the number at once: a lock file of another pid is its own.
    for (std::size_t i = 0; i < displays.size(); ++i) {
        const std::string& display = displays[i];
        const std::string lock = "/tmp/.X" + display + "-lock";
        const long holder = LockHolder(lock);
        EXPECT_EQ(std::find(processes.begin(), processes.end(), static_cast<pid_t>(holder)), processes.end())
            << lock << " was left behind";
        struct stat socket {};
        const bool same = sockets[i] != 0 && ::stat(("/tmp/.X11-unix/X" + display).c_str(), &socket) == 0 &&
                          socket.st_ino == sockets[i];
        EXPECT_FALSE(same) << "display " << display << ": its socket was left behind";
    }
    for (const pid_t pid : processes) {
        // The client is this test's own child: ended, but reaped only by its Stop below.
        EXPECT_TRUE(pid == client.Pid() || ::kill(pid, 0) != 0)
            << "process " << pid << " outlived the session";
    }
    EXPECT_FALSE(client.ReadLine(5s)) << "the client still runs";
    client.Stop();
    EXPECT_FALSE(std::filesystem::exists(folder)) << folder;
}

// What the paste tests rely on when the compositor goes away under a client: the client's
// connection ends, and the compositor started again is found under the same name.
TEST_P(WaylandSessionTest, CompositorStartedAgainServesTheSameSocket) {
    std::string error;
    ASSERT_TRUE(FSession.Start(GetParam(), {}, error)) << error;
    const std::string socket = FSession.SocketName();
    TChildProcess before;
    ASSERT_NO_FATAL_FAILURE(StartClient(before));

    FSession.StopCompositor();
    EXPECT_TRUE(before.WaitForEnd(kStartup)) << "a client outlived its compositor";
    ASSERT_TRUE(FSession.StartCompositor(error)) << error;
    EXPECT_EQ(FSession.SocketName(), socket);
    TChildProcess after;
    ASSERT_NO_FATAL_FAILURE(StartClient(after));
}

INSTANTIATE_TEST_SUITE_P(Compositors, WaylandSessionTest,
                         testing::Values(TCompositor::Sway, TCompositor::KWin),
                         [](const testing::TestParamInfo<TCompositor>& test) {
                             return std::string(test.param == TCompositor::Sway ? "Sway" : "KWin");
                         });

} // namespace
} // namespace qv::test
