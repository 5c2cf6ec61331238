// The clipboard side of a scan on sway beyond the plain Ctrl+V, through the backend the driver
// chooses at run time: the paste keys of a terminal (foot, recording what its program reads in
// bracketed paste mode), the focused application's app id, the primary selection and the clipboard
// managers' hint as wl-paste sees them, and the user's earlier clipboard put back.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "uChildProcess.h"
#include "uWaylandSession.h"

namespace qv::test {
namespace {

using namespace std::chrono_literals;
using TClock = std::chrono::steady_clock;

constexpr auto kStartup = 60s;
constexpr auto kReply = 30s;

const std::string kBracketStart = "\x1b[200~";
const std::string kBracketEnd = "\x1b[201~";

std::string ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

bool WriteWholeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    out.close();
    return out.good() && ::chmod(path.c_str(), 0644) == 0;
}

// Bytes shown in a failure message: printable ASCII as it is, the rest as \xNN.
std::string Visible(const std::string& bytes) {
    std::string shown;
    for (const unsigned char c : bytes) {
        if (c >= 0x20 && c < 0x7f && c != '\\') {
            shown += static_cast<char>(c);
        } else {
            static const char kDigits[] = "0123456789abcdef";
            shown += std::string("\\x") + kDigits[c >> 4] + kDigits[c & 15];
        }
    }
    return shown;
}

// A 1x1 PNG: binary data with NUL bytes, as an image on the clipboard is.
const std::string
    kPng("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x01\0\0\0\x01\x08\x06\0\0\0\x1f\x15\xc4\x89\0\0\0\r"
         "IDATx\x9c\x63\xf8\xcf\xc0\xf0\x1f\0\x05\0\x01\xff\x89\x99=\x1d\0\0\0\0IEND\xae\x42\x60\x82",
         70);

class WaylandClipboardTest : public testing::Test {
protected:
    void SetUp() override { std::signal(SIGPIPE, SIG_IGN); }

    void TearDown() override {
        FCopy.Stop();
        FTerminal.Stop();
        FDriver.Stop();
        FSession.Stop();
    }

    void StartCompositor(TCompositor compositor = TCompositor::Sway) {
        const std::string name = TWaylandSession::ProgramName(compositor);
        if (TWaylandSession::FindProgram(name).empty()) {
            GTEST_SKIP() << name << " is not installed";
        }
        if (TWaylandSession::FindProgram("wl-paste").empty()) {
            GTEST_SKIP() << "wl-paste is not installed (Debian package wl-clipboard)";
        }
        std::string error;
        ASSERT_TRUE(FSession.Start(compositor, {}, error)) << error;
        FCompositor = compositor;
        FHome = FSession.Folder() + "/home";
    }

    // The driver's Qt stays off Wayland: only the backend's own connection is under test. On sway
    // its virtual keyboard is the headless seat's keyboard, so it comes before any window; KWin
    // offers it fake input and its window list through its desktop entry.
    void StartDriver(const std::string& fetchLimit = "--fetch-limit-ms=5000") {
        std::string error;
        if (FCompositor == TCompositor::KWin) {
            ASSERT_TRUE(
                FSession.DeclareFakeInput(QV_CLIPBOARD_DRIVER, error, "org_kde_plasma_window_management"))
                << error;
        }
        ASSERT_TRUE(FSession.StartClient(FDriver, {QV_CLIPBOARD_DRIVER, fetchLimit},
                                         {"LC_ALL=C.UTF-8", "QT_QPA_PLATFORM=offscreen"}, error,
                                         TChildProcess::TStderr::Inherited))
            << error;
        ASSERT_TRUE(FDriver.ReadLineStartingWith("READY", kStartup)) << "the driver did not start";
        FDriver.WriteLine("ROUTE");
        const auto words = SplitWords(FDriver.ReadLineStartingWith("ROUTE ", kReply).value_or("ROUTE"));
        ASSERT_EQ(words.size(), 2U);
        const std::string route = FCompositor == TCompositor::Sway ? "virtual keyboard" : "fake input";
        ASSERT_NE(FromHex(words[1]).find(route), std::string::npos)
            << "not the route of " << route << ": " << FromHex(words[1]);
    }

