// Quorvane_Server started as a new user starts it: over SSH or from a service, where there is no
// display, and with a start-up that cannot succeed while a logout or a service manager sends its
// signals. Every case runs the built program as a real process and gives it a deadline to end.
#include "TempFolder.h"
#include "UnwritableFolder.h"
#include "uChildProcess.h"
#include "uX11Windows.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

using qv::test::DescribeWaitStatus;
using qv::test::ExitedWith;
using qv::test::JoinedLines;
using qv::test::TChildProcess;
using qv::test::TXvfb;
using qv::test::WaitForViewableWindow;
using qv::testing::TTempFolder;
using qv::testing::TUnwritableFolder;
using namespace std::chrono_literals;

// Generous: the sanitizer builds start Qt slowly on a busy machine.
constexpr auto kStartup = 60s;
// A server with nothing to shut down ends at once; this only bounds a hang.
constexpr auto kEnd = 10s;

const std::string kCouldNotStart = "Quorvane Server could not start: ";
const std::string kIgnoresUnknown = "Quorvane Server ignores the options it does not know:";

// What the child wrote after it ended (stdout and stderr together).
std::vector<std::string> RemainingLines(TChildProcess& child) {
    std::vector<std::string> lines;
    while (auto line = child.ReadLine(kEnd)) {
        lines.push_back(*line);
    }
    return lines;
}

