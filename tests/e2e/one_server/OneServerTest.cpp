// One server per home folder, with the real program started twice (or more) as a user would: the
// login item started one, the user starts another from the menu. Every start has a deadline to
// end; the servers run on the offscreen platform, or on a virtual X display where the test looks
// at their window from outside.
#include "TempFolder.h"
#include "uChildProcess.h"
#include "uFileLock.h"
#include "uPairingStore.h"
#include "uPhoneCommands.h"
#include "uPhoneOutcome.h"
#include "uPhoneState.h"
#include "uX11Desk.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using qv::test::DescribeWaitStatus;
using qv::test::ExitedWith;
using qv::test::JoinedLines;
using qv::test::TChildProcess;
using qv::test::TX11Desk;
using qv::test::TXvfb;
using qv::testing::TTempFolder;

// Generous: the sanitizer builds start Qt slowly on a busy machine.
constexpr auto kStartup = 60s;
// A second start waits at most 10 s for the running server's answer, then ends.
constexpr auto kSecondStart = 30s;
constexpr auto kEnd = 20s;

const std::string kBroughtForward =
    "Quorvane Server is already running; its window was brought to the front.";
const std::string kLeftAsItIs =
    "Quorvane Server is already running; a start at login leaves its window as it is.";
const std::string kCouldNotStart = "Quorvane Server could not start: ";
const std::string kTitle = "Quorvane Server";
// The middle of Add Device while no pairing window is open: the pairing card at (12, 136) in the
// window, the button at (152, 126) in the card, 272 x 38.
constexpr int kAddDeviceX = 12 + 152 + 272 / 2;
constexpr int kAddDeviceY = 136 + 126 + 38 / 2;

struct TPhoneRun {
    int Code = -1;
    std::string Said;
};

// qv-phone, run in this process; everything goes to 127.0.0.1.
TPhoneRun Phone(const std::vector<std::string>& args) {
    std::ostringstream out;
    std::ostringstream err;
    TPhoneRun run;
    run.Code = qv::RunPhoneProgram(args, out, err);
    run.Said = out.str() + err.str();
    return run;
}

// The inodes of the sockets a process has open.
std::set<std::string> SocketInodes(pid_t pid) {
    std::set<std::string> inodes;
    std::error_code error;
    for (const auto& entry :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
        if (target.rfind("socket:[", 0) == 0) {
            inodes.insert(target.substr(8, target.size() - 9));
        }
    }
    return inodes;
}

// The TCP ports a process listens on, from /proc (IPv4 and IPv6).
std::set<int> ListeningPorts(pid_t pid) {
    const std::set<std::string> inodes = SocketInodes(pid);
    std::set<int> ports;
    for (const char* table : {"/net/tcp", "/net/tcp6"}) {
        std::ifstream in("/proc/" + std::to_string(pid) + table);
        std::string line;
        std::getline(in, line); // the heading
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >>
                inode;
            if (state == "0A" && inodes.count(inode) != 0) {
                ports.insert(std::stoi(local.substr(local.find(':') + 1), nullptr, 16));
            }
        }
    }
    return ports;
}

// A folder of mode 0700, as a session's runtime folder is.
class TRuntimeFolder : public TTempFolder {
public:
    TRuntimeFolder() { ::chmod(Path().c_str(), 0700); }
};

// One start of the real program with its own HOME and runtime folder ("" for none).
struct TStart {
    std::string Home;
    std::string Runtime;
    std::vector<std::string> Arguments;
    // Empty: the offscreen platform.
    std::string Display;
};

class OneServer : public ::testing::Test {
protected:
    static void StartProgram(TChildProcess& child, const TStart& start) {
        std::vector<std::string> argv{QV_SERVER, "--update-manifest="};
        argv.insert(argv.end(), start.Arguments.begin(), start.Arguments.end());
        std::vector<std::string> environment{"HOME=" + start.Home, "XDG_RUNTIME_DIR=" + start.Runtime,
                                             std::string("LSAN_OPTIONS=suppressions=") +
                                                 QV_LSAN_SUPPRESSIONS};
        environment.push_back(start.Display.empty() ? "QT_QPA_PLATFORM=offscreen"
                                                    : "DISPLAY=" + start.Display);
        std::string error;
        ASSERT_TRUE(child.Start(argv, environment, error, TChildProcess::TStderr::WithStdout)) << error;
    }