    std::vector<std::string> Ask(const std::string& command) {
        FDriver.WriteLine(command);
        const std::string name = command.substr(0, command.find(' '));
        return SplitWords(FDriver.ReadLineStartingWith(name + " ", kReply).value_or(name + " -"));
    }

    void Clip(const std::string& text, bool primary, bool concealed) {
        const auto reply = Ask("CLIP " + ToHex(text) + (primary ? " 1" : " 0") + (concealed ? " 1" : " 0"));
        ASSERT_GE(reply.size(), 2U);
        ASSERT_EQ(reply[1], "1") << (reply.size() > 2 ? FromHex(reply[2]) : "");
    }

    // wl-paste as the session's user, its output in a file of the user's home (binary data whole).
    // Nothing when it failed (wl-paste fails when nothing of the kind is on offer).
    std::optional<std::string> WlPaste(const std::vector<std::string>& args) {
        const std::string out = FHome + "/wl-paste.out";
        ::unlink(out.c_str());
        std::string command = "exec wl-paste";
        for (std::size_t i = 0; i < args.size(); ++i) {
            command += " \"$" + std::to_string(i + 2) + "\"";
        }
        std::vector<std::string> argv{"sh", "-c", command + " > \"$1\"", "sh", out};
        argv.insert(argv.end(), args.begin(), args.end());
        TChildProcess paste;
        std::string error;
        EXPECT_TRUE(FSession.StartClient(paste, argv, {}, error)) << error;
        const std::optional<int> status = paste.WaitForEnd(kReply);
        if (!status) {
            // A wl-paste that waits is no answer, and must not pass for "nothing on offer".
            ADD_FAILURE() << "wl-paste did not end: " << JoinedLines(args, " ");
            paste.Stop();
        }
        if (!ExitedWith(status, 0)) {
            return std::nullopt;
        }
        return ReadWholeFile(out);
    }

    std::vector<std::string> ListTypes(bool primary = false) {
        std::vector<std::string> args{"--list-types"};
        if (primary) {
            args.push_back("--primary");
        }
        const std::optional<std::string> listed = WlPaste(args);
        std::vector<std::string> types;
        std::istringstream lines(listed.value_or(""));
        for (std::string line; std::getline(lines, line);) {
            types.push_back(line);
        }
        return types;
    }

    // wl-copy as another program would: it owns the clipboard until someone else takes it. Done
    // once wl-paste sees the type on offer.
    void Copy(const std::string& type, const std::string& bytes) {
        FCopy.Stop();
        const std::string in = FHome + "/wl-copy.in";
        ASSERT_TRUE(WriteWholeFile(in, bytes));
        std::string error;
        ASSERT_TRUE(FSession.StartClient(
            FCopy, {"sh", "-c", "exec wl-copy --foreground --type \"$1\" < \"$2\"", "sh", type, in}, {},
            error))
            << error;
        const auto deadline = TClock::now() + kReply;
        while (WlPaste({"--no-newline", "--type", type}) != bytes) {
            ASSERT_LT(TClock::now(), deadline) << "wl-copy never offered " << type;
        }
    }

