#include <gtest/gtest.h>

#include <ostream>
#include <regex>
#include <string>

#include "AppleScriptLiteral.h"
#include "TestShell.h"
#include "uMacUninstallCommand.h"
#include "uUninstallQuoting.h"
#include "uUninstallTexts.h"

namespace qv {
namespace {

// The fragments for the user O'Neil (uid 501), as the shell must receive them.
const std::string kBootout =
    R"(/bin/launchctl bootout gui/501 '/Users/O'\''Neil/Library/LaunchAgents/com.vendarel.QuorvaneServer.plist')"
    R"( >/dev/null 2>&1 || /bin/launchctl bootout 'gui/501/com.vendarel.QuorvaneServer' >/dev/null 2>&1 || true; )";
const std::string kRemoveLoginItem =
    R"(/bin/rm -f '/Users/O'\''Neil/Library/LaunchAgents/com.vendarel.QuorvaneServer.plist'; )";
const std::string kPattern =
    R"('^/Applications/Quorvane_Server\.app/Contents/MacOS/Quorvane_Server([[:space:]].*)?$')";
const std::string kTerm =
    "/usr/bin/pkill -TERM -u 501 -f " + kPattern + " >/dev/null 2>&1 || true; /bin/sleep 2; ";
const std::string kKill = "/usr/bin/pkill -KILL -u 501 -f " + kPattern + " >/dev/null 2>&1 || true; ";
const std::string kRemoveSettings =
    R"(/bin/rm -f '/Users/O'\''Neil/.quorvane_server.ini' '/Users/O'\''Neil/.quorvane_server_security.ini')"
    R"( '/Users/O'\''Neil/.quorvane_server_history.csv'; )";
const std::string kRemoveBundles =
    R"(/bin/rm -rf '/Applications/Quorvane_Server.app' '/Applications/Quorvane Server Uninstaller.app'; )";
const std::string kForget =
    "/usr/sbin/pkgutil --forget 'com.vendarel.QuorvaneServer' >/dev/null 2>&1 || true";

struct TCommandCase {
    const char* Name;
    TUninstallMode Mode;
    std::string Home;
    std::string Expected;

    friend void PrintTo(const TCommandCase& c, std::ostream* os) { *os << c.Name; }
};

class MacCommand : public testing::TestWithParam<TCommandCase> {};

TEST_P(MacCommand, IsTheFragmentsInOrder) {
    EXPECT_EQ(MacUninstallCommand(GetParam().Mode, GetParam().Home, 501), GetParam().Expected);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, MacCommand,
    testing::Values(TCommandCase{"KeepSettings", umKeepSettings, "/Users/O'Neil",
                                 kBootout + kRemoveLoginItem + kTerm + kKill + kRemoveBundles + kForget},
                    TCommandCase{"RemoveEverything", umRemoveEverything, "/Users/O'Neil",
                                 kBootout + kRemoveLoginItem + kTerm + kKill + kRemoveSettings +
                                     kRemoveBundles + kForget},
                    // A home folder given with a trailing separator joins without a second one.
                    TCommandCase{"HomeWithTrailingSlash", umRemoveEverything, "/Users/O'Neil/",
                                 kBootout + kRemoveLoginItem + kTerm + kKill + kRemoveSettings +
                                     kRemoveBundles + kForget}),
    [](const testing::TestParamInfo<TCommandCase>& test) { return std::string(test.param.Name); });

// Runs the command with every tool replaced by a shell function that prints its arguments (to fd 3,
// past the command's own redirections) and fails, so every "||" alternative runs too.
std::string ToolCalls(std::string command) {
    for (const char* tool :
         {"/bin/launchctl", "/bin/rm", "/usr/bin/pkill", "/bin/sleep", "/usr/sbin/pkgutil"}) {
        const std::string path = tool;
        const std::string name = path.substr(path.rfind('/') + 1);
        for (auto at = command.find(path); at != std::string::npos; at = command.find(path, at)) {
            command.replace(at, path.size(), "record " + name);
        }
    }
    const std::string script =
        "record() { printf '%s|' \"$@\" >&3; printf '\\n' >&3; return 1; }; " + command;
    return ShellOutput("/bin/sh -c " + ShellQuote(script) + " 3>&1");
}

TEST(MacCommandInTheShell, ToolsReceiveTheHomeFolderUnchanged) {
    const std::string plist = "/Users/O'Neil/Library/LaunchAgents/com.vendarel.QuorvaneServer.plist";
    const std::string pattern =
        "^/Applications/Quorvane_Server\\.app/Contents/MacOS/Quorvane_Server([[:space:]].*)?$";
    const std::string common = "launchctl|bootout|gui/501|" + plist + "|\n" +
                               "launchctl|bootout|gui/501/com.vendarel.QuorvaneServer|\n" + "rm|-f|" + plist +
                               "|\n" + "pkill|-TERM|-u|501|-f|" + pattern + "|\n" + "sleep|2|\n" +
                               "pkill|-KILL|-u|501|-f|" + pattern + "|\n";
    const std::string bundles =
        "rm|-rf|/Applications/Quorvane_Server.app|/Applications/Quorvane Server Uninstaller.app|\n"
        "pkgutil|--forget|com.vendarel.QuorvaneServer|\n";
    EXPECT_EQ(ToolCalls(MacUninstallCommand(umKeepSettings, "/Users/O'Neil", 501)), common + bundles);
    EXPECT_EQ(ToolCalls(MacUninstallCommand(umRemoveEverything, "/Users/O'Neil", 501)),
              common +
                  "rm|-f|/Users/O'Neil/.quorvane_server.ini|/Users/O'Neil/.quorvane_server_security.ini|"
                  "/Users/O'Neil/.quorvane_server_history.csv|\n" +
                  bundles);
}

TEST(MacCommandInTheShell, EndsWithSuccessWhateverFails) {
    // Every tool fails in ToolCalls' stand-ins; the command as a whole must still succeed.
    std::string command = MacUninstallCommand(umRemoveEverything, "/Users/O'Neil", 501);
    for (const char* tool :
         {"/bin/launchctl", "/bin/rm", "/usr/bin/pkill", "/bin/sleep", "/usr/sbin/pkgutil"}) {
        for (auto at = command.find(tool); at != std::string::npos; at = command.find(tool, at)) {
            command.replace(at, std::string(tool).size(), "false");
        }
    }
    int status = -1;
    ShellOutput("/bin/sh -c " + ShellQuote(command), &status);
    EXPECT_EQ(status, 0);
}

struct TProcessCase {
    const char* CommandLine;
    bool IsServer;