    // Starts a server and waits until it listens for phones; its port.
    static int StartServer(TChildProcess& server, const TStart& start) {
        StartProgram(server, start);
        const auto deadline = std::chrono::steady_clock::now() + kStartup;
        for (;;) {
            const std::set<int> ports = ListeningPorts(server.Pid());
            if (!ports.empty()) {
                return *ports.begin();
            }
            if (server.WaitForEnd(0ms) || std::chrono::steady_clock::now() >= deadline) {
                ADD_FAILURE() << "the server did not start listening: "
                              << DescribeWaitStatus(server.WaitForEnd(0ms));
                return 0;
            }
            pollfd none{};
            poll(&none, 0, 20); // a bounded pause between looks at the server
        }
    }

    // A start that must end by itself: its exit status and every line it wrote.
    static std::optional<int> RunToEnd(const TStart& start, std::vector<std::string>& lines) {
        TChildProcess child;
        StartProgram(child, start);
        const std::optional<int> status = child.WaitForEnd(kSecondStart);
        while (auto line = child.ReadLine(kEnd)) {
            lines.push_back(*line);
        }
        return status;
    }

    // A second start for the same home folder ends at once with its one line, and exit status 0.
    static void ExpectHandedOver(const TStart& start, const std::string& line) {
        std::vector<std::string> lines;
        const std::optional<int> status = RunToEnd(start, lines);
        EXPECT_TRUE(ExitedWith(status, 0)) << DescribeWaitStatus(status) << "\n" << JoinedLines(lines);
        EXPECT_EQ(lines, std::vector<std::string>{line});
    }

    static void EndServer(TChildProcess& server) {
        ASSERT_EQ(::kill(server.Pid(), SIGTERM), 0);
        const std::optional<int> status = server.WaitForEnd(kEnd);
        EXPECT_TRUE(ExitedWith(status, 0)) << DescribeWaitStatus(status);
    }

    TTempFolder FHome;
    TRuntimeFolder FRuntime;
};

// The cases that need a display: a virtual X server of their own, and the test's connection to it,
// which looks at the windows and acts for the user.
class OneServerOnADisplay : public OneServer {
protected:
    void SetUp() override {
        if (TXvfb::Find().empty()) {
            GTEST_SKIP() << "Xvfb is not installed";
        }
        std::string error;
        ASSERT_TRUE(FXvfb.Start({}, error)) << error;
        ASSERT_TRUE(FDesk.Open(FXvfb.Display(), error)) << error;
    }

    TXvfb FXvfb;
    TX11Desk FDesk; // closed before its display stops
};

TEST_F(OneServer, ASecondStartHandsOverToTheRunningServerAndEnds) {
    TChildProcess server;
    const TStart first{FHome.Path(), FRuntime.Path(), {}, {}};
    const int port = StartServer(server, first);
    ASSERT_GT(port, 0);

    ExpectHandedOver(first, kBroughtForward);
    ExpectHandedOver({FHome.Path(), FRuntime.Path(), {"--autostart"}, {}}, kLeftAsItIs);
    // The server is still the one that serves, on its port; and still answers the next start.
    EXPECT_FALSE(server.WaitForEnd(0ms).has_value());
    EXPECT_EQ(ListeningPorts(server.Pid()), std::set<int>{port});
    ExpectHandedOver(first, kBroughtForward);

    // Its lock and socket lived in the runtime folder, and go with it.
    EXPECT_EQ(qv::testing::FolderEntries(FRuntime.Path()).size(), 2u);
    EndServer(server);
    EXPECT_TRUE(qv::testing::FolderEntries(FRuntime.Path()).empty());
    EXPECT_EQ(qv::testing::FolderEntries(FHome.Path()),
              std::vector<std::string>{".quorvane_server_security.ini"});
}

// A start at login hides the window in the tray; the user's start from the menu brings it back,
// and brings it up again from under another window. Another start at login leaves it as it is.
TEST_F(OneServerOnADisplay, TheUsersStartShowsTheWindowThatTheLoginStartHid) {
    std::string error;
    ASSERT_TRUE(FDesk.ActAsSystemTray(error)) << error;

    TChildProcess server;
    const TStart atLogin{FHome.Path(), FRuntime.Path(), {"--autostart"}, FXvfb.Display()};
    ASSERT_GT(StartServer(server, atLogin), 0);
    // Answered only once the server's event loop has run its start-up steps, the hiding included.
    ExpectHandedOver(atLogin, kLeftAsItIs);
    ASSERT_TRUE(FDesk.WaitForLook("Quorvane Server", qv::test::wlHidden, kStartup))
        << "the window of a start at login is not hidden in the tray";

    const TStart byTheUser{FHome.Path(), FRuntime.Path(), {}, FXvfb.Display()};
    ExpectHandedOver(byTheUser, kBroughtForward);
    EXPECT_TRUE(FDesk.WaitForLook("Quorvane Server", qv::test::wlViewable, kStartup))
        << "the window did not come back";

    ASSERT_TRUE(FDesk.CoverTheScreen(error)) << error;
    ASSERT_FALSE(FDesk.AboveTheCover("Quorvane Server"));
    ExpectHandedOver(atLogin, kLeftAsItIs);
    EXPECT_FALSE(FDesk.AboveTheCover("Quorvane Server")) << "a start at login raised the window";
    ExpectHandedOver(byTheUser, kBroughtForward);
    EXPECT_TRUE(FDesk.WaitUntilAboveTheCover("Quorvane Server", kStartup)) << "the window was not raised";
    EndServer(server);
}

