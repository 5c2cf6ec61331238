// The whole way of a scan on a Wayland desktop: the server's window class in its host program, in a
// sway session of the test's own, pairs with a phone (the qv-phone core) and serves its scans over
// 127.0.0.1 into a Qt line edit on Qt's Wayland platform. The compositor then goes away and comes
// back, as after a crash: the phone must be answered all along, ACTION_FAILED while no compositor
// serves the session and OK again once one does.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <initializer_list>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "TempFolder.h"
#include "uChildProcess.h"
#include "uLocalization.h"
#include "uPhoneCommands.h"
#include "uServerHostTalk.h"
#include "uWaylandSession.h"

namespace qv::test {
namespace {

using namespace std::chrono_literals;

// Generous: every program runs under AddressSanitizer on a shared machine.
constexpr auto kStartup = 60s;
constexpr auto kReply = 30s;
constexpr const char* kPhoneName = "Wayland Phone";
// qv-phone's exit codes: the server answered OK, or ERROR|ACTION_FAILED.
constexpr int kPhoneOk = 0;
constexpr int kPhoneActionFailed = 4;

std::string English(TLocalizedText key, std::initializer_list<std::string_view> args = {}) {
    return FormatText(LocalizedTextIn(key, alEnglish), args);
}

class ServerOnWaylandTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (TWaylandSession::FindProgram(TWaylandSession::ProgramName(TCompositor::Sway)).empty()) {
            GTEST_SKIP() << "sway is not installed";
        }
        // The seat has a keyboard of its own, as on a desktop, so that the target mapped after the
        // compositor came back has one before the server's keys arrive.
        TWaylandSessionOptions options;
        options.SeatKeyboard = true;
        std::string error;
        ASSERT_TRUE(FSession.Start(TCompositor::Sway, options, error)) << error;
    }

    void TearDown() override {
        FServer.Stop();
        FTarget.Stop();
        FSession.Stop();
    }

    // The server as the session's user, reading its settings (English) from the session's home. Its
    // own Qt stays off Wayland: a Qt program on Wayland ends with its compositor, and what is under
    // test is that the backend's own connection serves the phones through the compositor's restart.
    void StartServer() {
        const std::string home = FSession.Folder() + "/home";
        const std::string settings = home + "/.quorvane_server.ini";
        std::ofstream(settings) << "[General]\nLanguage=en\n";
        if (getuid() == 0) {
            ASSERT_EQ(chown(settings.c_str(), FSession.UserId(), static_cast<gid_t>(-1)), 0)
                << "the settings cannot be given to the session's user";
        }
        // The host listens on ports the system picks; READY names the listener's.
        std::string error;
        ASSERT_TRUE(FSession.StartClient(FServer, {QV_SERVER_HOST},
                                         {"QT_QPA_PLATFORM=offscreen", "LC_ALL=C.UTF-8"}, error))
            << error;
        const std::string ready = ServerReply("READY ", kStartup);
        ASSERT_FALSE(ready.empty()) << "the server did not start; its log:\n" << JoinedLines(FLog, "  ");
    }

    // The Qt target with its first field focused, as after a click on it; Return empties the field.
    void StartTarget() {
        std::string error;
        ASSERT_TRUE(FSession.StartClient(FTarget, {QV_PASTE_TARGET, "--clear-on-submit"},
                                         {"QT_QPA_PLATFORM=wayland"}, error))
            << error;
        ASSERT_TRUE(FSession.FocusWindowOfProcess(FTarget.Pid(), kStartup, error)) << error;
        ASSERT_TRUE(FTarget.ReadLineStartingWith("READY", kStartup)) << "the target did not get the focus";
    }

    std::string ServerReply(const std::string& prefix, std::chrono::milliseconds timeout = kReply) {
        return FTalk.Reply(prefix, timeout);
    }

    // Waits until a log line after position `from` contains `message`; its position.
    std::optional<std::size_t> AwaitLogWith(const std::string& message, std::size_t from = 0) {
        return FTalk.AwaitLog(message, false, from, kReply);
    }

    static TPhoneRun Phone(const std::vector<std::string>& args) { return RunPhone(args); }

    void Pair() { FTalk.Pair(PhoneState(), kPhoneName, kReply); }

    TPhoneRun Scan(const std::string& text, const std::string& action) {
        return Phone({"scan", "--state", PhoneState(), "--action", action, "--", text});
    }

    std::string PhoneState() const { return FPhoneFolder.File("phone.ini"); }

    // The scan reaches the field whole, and its Return comes after the text and submits it.
    void ExpectSubmitted(const std::string& text) {
        std::vector<std::string> lines;
        const auto submit = FTarget.ReadLineStartingWith("SUBMIT 1 ", kReply, &lines);
        ASSERT_TRUE(submit) << "the field never submitted \"" << text << "\"; it said:\n"
                            << JoinedLines(lines, "  ");
        lines.push_back(*submit);
        EXPECT_TRUE(StartsWith(*submit, "SUBMIT 1 " + ToHex(text) + " ")) << JoinedLines(lines, "  ");
        const auto typed = IndexOf(lines, "TEXT 1 " + ToHex(text) + " ");
        const auto enter = IndexOf(lines, "KEY 1 1000004 0"); // Return, no modifier
        ASSERT_TRUE(typed && enter) << JoinedLines(lines, "  ");
        EXPECT_LT(*typed, *enter);
    }

    qv::testing::TTempFolder FPhoneFolder;
    TWaylandSession FSession;
    TChildProcess FServer;
    TChildProcess FTarget;
    std::vector<std::string> FLog; // the server's log messages, without their time stamps
    TServerHostTalk FTalk{FServer, FLog};
};

TEST_F(ServerOnWaylandTest, PhoneIsServedIntoAWaylandFieldAndThroughTheCompositorsRestart) {
    if (IsSkipped()) {
        return;
    }
    ASSERT_NO_FATAL_FAILURE(StartServer());
    // The log names the route that serves this compositor.
    ASSERT_TRUE(AwaitLogWith(English(ltRouteWaylandWlroots)));
    ASSERT_NO_FATAL_FAILURE(StartTarget());
    ASSERT_NO_FATAL_FAILURE(Pair());

    for (const std::string text : {"4006381333931", "Größe 42 \xE6\xBC\xA2\xE5\xAD\x97"}) {
        const TPhoneRun run = Scan(text, "ENTER");
        ASSERT_EQ(run.FCode, kPhoneOk) << run.FMessage;
        ASSERT_NO_FATAL_FAILURE(ExpectSubmitted(text));
    }

    FTarget.Stop();
    FSession.StopCompositor();
    const std::size_t logBefore = FLog.size();
    const TPhoneRun meanwhile = Scan("while no compositor", "ENTER");
    EXPECT_EQ(meanwhile.FCode, kPhoneActionFailed) << meanwhile.FMessage;
    // The log says that the connection failed and will be opened again; the cause varies.
    const std::string failed = English(ltLogClipboardFailed, {English(ltErrorWaylandConnection, {"\x01"})});
    EXPECT_TRUE(AwaitLogWith(failed.substr(0, failed.find('\x01')), logBefore));

    std::string error;
    ASSERT_TRUE(FSession.StartCompositor(error)) << error;
    ASSERT_NO_FATAL_FAILURE(StartTarget());
    const TPhoneRun after = Scan("after the restart", "ENTER");
    ASSERT_EQ(after.FCode, kPhoneOk) << after.FMessage << "\nthe server's log:\n" << JoinedLines(FLog, "  ");
    ASSERT_NO_FATAL_FAILURE(ExpectSubmitted("after the restart"));
}

} // namespace
} // namespace qv::test