    friend void PrintTo(const TProcessCase& c, std::ostream* os) { *os << c.CommandLine; }
};

class MacServerPattern : public testing::TestWithParam<TProcessCase> {};

TEST_P(MacServerPattern, MatchesTheServerWithOrWithoutArguments) {
    const std::regex pattern(std::string(kMacServerProcessPattern), std::regex::extended);
    EXPECT_EQ(std::regex_search(GetParam().CommandLine, pattern), GetParam().IsServer)
        << GetParam().CommandLine;
}

INSTANTIATE_TEST_SUITE_P(
    CommandLines, MacServerPattern,
    testing::Values(
        TProcessCase{"/Applications/Quorvane_Server.app/Contents/MacOS/Quorvane_Server", true},
        TProcessCase{"/Applications/Quorvane_Server.app/Contents/MacOS/Quorvane_Server --autostart", true},
        TProcessCase{"/Applications/Quorvane_Server.app/Contents/MacOS/Quorvane_Server\t-x", true},
        TProcessCase{"/Applications/Quorvane_Server.app/Contents/MacOS/Quorvane_Server2", false},
        TProcessCase{"/Applications/Quorvane_Server.app/Contents/MacOS/Quorvane_Server_Helper", false},
        TProcessCase{"/Applications/Quorvane_ServerXapp/Contents/MacOS/Quorvane_Server", false},
        TProcessCase{"/usr/bin/open /Applications/Quorvane_Server.app/Contents/MacOS/Quorvane_Server", false},
        TProcessCase{"/Applications/Quorvane_Server.app/Contents/MacOS/Quorvane_Server.bak", false}));

TEST(MacScriptSource, WrapsTheCommandAndThePromptAsAppleScriptStrings) {
    for (TUninstallLanguage language : {ulEnglish, ulTraditionalChinese, ulJapanese}) {
        const std::string command = MacUninstallCommand(umRemoveEverything, "/Users/O'Neil \"Q\"", 501);
        const std::string prompt = UninstallTexts(language).AdminPrompt;
        const std::string source = MacUninstallScriptSource(command, prompt);

        const std::string head = "do shell script ";
        const std::string middle = " with administrator privileges with prompt ";
        ASSERT_EQ(source.rfind(head, 0), 0U) << source;
        const auto split = source.find(middle);
        ASSERT_NE(split, std::string::npos) << source;
        std::string readCommand;
        std::string readPrompt;
        ASSERT_TRUE(ReadAppleScriptLiteral(source.substr(head.size(), split - head.size()), readCommand));
        ASSERT_TRUE(ReadAppleScriptLiteral(source.substr(split + middle.size()), readPrompt));
        EXPECT_EQ(readCommand, command);
        EXPECT_EQ(readPrompt, prompt);
    }
    // The shell's escaped apostrophe and the pattern's escaped dot each get one more backslash.
    const std::string source = MacUninstallScriptSource(
        MacUninstallCommand(umKeepSettings, "/Users/O'Neil", 501), UninstallTexts(ulEnglish).AdminPrompt);
    EXPECT_NE(source.find(R"('/Users/O'\\''Neil/Library/LaunchAgents/)"), std::string::npos) << source;
    EXPECT_NE(source.find(R"(Quorvane_Server\\.app)"), std::string::npos) << source;
    EXPECT_NE(
        source.find(R"( with prompt "Administrator privileges are required to uninstall Quorvane Server.")"),
        std::string::npos);
}

} // namespace
} // namespace qv