// The loss this guards against: a phone paired through the running server, then another start for
// the same home folder that would write the security file from what it read before the pairing.
// The phone is paired the way a user pairs it (Add Device clicked, the code read off the screen);
// neither a second start nor a stray one that misses the running server touches the file, and the
// phone's pairing and its last sequence number are on disk when the server ends.
TEST_F(OneServerOnADisplay, APhonePairedThroughTheRunningServerOutlivesLaterStarts) {
    std::string error;

    TChildProcess server;
    const TStart byTheUser{FHome.Path(), FRuntime.Path(), {}, FXvfb.Display()};
    const int port = StartServer(server, byTheUser);
    ASSERT_GT(port, 0);
    ASSERT_TRUE(FDesk.WaitForLook(kTitle, qv::test::wlViewable, kStartup));

    // Add Device, then the code on the screen as zbarimg reads it.
    ASSERT_TRUE(FDesk.ClickIn(kTitle, kAddDeviceX, kAddDeviceY, error)) << error;
    const std::string picture = FHome.File("window.ppm");
    std::string payload;
    const auto deadline = std::chrono::steady_clock::now() + kStartup;
    while (payload.rfind("QV3PAIR|", 0) != 0) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "no pairing code on the screen: " << payload;
        ASSERT_TRUE(FDesk.SaveWindowPicture(kTitle, picture, error)) << error;
        TChildProcess reader;
        ASSERT_TRUE(reader.Start({"zbarimg", "--quiet", "--raw", picture}, {}, error,
                                 TChildProcess::TStderr::Discarded))
            << error;
        payload = reader.ReadLine(kEnd).value_or("");
        reader.WaitForEnd(kEnd);
    }
    std::remove(picture.c_str());

    const std::string phoneState = FHome.File("phone.ini");
    const TPhoneRun paired = Phone({"pair", payload, "--host", "127.0.0.1", "--port", std::to_string(port),
                                    "--state", phoneState, "--name", "Counter 1"});
    ASSERT_EQ(paired.Code, qv::pxSuccess) << paired.Said;

    // The user starts the program again, and a stray start runs where it cannot find the server.
    ExpectHandedOver(byTheUser, kBroughtForward);
    {
        TChildProcess stray;
        StartProgram(stray, {FHome.Path(), "", {}, {}});
        std::vector<std::string> skipped;
        ASSERT_TRUE(stray.ReadLineStartingWith(kCouldNotStart, kStartup, &skipped).has_value())
            << JoinedLines(skipped);
        ASSERT_EQ(::kill(stray.Pid(), SIGTERM), 0);
        EXPECT_TRUE(ExitedWith(stray.WaitForEnd(kEnd), 1));
    }

    // The phone still scans (a paste into no field may fail; the server took the scan all the same).
    for (int scan = 0; scan < 2; ++scan) {
        const TPhoneRun scanned =
            Phone({"scan", "--state", phoneState, "--action", "NONE", "--", "4006381333931"});
        EXPECT_TRUE(scanned.Code == qv::pxSuccess || scanned.Code == qv::pxActionFailed) << scanned.Said;
    }
    EndServer(server);

    qv::TPhoneState phone;
    ASSERT_TRUE(qv::LoadPhoneState(phoneState, phone, error)) << error;
    ASSERT_EQ(phone.LastSequence, 2);
    qv::TPairingStore store(FHome.File(".quorvane_server_security.ini"));
    EXPECT_EQ(store.ServerId(), phone.ServerId);
    qv::TPairedDevice device;
    ASSERT_TRUE(store.TryGetDevice(phone.DeviceId, device)) << "the pairing was lost";
    EXPECT_EQ(device.DeviceName, "Counter 1");
    EXPECT_EQ(device.LastSequence, phone.LastSequence);
}