    TWaylandSession FSession;
    TCompositor FCompositor = TCompositor::Sway;
    std::string FHome;
    TChildProcess FDriver;
    TChildProcess FTerminal;
    TChildProcess FCopy;
};

bool Contains(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

// foot pastes on Ctrl+Shift+V only. Ctrl+V there is the control character ^V, which is not a paste:
// no fetch (a clipboard manager reading the hint meanwhile is none), so the scan is not taken and
// no Return follows. Ctrl+Shift+V then brings the text as
// one bracketed paste (its line break and CJK inside the brackets, where no shell runs them), and
// the Return only after its end; Shift+Insert, its paste of the primary selection, brings a scan
// put there too.
TEST_F(WaylandClipboardTest, FootTakesCtrlShiftVAsOneBracketedPasteAndNotCtrlV) {
    ASSERT_NO_FATAL_FAILURE(StartCompositor());
    if (IsSkipped()) {
        return;
    }
    if (TWaylandSession::FindProgram("foot").empty()) {
        GTEST_SKIP() << "foot is not installed";
    }
    ASSERT_NO_FATAL_FAILURE(StartDriver("--fetch-limit-ms=1000"));
    const std::string record = FHome + "/foot.record";
    const std::string ready = FHome + "/foot.ready";
    std::string error;
    ASSERT_TRUE(FSession.StartClient(FTerminal, {"foot", "/usr/bin/python3", QV_FOOT_RECORDER, record, ready},
                                     {}, error))
        << error;
    ASSERT_TRUE(FSession.FocusWindowOfProcess(FTerminal.Pid(), kStartup, error)) << error;
    const auto deadline = TClock::now() + kStartup;
    while (::access(ready.c_str(), F_OK) != 0) {
        ASSERT_LT(TClock::now(), deadline) << "the recorder never started in foot";
        ASSERT_TRUE(FTerminal.Running()) << "foot ended";
        FTerminal.ReadLine(50ms);
    }

    const auto app = Ask("APP");
    ASSERT_EQ(app.size(), 2U);
    EXPECT_EQ(FromHex(app[1]), "foot");

    const std::string text = "GS1 0104\n\xe6\xbc\xa2\xe5\xad\x97 caf\xc3\xa9";
    ASSERT_NO_FATAL_FAILURE(Clip(text, false, true));
    // A clipboard manager looking at the hint over and over while the paste waits: its reads are
    // not the target's fetch.
    const std::string looks = FHome + "/hint.reads";
    TChildProcess manager;
    ASSERT_TRUE(FSession.StartClient(
        manager,
        {"sh", "-c", "while :; do wl-paste -n -t x-kde-passwordManagerHint; echo; done > \"$1\"", "sh",
         looks},
        {}, error))
        << error;
    const auto looking = TClock::now() + kReply;
    while (ReadWholeFile(looks).find("secret") == std::string::npos) {
        ASSERT_LT(TClock::now(), looking) << "the manager never read the hint";
        manager.ReadLine(20ms);
    }
    const auto refused = Ask("PASTE ctrl+v ENTER");
    manager.Stop();
    ASSERT_GE(refused.size(), 4U);
    EXPECT_EQ(refused[1], "0") << "Ctrl+V into foot was reported delivered";
    EXPECT_EQ(refused[3], "1") << "the failure is not the not-taken one";

    const auto taken = Ask("PASTE ctrl+shift+v ENTER");
    ASSERT_GE(taken.size(), 3U);
    ASSERT_EQ(taken[1], "1") << (taken.size() > 4 ? FromHex(taken[4]) : "");
    EXPECT_EQ(taken[2], "1");

    // What foot wrote to its program, once the Return is in: ^V of the refused paste, then the
    // paste in brackets with its line break as it was (a bracketed paste is passed on unchanged;
    // only the key Return is CR), then the Return.
    const std::string expected = "\x16" + kBracketStart + text + kBracketEnd + "\r";
    std::string recorded;
    const auto until = TClock::now() + kReply;
    while ((recorded = ReadWholeFile(record)).size() < expected.size() && TClock::now() < until) {
        FTerminal.ReadLine(20ms);
    }
    EXPECT_EQ(Visible(recorded), Visible(expected));

    // Shift+Insert is foot's paste of the primary selection: with the text there too, its fetch is
    // the one the paste waits for.
    const std::string second = "primary \xe5\xad\x97";
    ASSERT_NO_FATAL_FAILURE(Clip(second, true, true));
    const auto primary = Ask("PASTE shift+insert NONE");
    ASSERT_GE(primary.size(), 3U);
    ASSERT_EQ(primary[1], "1") << (primary.size() > 4 ? FromHex(primary[4]) : "");
    EXPECT_EQ(primary[2], "1");
    const std::string both = expected + kBracketStart + second + kBracketEnd;
    const auto later = TClock::now() + kReply;
    while ((recorded = ReadWholeFile(record)).size() < both.size() && TClock::now() < later) {
        FTerminal.ReadLine(20ms);
    }
    EXPECT_EQ(Visible(recorded), Visible(both));
}

std::string CompositorName(TCompositor compositor) {
    return compositor == TCompositor::Sway ? "Sway" : "KWin";
}

// The same data-control code serves the wlroots and the KWin route.
const auto kCompositors = testing::Values(TCompositor::Sway, TCompositor::KWin);

class FocusTest : public WaylandClipboardTest, public testing::WithParamInterface<TCompositor> {
protected:
    // Gives the window of `pid` the focus (sway: as a click would; KWin focuses a window as it maps)
    // and answers the app id the backend names then.
    std::string FocusedAfterFocusing(pid_t pid, const std::string& expected) {
        std::string error;
        if (FCompositor == TCompositor::Sway) {
            EXPECT_TRUE(FSession.FocusWindowOfProcess(pid, kStartup, error)) << error;
        }
        // KWin activates a new window once it has mapped it, in its own time.
        const auto deadline = TClock::now() + (FCompositor == TCompositor::Sway ? 0s : kStartup);
        std::string named;
        for (;;) {
            const auto app = Ask("APP");
            named = app.size() == 2 ? FromHex(app[1]) : "(no APP reply)";
            if (named == expected || TClock::now() >= deadline) {
                break;
            }
            FTerminal.ReadLine(50ms); // paced by the terminal's output, of which there is none
        }
        return named;
    }
};

struct TWindow {
    std::vector<std::string> Argv;
    std::vector<std::string> Env;
    const char* AppId;
};

// Two windows of different applications. foot does not map its window on KWin's virtual backend
// here, so KWin gets the targets of the paste tests: a Qt and a GTK window.
std::vector<TWindow> TwoWindows(TCompositor compositor) {
    if (compositor == TCompositor::Sway) {
        return {{{"foot", "cat"}, {}, "foot"},
                {{"foot", "--app-id=qv-second-terminal", "cat"}, {}, "qv-second-terminal"}};
    }
#ifdef QV_GTK_PASTE_TARGET
    return {{{QV_PASTE_TARGET}, {"QT_QPA_PLATFORM=wayland"}, "qv_paste_target"},
            {{QV_GTK_PASTE_TARGET}, {"GDK_BACKEND=wayland", "NO_AT_BRIDGE=1"}, "qv_gtk_paste_target"}};
#else
    return {};
#endif
}

// The app id is the focused toplevel's, not the first or the newest one's: it follows the focus
// from one window to another (and on sway, where the test can move the focus, back).
TEST_P(FocusTest, FocusedApplicationIdFollowsTheFocus) {
    ASSERT_NO_FATAL_FAILURE(StartCompositor(GetParam()));
    if (IsSkipped()) {
        return;
    }
    if (GetParam() == TCompositor::Sway && TWaylandSession::FindProgram("foot").empty()) {
        GTEST_SKIP() << "foot is not installed";
    }
    ASSERT_NO_FATAL_FAILURE(StartDriver());
    const std::vector<TWindow> windows = TwoWindows(GetParam());
    if (windows.empty()) {
        GTEST_SKIP() << "the GTK target was not built (Debian package libgtk-3-dev)";
    }
    std::string error;
    TChildProcess second;
    ASSERT_TRUE(FSession.StartClient(FTerminal, windows[0].Argv, windows[0].Env, error)) << error;
    EXPECT_EQ(FocusedAfterFocusing(FTerminal.Pid(), windows[0].AppId), windows[0].AppId);
    ASSERT_TRUE(FSession.StartClient(second, windows[1].Argv, windows[1].Env, error)) << error;
    EXPECT_EQ(FocusedAfterFocusing(second.Pid(), windows[1].AppId), windows[1].AppId);
    if (GetParam() == TCompositor::Sway) {
        EXPECT_EQ(FocusedAfterFocusing(FTerminal.Pid(), windows[0].AppId), windows[0].AppId);
        EXPECT_EQ(FocusedAfterFocusing(second.Pid(), windows[1].AppId), windows[1].AppId);
    }
    second.Stop();
}

INSTANTIATE_TEST_SUITE_P(Compositors, FocusTest, kCompositors,
                         [](const testing::TestParamInfo<TCompositor>& test) {
                             return CompositorName(test.param);
                         });

struct TMarksCase {
    const char* Name;
    bool Primary;
    bool Concealed;
    friend void PrintTo(const TMarksCase& c, std::ostream* os) { *os << c.Name; }
};

class MarksTest : public WaylandClipboardTest,
                  public testing::WithParamInterface<std::tuple<TMarksCase, TCompositor>> {};

// What a reading client sees of each mark: the hint type with "secret" only when concealed, the
// text on the primary selection only when asked for (and an earlier scan's text taken off it).
TEST_P(MarksTest, ReadingClientSeesTheMarksAskedFor) {
    const TMarksCase& c = std::get<0>(GetParam());
    ASSERT_NO_FATAL_FAILURE(StartCompositor(std::get<1>(GetParam())));
    if (IsSkipped()) {
        return;
    }
    ASSERT_NO_FATAL_FAILURE(StartDriver());
    ASSERT_NO_FATAL_FAILURE(Clip("earlier scan", true, false));
    const std::string text = "scan \xe6\xbc\xa2\n2";
    ASSERT_NO_FATAL_FAILURE(Clip(text, c.Primary, c.Concealed));

    const std::vector<std::string> types = ListTypes();
    EXPECT_TRUE(Contains(types, "text/plain;charset=utf-8"));
    EXPECT_EQ(Contains(types, "x-kde-passwordManagerHint"), c.Concealed);
    EXPECT_EQ(WlPaste({"--no-newline"}).value_or("(nothing)"), text);
    if (c.Concealed) {
        EXPECT_EQ(WlPaste({"--no-newline", "--type", "x-kde-passwordManagerHint"}).value_or("(nothing)"),
                  "secret");
    }
    const std::optional<std::string> primary = WlPaste({"--no-newline", "--primary"});
    if (c.Primary) {
        EXPECT_EQ(primary.value_or("(nothing)"), text);
        EXPECT_EQ(Contains(ListTypes(true), "x-kde-passwordManagerHint"), c.Concealed);
    } else {
        EXPECT_FALSE(primary) << "the primary selection holds " << Visible(*primary);
    }
}

INSTANTIATE_TEST_SUITE_P(Marks, MarksTest,
                         testing::Combine(testing::Values(TMarksCase{"Plain", false, false},
                                                          TMarksCase{"Concealed", false, true},
                                                          TMarksCase{"Primary", true, false},
                                                          TMarksCase{"PrimaryConcealed", true, true}),
                                          kCompositors),
                         [](const testing::TestParamInfo<std::tuple<TMarksCase, TCompositor>>& test) {
                             return std::string(std::get<0>(test.param).Name) + "On" +
                                    CompositorName(std::get<1>(test.param));
                         });

struct TRestoreCase {
    const char* Name;
    const char* Type; // what another program copied before the scan; empty: nothing
    std::string Bytes;
    friend void PrintTo(const TRestoreCase& c, std::ostream* os) { *os << c.Name; }
};

class RestoreTest : public WaylandClipboardTest,
                    public testing::WithParamInterface<std::tuple<TRestoreCase, TCompositor>> {};

// The clipboard of another program before the scan is back after it: the same types, each with the
// same bytes; an empty clipboard is empty again.
TEST_P(RestoreTest, EarlierClipboardIsBackWithEveryType) {
    const TRestoreCase& c = std::get<0>(GetParam());
    ASSERT_NO_FATAL_FAILURE(StartCompositor(std::get<1>(GetParam())));
    if (IsSkipped()) {
        return;
    }
    ASSERT_NO_FATAL_FAILURE(StartDriver());
    const bool empty = c.Type[0] == '\0';
    if (!empty) {
        ASSERT_NO_FATAL_FAILURE(Copy(c.Type, c.Bytes));
    }
    const std::vector<std::string> before = ListTypes();
    std::vector<std::pair<std::string, std::string>> bytesBefore;
    for (const std::string& type : before) {
        bytesBefore.emplace_back(type, WlPaste({"--no-newline", "--type", type}).value_or("(nothing)"));
    }
    ASSERT_EQ(before.empty(), empty);

    const auto read = Ask("READ");
    ASSERT_GE(read.size(), 3U);
    ASSERT_EQ(read[1], "1") << FromHex(read[2]);
    // On the primary selection too, as for a terminal that reads it: the scan leaves both.
    ASSERT_NO_FATAL_FAILURE(Clip("the scan", true, true));
    ASSERT_EQ(WlPaste({"--no-newline"}).value_or("(nothing)"), "the scan");
    ASSERT_EQ(WlPaste({"--no-newline", "--primary"}).value_or("(nothing)"), "the scan");

    const auto restore = Ask("RESTORE");
    ASSERT_GE(restore.size(), 2U);
    ASSERT_EQ(restore[1], "restored") << (restore.size() > 2 ? FromHex(restore[2]) : "");
    EXPECT_FALSE(WlPaste({"--no-newline", "--primary"})) << "the scan stayed on the primary selection";
    EXPECT_EQ(ListTypes(), before);
    for (const auto& [type, bytes] : bytesBefore) {
        EXPECT_EQ(Visible(WlPaste({"--no-newline", "--type", type}).value_or("(nothing)")), Visible(bytes))
            << type;
    }
    if (!empty) {
        EXPECT_EQ(Visible(WlPaste({"--no-newline", "--type", c.Type}).value_or("(nothing)")),
                  Visible(c.Bytes));
    }
}

const auto kRestoreName = [](const testing::TestParamInfo<std::tuple<TRestoreCase, TCompositor>>& test) {
    return std::string(std::get<0>(test.param).Name) + "On" + CompositorName(std::get<1>(test.param));
};
INSTANTIATE_TEST_SUITE_P(Contents, RestoreTest,
                         testing::Combine(testing::Values(TRestoreCase{"Text", "text/plain",
                                                                       "copied \xe6\xbc\xa2 text\nline 2"},
                                                          TRestoreCase{"Image", "image/png", kPng}),
                                          kCompositors),
                         kRestoreName);
// sway only: with nothing copied, wl-paste on KWin 5.27 waits (for a selection that KWin does not
// announce while there is none) instead of saying that nothing is copied.
INSTANTIATE_TEST_SUITE_P(Empty, RestoreTest,
                         testing::Combine(testing::Values(TRestoreCase{"Nothing", "", ""}),
                                          testing::Values(TCompositor::Sway)),
                         kRestoreName);

// A clipboard larger than the bound is not read whole into memory before every scan: the read
// fails with the reason, and the backend goes on serving.
TEST_F(WaylandClipboardTest, ClipboardBeyondTheBoundIsNotRead) {
    ASSERT_NO_FATAL_FAILURE(StartCompositor());
    if (IsSkipped()) {
        return;
    }
    ASSERT_NO_FATAL_FAILURE(StartDriver());
    ASSERT_NO_FATAL_FAILURE(Copy("application/octet-stream", std::string((std::size_t{64} << 20) + 1, 'x')));
    const auto read = Ask("READ");
    ASSERT_GE(read.size(), 3U);
    EXPECT_EQ(read[1], "0") << "a clipboard beyond the bound was read";
    EXPECT_NE(FromHex(read[2]).find("64 MiB"), std::string::npos) << FromHex(read[2]);
    ASSERT_NO_FATAL_FAILURE(Clip("after", false, false));
    EXPECT_EQ(WlPaste({"--no-newline"}).value_or("(nothing)"), "after");
}

// Another program copied after the scan: what it copied stays, and the answer says so.
TEST_F(WaylandClipboardTest, CopyAfterTheScanIsKeptAndReportedChanged) {
    ASSERT_NO_FATAL_FAILURE(StartCompositor());
    if (IsSkipped()) {
        return;
    }
    ASSERT_NO_FATAL_FAILURE(StartDriver());
    ASSERT_NO_FATAL_FAILURE(Copy("text/plain", "before"));
    const auto read = Ask("READ");
    ASSERT_GE(read.size(), 3U);
    ASSERT_EQ(read[1], "1") << FromHex(read[2]);
    ASSERT_NO_FATAL_FAILURE(Clip("the scan", false, false));
    ASSERT_NO_FATAL_FAILURE(Copy("text/plain", "copied in between"));

    const auto restore = Ask("RESTORE");
    ASSERT_GE(restore.size(), 2U);
    EXPECT_EQ(restore[1], "changed") << (restore.size() > 2 ? FromHex(restore[2]) : "");
    EXPECT_EQ(WlPaste({"--no-newline", "--type", "text/plain"}).value_or("(nothing)"), "copied in between");
}

} // namespace
} // namespace qv::test