// The harness removes DISPLAY, WAYLAND_DISPLAY, XDG_SESSION_TYPE and QT_QPA_PLATFORM from what the
// child inherits, so each case starts from a session without a display.
TEST(FirstContact, WithoutADisplayOneLineSaysWhatIsMissingAndTheServerEndsWith1) {
    struct TCase {
        const char* name;
        std::vector<std::string> arguments;
        std::vector<std::string> environment;
    };
    const TCase cases[] = {
        {"nothing set", {}, {}},
        {"the variables set but empty", {}, {"DISPLAY=", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM="}},
        {"-platform without a name", {"-platform"}, {}},
        {"the login item's and unknown options", {"--autostart", "-psn_0_4242"}, {}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TTempFolder home;
        std::vector<std::string> argv{QV_SERVER, "--update-manifest="};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        std::vector<std::string> environment{"HOME=" + home.Path()};
        environment.insert(environment.end(), c.environment.begin(), c.environment.end());
        TChildProcess server;
        std::string error;
        ASSERT_TRUE(server.Start(argv, environment, error, TChildProcess::TStderr::WithStdout)) << error;

        const std::optional<int> status = server.WaitForEnd(kEnd);
        const std::vector<std::string> lines = RemainingLines(server);
        EXPECT_TRUE(ExitedWith(status, 1)) << DescribeWaitStatus(status) << "\n" << JoinedLines(lines);
        ASSERT_EQ(lines.size(), 1u) << JoinedLines(lines);
        EXPECT_NE(lines[0].find("needs a graphical session"), std::string::npos) << lines[0];
        EXPECT_NE(lines[0].find("xvfb-run"), std::string::npos) << lines[0];
        // Nothing of the server ran: no settings file was made.
        EXPECT_TRUE(qv::testing::FolderEntries(home.Path()).empty());
    }
}

// A display that is named but does not answer: the X server has gone, or DISPLAY came from another
// session. Qt would print each plugin's reason and abort with advice to reinstall.
TEST(FirstContact, AnUnreachableDisplayIsOneLineAndExitCode1) {
    struct TCase {
        const char* name;
        std::vector<std::string> environment;
        std::vector<std::string> arguments;
        std::string named;
    };
    TTempFolder nowhere;
    const std::string missingSocket = nowhere.File("no-compositor-here");
    const TCase cases[] = {
        // No X server runs on so high a number; the socket path is simply absent.
        {"DISPLAY without a server", {"DISPLAY=:64999"}, {}, "DISPLAY=\":64999\""},
        {"-display without a server", {}, {"-display", ":64999"}, "QT_QPA_PLATFORM unset"},
        {"Wayland without a compositor",
         {"QT_QPA_PLATFORM=wayland", "WAYLAND_DISPLAY=" + missingSocket},
         {},
         "WAYLAND_DISPLAY=\"" + missingSocket + "\""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TTempFolder home;
        TTempFolder temporary;
        std::vector<std::string> argv{QV_SERVER, "--update-manifest="};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        // The instance claim in the home folder, so that the test sees it given back.
        std::vector<std::string> environment{"HOME=" + home.Path(), "TMPDIR=" + temporary.Path(),
                                             "XDG_RUNTIME_DIR="};
        environment.insert(environment.end(), c.environment.begin(), c.environment.end());
        TChildProcess server;
        std::string error;
        ASSERT_TRUE(server.Start(argv, environment, error, TChildProcess::TStderr::WithStdout)) << error;

        const std::optional<int> status = server.WaitForEnd(kStartup);
        const std::vector<std::string> lines = RemainingLines(server);
        EXPECT_TRUE(ExitedWith(status, 1)) << DescribeWaitStatus(status) << "\n" << JoinedLines(lines);
        ASSERT_EQ(lines.size(), 1u) << JoinedLines(lines);
        EXPECT_EQ(lines[0].rfind("Quorvane Server could not open the graphical session it was given (", 0),
                  0u)
            << lines[0];
        EXPECT_NE(lines[0].find(c.named), std::string::npos) << lines[0];
        EXPECT_NE(lines[0].find("xvfb-run"), std::string::npos) << lines[0];
        // The claim was given back and nothing else was written.
        EXPECT_TRUE(qv::testing::FolderEntries(home.Path()).empty())
            << JoinedLines(qv::testing::FolderEntries(home.Path()));
    }
}

// Without XDG_RUNTIME_DIR (over SSH, from cron) the server gives Qt a private folder instead of
// letting it warn at every start; a folder in that place that is not private is named instead.
TEST(FirstContact, WithoutXdgRuntimeDirTheStartMakesAPrivateFolderOrSaysWhy) {
    if (TXvfb::Find().empty()) {
        GTEST_SKIP() << "Xvfb is not installed";
    }
    struct TCase {
        const char* name;
        // The mode of a folder made in the server's place before it starts; 0: none is there.
        mode_t madeBefore;
        bool provided;
    };
    const TCase cases[] = {
        {"nothing there yet", 0, true},
        {"a private folder from an earlier start", 0700, true},
        {"a folder others may enter", 0755, false},
    };
    TXvfb xvfb;
    std::string error;
    ASSERT_TRUE(xvfb.Start({}, error)) << error;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TTempFolder home;
        TTempFolder temporary;
        const std::string folder = temporary.File("quorvane-runtime-" + std::to_string(::geteuid()));
        if (c.madeBefore != 0) {
            ASSERT_EQ(::mkdir(folder.c_str(), c.madeBefore), 0);
            ASSERT_EQ(::chmod(folder.c_str(), c.madeBefore), 0);
        }
        TChildProcess server;
        ASSERT_TRUE(server.Start({QV_SERVER, "--update-manifest="},
                                 {"HOME=" + home.Path(), "TMPDIR=" + temporary.Path(),
                                  "XDG_RUNTIME_DIR=", "DISPLAY=" + xvfb.Display(),
                                  std::string("LSAN_OPTIONS=suppressions=") + QV_LSAN_SUPPRESSIONS},
                                 error, TChildProcess::TStderr::WithStdout))
            << error;
        ASSERT_TRUE(WaitForViewableWindow(xvfb.Display(), "Quorvane Server", kStartup))
            << "the window did not appear on " << xvfb.Display();
        ASSERT_EQ(::kill(server.Pid(), SIGTERM), 0);
        const std::optional<int> status = server.WaitForEnd(kEnd);
        const std::vector<std::string> lines = RemainingLines(server);
        EXPECT_TRUE(ExitedWith(status, 0)) << DescribeWaitStatus(status) << "\n" << JoinedLines(lines);

        std::vector<std::string> aboutTheFolder;
        for (const std::string& line : lines) {
            if (line.find("XDG_RUNTIME_DIR") != std::string::npos) {
                aboutTheFolder.push_back(line);
            }
        }
        if (c.provided) {
            EXPECT_TRUE(aboutTheFolder.empty()) << JoinedLines(lines);
            EXPECT_EQ(qv::testing::PermissionBits(folder), 0700u);
        } else {
            // Ours comes first and names the folder; Qt's own warning may follow.
            ASSERT_FALSE(aboutTheFolder.empty()) << JoinedLines(lines);
            EXPECT_EQ(aboutTheFolder[0].rfind("Quorvane Server leaves XDG_RUNTIME_DIR unset", 0), 0u)
                << aboutTheFolder[0];
            EXPECT_NE(aboutTheFolder[0].find(folder), std::string::npos) << aboutTheFolder[0];
            EXPECT_EQ(qv::testing::PermissionBits(folder), 0755u);
        }
    }
}

// ---- a start that fails: its box is open, and a signal must still end the process ----

enum class THome {
    // A home folder that does not exist, as system users have ("/nonexistent").
    Missing,
    // One that refuses new files.
    Unwritable,
};

enum class TPlatform {
    OffscreenByVariable,
    OffscreenByOption,
    OffscreenByDoubleDashOption,
    XvfbByVariable,
    // "-display :N", which the X11 platform takes out of the arguments.
    XvfbByOption,
};

struct TFailedStart {
    const char* name;
    THome home;
    TPlatform platform;
    int signal;
    std::vector<std::string> extraArguments;
    // The arguments the server must name as unknown, as it quotes them; empty: no such line.
    std::string unknownNamed;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const TFailedStart& c, std::ostream* out) {
    *out << c.name;
}

class FailedStart : public ::testing::TestWithParam<TFailedStart> {};

TEST_P(FailedStart, TheErrorIsReportedAndASignalEndsTheProcessWhileItsBoxIsOpen) {
    const TFailedStart& c = GetParam();
    TTempFolder folder;
    std::string home = folder.Path() + "/missing";
    std::optional<TUnwritableFolder> unwritable;
    if (c.home == THome::Unwritable) {
        home = folder.Path();
        unwritable.emplace(home);
        if (!unwritable->Engaged()) {
            GTEST_SKIP() << "cannot make a folder unwritable here";
        }
    }

    std::vector<std::string> argv{QV_SERVER, "--update-manifest="};
    std::vector<std::string> environment{"HOME=" + home};
    TXvfb xvfb;
    std::string error;
    switch (c.platform) {
    case TPlatform::OffscreenByVariable:
        environment.push_back("QT_QPA_PLATFORM=offscreen");
        break;
    case TPlatform::OffscreenByOption:
        argv.insert(argv.end(), {"-platform", "offscreen"});
        break;
    case TPlatform::OffscreenByDoubleDashOption:
        argv.insert(argv.end(), {"--platform", "offscreen"});
        break;
    case TPlatform::XvfbByVariable:
    case TPlatform::XvfbByOption:
        if (TXvfb::Find().empty()) {
            GTEST_SKIP() << "Xvfb is not installed";
        }
        ASSERT_TRUE(xvfb.Start({}, error)) << error;
        if (c.platform == TPlatform::XvfbByVariable) {
            environment.push_back("DISPLAY=" + xvfb.Display());
        } else {
            argv.insert(argv.end(), {"-display", xvfb.Display()});
        }
        break;
    }
    argv.insert(argv.end(), c.extraArguments.begin(), c.extraArguments.end());

    TChildProcess server;
    ASSERT_TRUE(server.Start(argv, environment, error, TChildProcess::TStderr::WithStdout)) << error;
    std::vector<std::string> before;
    const auto failure = server.ReadLineStartingWith(kCouldNotStart, kStartup, &before);
    ASSERT_TRUE(failure.has_value()) << "no start-up failure reported; the output was:\n"
                                     << JoinedLines(before);
    EXPECT_NE(failure->find(home), std::string::npos) << *failure;

    std::vector<std::string> named;
    for (const std::string& line : before) {
        if (line.rfind(kIgnoresUnknown, 0) == 0) {
            named.push_back(line);
        }
    }
    if (c.unknownNamed.empty()) {
        EXPECT_TRUE(named.empty()) << JoinedLines(named);
    } else {
        EXPECT_EQ(named, std::vector<std::string>{kIgnoresUnknown + " " + c.unknownNamed})
            << JoinedLines(before);
    }

    if (!xvfb.Display().empty()) {
        ASSERT_TRUE(WaitForViewableWindow(xvfb.Display(), "Quorvane Server", kStartup))
            << "the error box did not appear on " << xvfb.Display();
    }
    ASSERT_EQ(::kill(server.Pid(), c.signal), 0);
    const std::optional<int> status = server.WaitForEnd(kEnd);
    EXPECT_TRUE(ExitedWith(status, 1)) << DescribeWaitStatus(status);
}

INSTANTIATE_TEST_SUITE_P(
    FirstContact, FailedStart,
    ::testing::Values(
        TFailedStart{
            "SigtermOffscreenByVariable", THome::Missing, TPlatform::OffscreenByVariable, SIGTERM, {}, ""},
        TFailedStart{"SigintUnwritableHome", THome::Unwritable, TPlatform::OffscreenByOption, SIGINT, {}, ""},
        TFailedStart{"SighupWithUnknownOptions",
                     THome::Missing,
                     TPlatform::OffscreenByDoubleDashOption,
                     SIGHUP,
                     {"--AUTOSTART", "-psn_0_4242", "", "two words", "--update-manifest"},
                     R"("-psn_0_4242" "" "two words" "--update-manifest")"},
        TFailedStart{"SigtermBoxOnXvfb", THome::Missing, TPlatform::XvfbByVariable, SIGTERM, {}, ""},
        TFailedStart{"SighupBoxOnXvfbByOption", THome::Missing, TPlatform::XvfbByOption, SIGHUP, {}, ""}),
    [](const ::testing::TestParamInfo<TFailedStart>& test) { return std::string(test.param.name); });

// A security file that is no file of the user's (a FIFO, which a plain open would wait on forever,
// and a link to an endless device) ends the start at once with the reason, in the language of the
// user's language file.
struct TRefusedSecurityFile {
    const char* name;
    bool fifo;            // else a link to /dev/zero
    const char* language; // the code in the language file
    std::string reason;   // the line after kCouldNotStart, %s standing for the file
};

void PrintTo(const TRefusedSecurityFile& c, std::ostream* out) {
    *out << c.name;
}

class RefusedSecurityFile : public ::testing::TestWithParam<TRefusedSecurityFile> {};

TEST_P(RefusedSecurityFile, TheStartFailsWithTheReasonInsteadOfHanging) {
    const TRefusedSecurityFile& c = GetParam();
    TTempFolder home;
    const std::string securityFile = home.Path() + "/.quorvane_server_security.ini";
    if (c.fifo) {
        ASSERT_EQ(::mkfifo(securityFile.c_str(), 0600), 0);
    } else {
        ASSERT_EQ(::symlink("/dev/zero", securityFile.c_str()), 0);
    }
    const std::string languageFile = home.Path() + "/.quorvane_server.ini";
    qv::testing::WriteAll(languageFile, std::string("[General]\nLanguage=") + c.language + "\n");
    ASSERT_EQ(::chmod(languageFile.c_str(), 0600), 0);

    TChildProcess server;
    std::string error;
    ASSERT_TRUE(server.Start({QV_SERVER, "--update-manifest=", "-platform", "offscreen"},
                             {"HOME=" + home.Path()}, error, TChildProcess::TStderr::WithStdout))
        << error;
    std::vector<std::string> before;
    const auto failure = server.ReadLineStartingWith(kCouldNotStart, kStartup, &before);
    ASSERT_TRUE(failure.has_value()) << "no start-up failure reported; the output was:\n"
                                     << JoinedLines(before);
    std::string expected = c.reason;
    expected.replace(expected.find("%s"), 2, securityFile);
    EXPECT_EQ(*failure, kCouldNotStart + expected);
    ASSERT_EQ(::kill(server.Pid(), SIGTERM), 0);
    const std::optional<int> status = server.WaitForEnd(kEnd);
    EXPECT_TRUE(ExitedWith(status, 1)) << DescribeWaitStatus(status);
}

INSTANTIATE_TEST_SUITE_P(
    FirstContact, RefusedSecurityFile,
    ::testing::Values(TRefusedSecurityFile{"Fifo", true, "en",
                                           "The settings file \"%s\" is not used: it is not a regular file"},
                      TRefusedSecurityFile{"LinkToDevZero", false, "ja",
                                           "設定ファイル「%s」は使用しません：通常のファイルではありません"}),
    [](const ::testing::TestParamInfo<TRefusedSecurityFile>& test) { return std::string(test.param.name); });

} // namespace