// A server that was killed leaves its lock file and socket behind (in the home folder, without a
// runtime folder); neither keeps the next start from being the server, nor the one after it from
// reaching that server.
TEST_F(OneServer, WhatAKilledServerLeftBehindDoesNotKeepTheNextOneOut) {
    const TStart start{FHome.Path(), "", {}, {}};
    {
        TChildProcess killed;
        ASSERT_GT(StartServer(killed, start), 0);
        ASSERT_EQ(::kill(killed.Pid(), SIGKILL), 0);
        ASSERT_TRUE(killed.WaitForEnd(kEnd).has_value());
    }
    struct stat st {};
    ASSERT_EQ(::lstat(FHome.File(".quorvane_server.lock").c_str(), &st), 0);
    ASSERT_EQ(::lstat(FHome.File(".quorvane_server.sock").c_str(), &st), 0);
    ASSERT_TRUE(S_ISSOCK(st.st_mode));

    TChildProcess next;
    ASSERT_GT(StartServer(next, start), 0);
    ExpectHandedOver(start, kBroughtForward);
    EXPECT_FALSE(next.WaitForEnd(0ms).has_value());
    EndServer(next);
}

// The lock is held but nobody answers: the start says so and ends with 1, and has written nothing.
TEST_F(OneServer, ALockHeldWithoutAnAnswerEndsTheStartWithoutTouchingAnything) {
    const qv::TFileLock held(FHome.File(".quorvane_server.lock"));
    ASSERT_TRUE(held.Held());
    std::vector<std::string> lines;
    const std::optional<int> status = RunToEnd({FHome.Path(), "", {}, {}}, lines);
    EXPECT_TRUE(ExitedWith(status, 1)) << DescribeWaitStatus(status) << "\n" << JoinedLines(lines);
    ASSERT_EQ(lines.size(), 1u) << JoinedLines(lines);
    EXPECT_EQ(lines[0], "Quorvane Server seems to be running (another process holds \"" + held.Path() +
                            "\") but does not answer on \"" + FHome.File(".quorvane_server.sock") +
                            "\"; nothing was started.");
    EXPECT_EQ(qv::testing::FolderEntries(FHome.Path()), std::vector<std::string>{".quorvane_server.lock"});
}

// Two home folders are two users, even in one runtime folder: each gets a server of its own.
TEST_F(OneServer, TwoHomeFoldersRunTwoServersSideBySide) {
    TTempFolder otherHome;
    TChildProcess first;
    TChildProcess second;
    const int firstPort = StartServer(first, {FHome.Path(), FRuntime.Path(), {}, {}});
    const int secondPort = StartServer(second, {otherHome.Path(), FRuntime.Path(), {}, {}});
    ASSERT_GT(firstPort, 0);
    ASSERT_GT(secondPort, 0);
    EXPECT_NE(firstPort, secondPort);
    const std::string firstId = qv::testing::ReadAll(FHome.File(".quorvane_server_security.ini"));
    const std::string secondId = qv::testing::ReadAll(otherHome.File(".quorvane_server_security.ini"));
    EXPECT_NE(firstId, secondId);

    ExpectHandedOver({otherHome.Path(), FRuntime.Path(), {}, {}}, kBroughtForward);
    EXPECT_FALSE(first.WaitForEnd(0ms).has_value());
    EXPECT_FALSE(second.WaitForEnd(0ms).has_value());
    EndServer(second);
    EndServer(first);
}

// Two starts that look for each other in different places (one sees a runtime folder, the other
// does not) both get past the instance lock; the lock beside the security file stops the later one
// before it writes, and it says why.
TEST_F(OneServer, AStartThatMissesTheRunningServerStillCannotWriteItsSecurityFile) {
    TChildProcess server;
    ASSERT_GT(StartServer(server, {FHome.Path(), FRuntime.Path(), {}, {}}), 0);
    const std::string security = FHome.File(".quorvane_server_security.ini");
    const std::string before = qv::testing::ReadAll(security);

    TChildProcess stray;
    StartProgram(stray, {FHome.Path(), "", {}, {}});
    std::vector<std::string> skipped;
    const auto failure = stray.ReadLineStartingWith(kCouldNotStart, kStartup, &skipped);
    ASSERT_TRUE(failure.has_value()) << JoinedLines(skipped);
    EXPECT_EQ(*failure, kCouldNotStart + "Cannot write \"" + security +
                            "\": another process holds its lock \"" + security + ".lock\"");
    EXPECT_TRUE(ListeningPorts(stray.Pid()).empty());
    // Its error box is open; a signal ends it, as at a logout.
    ASSERT_EQ(::kill(stray.Pid(), SIGTERM), 0);
    const std::optional<int> status = stray.WaitForEnd(kEnd);
    EXPECT_TRUE(ExitedWith(status, 1)) << DescribeWaitStatus(status);
    EXPECT_EQ(qv::testing::ReadAll(security), before);
    EXPECT_FALSE(server.WaitForEnd(0ms).has_value());
    EndServer(server);
}

} // namespace
