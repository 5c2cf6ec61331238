// The uninstaller run for real: the project is installed with `cmake --install` into a scratch
// prefix whose name needs quoting, the server runs from there with a scratch HOME, and the
// installed uninstaller removes it.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <ostream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "TestProcess.h"

namespace qv::test {
namespace {

namespace fs = std::filesystem;

// Each expected message is compared with the uninstaller's whole standard output, so the blank
// line in the middle and the final newline count as much as the words.
const std::string kKeptEnglish =
    "Quorvane Server has been uninstalled.\n\nLanguage, Server ID, and pairing data were preserved.\n";
const std::string kKeptJapanese =
    "Quorvane Server をアンインストールしました。\n\n言語、Server ID、ペアリング情報は保持されます。\n";
const std::string kRemovedChinese = "Quorvane Server 與所有使用者設定已完整移除。\n";
// A failure message starts with this and goes on with the reason. BrokenList checks the two parts
// separately, because the reason differs from case to case.
const std::string kFailurePrefix = "Unable to complete the uninstall:\n";

// The installed server runs without an update check.
const std::vector<std::string> kServerArguments{"--update-manifest="};

// The exit status of a program that ended on its own; -1 otherwise.
int ExitCode(const TFinished& finished) {
    // WEXITSTATUS means something only after WIFEXITED, so a program ended by a signal or killed
    // at the deadline gives -1, which no case here expects.
    return finished.Ended && WIFEXITED(finished.Status) ? WEXITSTATUS(finished.Status) : -1;
}

// Reads the file byte for byte. A file that cannot be opened reads as empty text, so a comparison
// with the expected text fails instead of throwing.
std::string ReadText(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Creates the folders on the way and replaces an existing file. The stream is a temporary, closed
// at the end of the statement, so a program started next sees the complete text.
void WriteText(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Splits at newlines and drops empty lines: "a\n\nb" gives "a" and "b". A last line without a
// newline is kept.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) {
        if (!line.empty()) {
            lines.push_back(line);
        }
    }
    return lines;
}

// A folder of its own for one test, removed with everything in it when the object goes. Child
// processes using it have to be ended first; the tests keep them in local variables, which are
// destroyed before the fixture that owns this folder.
class TScratch {
public:
    TScratch() {
        // mkdtemp overwrites the six X in place with a unique ending, so it needs a writable
        // buffer, and the name is valid only after the call succeeded.
        std::string pattern = (fs::temp_directory_path() / "qv-uninstall-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        FPath = pattern;
    }
    ~TScratch() {
        // The overload with an error code reports a failed removal here instead of throwing, which
        // would end the test program from inside a destructor.
        std::error_code ignored;
        fs::remove_all(FPath, ignored);
    }
    const fs::path& Path() const { return FPath; }

private:
    fs::path FPath;
};

// The environment every uninstaller and server run gets: the scratch HOME, English unless a case
// says otherwise, and none of the test runner's own XDG or language settings.
TEnvironment UserEnvironment(const fs::path& home) {
    // A variable without a value is removed from the inherited environment. LC_ALL, LC_MESSAGES or
    // LANGUAGE left over from the runner could outrank LANG and change the language of the
    // compared messages. The offscreen platform lets Qt programs run without a display.
    return {{"HOME", home.string()},         {"LANG", "C.UTF-8"},           {"LANGUAGE", std::nullopt},
            {"LC_ALL", std::nullopt},        {"LC_MESSAGES", std::nullopt}, {"XDG_CONFIG_HOME", std::nullopt},
            {"QT_QPA_PLATFORM", "offscreen"}};
}

// Gives each test a fresh prefix and home below one scratch folder. SetUp only chooses the paths
// and creates the home; a test calls Install before it uses Bin, Manifest or InstalledFiles, and
// may install again after an uninstall.
class InstalledCopy : public testing::Test {
protected:
    void SetUp() override {
        // Space, apostrophe and dollar: every path the uninstaller hands to a shell needs quoting.
        FPrefix = FScratch.Path() / "Quorvane O'Neil $prefix";
        FHome = FScratch.Path() / "home";
        fs::create_directories(FHome);
    }

    fs::path Bin(const std::string& name) const { return FPrefix / "bin" / name; }
    // The list of installed files, one path per line, relative to the prefix.
    fs::path Manifest() const { return FPrefix / "share/quorvane-server/installed-files"; }

    // A fatal assertion leaves only this method, not the test that called it, so callers wrap the
    // call in ASSERT_NO_FATAL_FAILURE.
    void Install() {
        const TFinished install =
            RunToEnd({QV_CMAKE, "--install", QV_BUILD_DIR, "--prefix", FPrefix.string()}, {});
        ASSERT_TRUE(install.Ended);
        ASSERT_EQ(ExitCode(install), 0) << install.Output << install.ErrorOutput;
        ASSERT_TRUE(fs::exists(Manifest()));
    }

    // Reads the list as it is now and makes its entries absolute. Call it before uninstalling or
    // damaging the list: without the list the result is empty, and loops over it would check
    // nothing.
    std::vector<fs::path> InstalledFiles() const {
        std::vector<fs::path> files;
        for (const std::string& line : Lines(ReadText(Manifest()))) {
            files.push_back(FPrefix / line);
        }
        return files;
    }

    // In `home`, FHome unless given: one server runs per home folder, so a second one needs its own.
    std::unique_ptr<TChild> StartServer(const std::vector<std::string>& arguments, fs::path home = {}) {
        // An empty path stands for FHome because a default argument cannot name a non-static
        // member.
        if (home.empty()) {
            home = FHome;
        }
        std::vector<std::string> argv{Bin("Quorvane_Server").string()};
        for (const std::string& argument : kServerArguments) {
            argv.push_back(argument);
        }
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        // At start-up the server's store writes the security settings file with a new server id
        // when there is none: its appearance shows the installed server is running its own code.
        const fs::path security = home / ".quorvane_server_security.ini";
        // A settings file left from an earlier run would satisfy the wait below at once and prove
        // nothing. This matters after --keep-settings, which leaves the file in the home that the
        // reinstalled server uses again.
        fs::remove(security);
        auto child = std::make_unique<TChild>(argv, UserEnvironment(home));
        EXPECT_TRUE(WaitForFile(security.string(), 60s)) << "the server did not start";
        // A server that wrote its file and then ended would make the later check that the
        // uninstaller stopped it pass for the wrong reason.
        EXPECT_FALSE(child->WaitForEnd(0ms).has_value()) << "the server ended by itself";
        return child;
    }

    // A copy of the stand-in at `path`, started and ready.
    std::unique_ptr<TChild> StartStandIn(const fs::path& path,
                                         const std::vector<std::string>& arguments = {}) {
        if (!fs::exists(path)) {
            fs::copy_file(QV_STANDIN, path);
        }
        std::vector<std::string> argv{path.string()};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        auto child = std::make_unique<TChild>(argv, UserEnvironment(FHome));
        EXPECT_TRUE(child->WaitForLine("ready"));
        return child;
    }

    // Programs whose paths only begin with the server's: the uninstaller must leave them alone.
    std::vector<std::unique_ptr<TChild>> StartNeighbours() {
        // The second name is a single file name containing a space. Joined into one string, it
        // reads the same as the server's path followed by the argument --autostart, so matching a
        // command line as plain text would confuse the two.
        std::vector<std::unique_ptr<TChild>> neighbours;
        neighbours.push_back(StartStandIn(Bin("Quorvane_Server2")));
        neighbours.push_back(StartStandIn(Bin("Quorvane_Server --autostart")));
        return neighbours;
    }

    // The changes are laid over the user environment and win over it. A change without a value
    // removes the variable; one with a value brings back a variable that UserEnvironment removes,
    // such as XDG_CONFIG_HOME.
    TFinished Uninstall(const std::vector<std::string>& arguments, const TEnvironment& changes = {}) {
        TEnvironment environment = UserEnvironment(FHome);
        for (const auto& [name, value] : changes) {
            environment[name] = value;
        }
        std::vector<std::string> argv{Bin("Quorvane_Server_Uninstaller").string()};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return RunToEnd(argv, environment);
    }

    // Both settings files and the scan history file; a running server may have written the
    // security settings already.
    void WriteSettings() {
        // Call this after StartServer, which deletes the security settings file before it starts
        // the program. The texts are small but recognisable, so a test can tell a kept file from a
        // rewritten one.
        WriteText(FHome / ".quorvane_server.ini", "[General]\nLanguage=en\n");
        WriteText(FHome / ".quorvane_server_history.csv", "\xEF\xBB\xBFTime,Phone,Text\n");
        WriteText(FHome / ".quorvane_server_portal.ini", "[RemoteDesktop]\nRestoreToken=kept-grant\n");
        if (!fs::exists(FHome / ".quorvane_server_security.ini")) {
            WriteText(FHome / ".quorvane_server_security.ini",
                      "\xEF\xBB\xBF[Server]\nId=00112233445566778899aabbccddeeff\n\n");
        }
    }

    // The configuration folder is a parameter because the entry moves with XDG_CONFIG_HOME;
    // without that variable it is below .config in the home.
    static fs::path AutostartEntry(const fs::path& configHome) {
        return configHome / "autostart/com.vendarel.QuorvaneServer.desktop";
    }

    static void ExpectEnded(TChild& child, const char* what) {
        // The uninstaller waits for the server to end before it reports: no waiting here.
        EXPECT_TRUE(child.WaitForEnd(0ms).has_value())
            << what << " still runs after the uninstaller finished";
    }

    // Looks once at each child, without waiting, and reports every one that has ended rather than
    // stopping at the first.
    static void ExpectRunning(const std::vector<std::unique_ptr<TChild>>& children) {
        for (const auto& child : children) {
            EXPECT_FALSE(child->WaitForEnd(0ms).has_value()) << "pid " << child->Pid() << " was stopped";
        }
    }

    void ExpectRemoved(const std::vector<fs::path>& files) const {
        // An empty list would let the loop below pass without having looked at a single file.
        ASSERT_FALSE(files.empty());
        for (const fs::path& file : files) {
            // symlink_status looks at the link itself, so a symbolic link left behind with its
            // target gone still counts as not removed. Plain exists(file) would follow it and
            // report it as absent.
            EXPECT_FALSE(fs::exists(fs::symlink_status(file))) << file;
        }
        EXPECT_FALSE(fs::exists(FPrefix / "share/quorvane-server"));
    }

    TScratch FScratch;
    fs::path FPrefix;
    fs::path FHome;
};

// Two uninstalls in one scratch folder: the first keeps the settings, the second, after a
// reinstall, removes them. The neighbours run through both, so the second run also has to work
// around programs that the first one left in the bin folder.
TEST_F(InstalledCopy, KeepSettingsThenReinstallAndRemoveEverything) {
    ASSERT_NO_FATAL_FAILURE(Install());
    auto server = StartServer({});
    const fs::path otherHome = FScratch.Path() / "other home";
    fs::create_directories(otherHome);
    // Both servers run from the same prefix but in different homes. The uninstaller is run with
    // FHome alone and still has to end this one, since its program file is about to go.
    auto autostarted = StartServer({"--autostart"}, otherHome);
    WriteSettings();
    WriteText(AutostartEntry(FHome / ".config"), "[Desktop Entry]\n");
    auto neighbours = StartNeighbours();
    // Taken before the uninstaller runs, because the list is itself among the things removed.
    const std::vector<fs::path> installed = InstalledFiles();

    const TFinished keep = Uninstall({"--keep-settings"});
    ASSERT_TRUE(keep.Ended);
    EXPECT_EQ(ExitCode(keep), 0) << keep.ErrorOutput;
    EXPECT_EQ(keep.Output, kKeptEnglish);
    ExpectEnded(*server, "the server");
    ExpectEnded(*autostarted, "the server started with --autostart");
    ExpectRunning(neighbours);
    ExpectRemoved(installed);
    // The neighbour's file has to survive as well as its process: it is in the bin folder but not
    // in the list of installed files.
    EXPECT_TRUE(fs::exists(Bin("Quorvane_Server2")));
    EXPECT_FALSE(fs::exists(AutostartEntry(FHome / ".config")));
    // The text is compared here because WriteSettings fixed it. The security settings may hold an
    // id that the running server generated, so the test has no text to expect there.
    EXPECT_EQ(ReadText(FHome / ".quorvane_server.ini"), "[General]\nLanguage=en\n");
    EXPECT_TRUE(fs::exists(FHome / ".quorvane_server_security.ini"));
    EXPECT_TRUE(fs::exists(FHome / ".quorvane_server_history.csv"));
    EXPECT_TRUE(fs::exists(FHome / ".quorvane_server_portal.ini"));

    // Again after a reinstall, this time with everything, in Chinese and another config folder.
    ASSERT_NO_FATAL_FAILURE(Install());
    // The space in this folder's name tests the quoting of the configuration path, as FPrefix does
    // for the installation.
    const fs::path configHome = FScratch.Path() / "xdg config";
    WriteText(AutostartEntry(configHome), "[Desktop Entry]\n");
    // A decoy: the uninstaller is told of another configuration folder, so this entry has to be
    // still there at the end.
    WriteText(AutostartEntry(FHome / ".config"), "[Desktop Entry]\n");
    // Assigning destroys the first server's TChild, whose end has already been checked. The
    // neighbours are not started again; they are still the processes from the first round.
    server = StartServer({});
    const std::vector<fs::path> reinstalled = InstalledFiles();

    const TFinished everything = Uninstall(
        {"--remove-everything"}, {{"LANG", "zh_TW.UTF-8"}, {"XDG_CONFIG_HOME", configHome.string()}});
    ASSERT_TRUE(everything.Ended);
    EXPECT_EQ(ExitCode(everything), 0) << everything.ErrorOutput;
    EXPECT_EQ(everything.Output, kRemovedChinese);
    ExpectEnded(*server, "the reinstalled server");
    ExpectRunning(neighbours);
    ExpectRemoved(reinstalled);
    EXPECT_FALSE(fs::exists(FHome / ".quorvane_server.ini"));
    EXPECT_FALSE(fs::exists(FHome / ".quorvane_server_security.ini"));
    EXPECT_FALSE(fs::exists(FHome / ".quorvane_server_history.csv"));
    EXPECT_FALSE(fs::exists(FHome / ".quorvane_server_portal.ini"));
    EXPECT_FALSE(fs::exists(AutostartEntry(configHome)));
    // With XDG_CONFIG_HOME set, ~/.config is not where the server's entry lives.
    EXPECT_TRUE(fs::exists(AutostartEntry(FHome / ".config")));
}

struct TStopCase {
    const char* Name;
    std::vector<std::string> Arguments;
    bool Killed; // true: ended by SIGKILL; false: exited on its own with status 0
    friend void PrintTo(const TStopCase& c, std::ostream* os) { *os << c.Name; }
};

// WithParamInterface only adds GetParam. TestWithParam would bring in a second testing::Test base
// beside the one from InstalledCopy.
class ServerStop : public InstalledCopy, public testing::WithParamInterface<TStopCase> {};

TEST_P(ServerStop, IsPoliteFirstAndForcedAfterTheGrace) {
    ASSERT_NO_FATAL_FAILURE(Install());
    // Done before anything runs from this path, because Linux refuses to write to a program file
    // that is being executed.
    fs::copy_file(QV_STANDIN, Bin("Quorvane_Server"), fs::copy_options::overwrite_existing);
    auto server = StartStandIn(Bin("Quorvane_Server"), GetParam().Arguments);

    const TFinished result = Uninstall({"--keep-settings"}, {{"LANG", "ja_JP.UTF-8"}});
    ASSERT_TRUE(result.Ended);
    EXPECT_EQ(ExitCode(result), 0) << result.ErrorOutput;
    EXPECT_EQ(result.Output, kKeptJapanese);
    const std::optional<int> status = server->WaitForEnd(0ms);
    ASSERT_TRUE(status.has_value()) << "the server still runs";
    if (GetParam().Killed) {
        EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL);
    } else {
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "killed before it could clean up";
    }
}

// The last argument makes the case name part of the test name, so names have to be unique and made
// of letters and digits.
INSTANTIATE_TEST_SUITE_P(Servers, ServerStop,
                         testing::Values(TStopCase{"IgnoresTerm", {"--ignore-term"}, true},
                                         // Well within the grace of two seconds.
                                         TStopCase{"CleansUpOnTerm", {"--cleanup-ms=300"}, false}),
                         [](const testing::TestParamInfo<TStopCase>& test) { return test.param.Name; });

// One way to damage the list of installed files before the uninstaller reads it.
struct TBrokenListCase {
    const char* Name;
    std::string Line; // appended to the list; empty: the list is deleted
    friend void PrintTo(const TBrokenListCase& c, std::ostream* os) { *os << c.Name; }
};

class BrokenList : public InstalledCopy, public testing::WithParamInterface<TBrokenListCase> {};

// A list that cannot be used has to stop the uninstaller before its first change: the server runs
// on, and the files, the settings and the start entry stay, even with --remove-everything.
TEST_P(BrokenList, ChangesNothingAndSaysWhy) {
    ASSERT_NO_FATAL_FAILURE(Install());
    // Read while the list is still intact; after the damage it would be missing or name the file
    // outside too.
    const std::vector<fs::path> installed = InstalledFiles();
    // This is where the line "../outside" leads: the prefix lies directly in the scratch folder,
    // so one step up from it reaches this file. If the uninstaller followed the line, the file
    // would be gone at the end.
    const fs::path outside = FScratch.Path() / "outside";
    WriteText(outside, "not part of the installation");
    if (GetParam().Line.empty()) {
        fs::remove(Manifest());
    } else {
        std::ofstream(Manifest(), std::ios::app) << GetParam().Line << "\n";
    }
    auto server = StartServer({});
    WriteSettings();
    WriteText(AutostartEntry(FHome / ".config"), "[Desktop Entry]\n");

    const TFinished result = Uninstall({"--remove-everything"});
    ASSERT_TRUE(result.Ended);
    EXPECT_EQ(ExitCode(result), 1);
    // rfind with position 0 compares only at the start of the text, so this asks whether the
    // message begins with the prefix.
    EXPECT_EQ(result.ErrorOutput.rfind(kFailurePrefix, 0), 0U) << result.ErrorOutput;
    // The prefix followed by nothing but a newline is exactly one character longer than the prefix
    // and still fails; there has to be at least one more character.
    EXPECT_GT(result.ErrorOutput.size(), kFailurePrefix.size() + 1) << "the reason is missing";
    EXPECT_TRUE(result.Output.empty());
    EXPECT_FALSE(server->WaitForEnd(0ms).has_value()) << "the server was stopped";
    for (const fs::path& file : installed) {
        // In the Missing case the test deleted the list itself, so its absence says nothing about
        // the uninstaller.
        if (file != Manifest()) {
            EXPECT_TRUE(fs::exists(file)) << file;
        }
    }
    EXPECT_TRUE(fs::exists(outside));
    EXPECT_TRUE(fs::exists(FHome / ".quorvane_server.ini"));
    EXPECT_TRUE(fs::exists(FHome / ".quorvane_server_security.ini"));
    EXPECT_TRUE(fs::exists(AutostartEntry(FHome / ".config")));
}

INSTANTIATE_TEST_SUITE_P(Lists, BrokenList,
                         testing::Values(TBrokenListCase{"Missing", ""},
                                         TBrokenListCase{"PointsOutside", "../outside"}),
                         [](const testing::TestParamInfo<TBrokenListCase>& test) { return test.param.Name; });

// A command line that ends with the usage text. Asked-for help goes to standard output with status
// 0; a wrong command line sends it to standard error with status 2.
struct TOptionCase {
    const char* Name;
    std::vector<std::string> Arguments;
    int ExitStatus;
    bool UsageOnStandardOutput;
    friend void PrintTo(const TOptionCase& c, std::ostream* os) { *os << c.Name; }
};

class Options : public InstalledCopy, public testing::WithParamInterface<TOptionCase> {};

// No option here is a valid request to uninstall, so the whole installation has to be there
// afterwards, also in the cases that contain --remove-everything.
TEST_P(Options, AreCheckedBeforeAnythingIsRemoved) {
    ASSERT_NO_FATAL_FAILURE(Install());
    const std::vector<fs::path> installed = InstalledFiles();
    const TFinished result = Uninstall(GetParam().Arguments);
    ASSERT_TRUE(result.Ended);
    EXPECT_EQ(ExitCode(result), GetParam().ExitStatus);
    const std::string& usage = GetParam().UsageOnStandardOutput ? result.Output : result.ErrorOutput;
    EXPECT_NE(usage.find("Usage: Quorvane_Server_Uninstaller"), std::string::npos) << result.ErrorOutput;
    for (const fs::path& file : installed) {
        EXPECT_TRUE(fs::exists(file)) << file;
    }
}

// "--keep-setting" lacks the last letter, so a shortened option must not be taken for the full
// one. "now" follows a valid answer, so a valid option must not be acted on before the rest has
// been checked.
INSTANTIATE_TEST_SUITE_P(
    Arguments, Options,
    testing::Values(TOptionCase{"Help", {"--help"}, 0, true},
                    TOptionCase{"BothAnswers", {"--keep-settings", "--remove-everything"}, 2, false},
                    TOptionCase{"Unknown", {"--keep-setting"}, 2, false},
                    TOptionCase{"UnknownBesideAnAnswer", {"--remove-everything", "now"}, 2, false}),
    [](const testing::TestParamInfo<TOptionCase>& test) { return test.param.Name; });

// ---- another user: pkexec only where the installation is not the user's ---------------------------

constexpr uid_t kOtherUser = 65534; // nobody

struct TPkexecCase {
    const char* Name;
    bool InstallationOwnedByUser;
    std::string PkexecBehaviour; // what the stand-in pkexec does: "dismiss" (126) or "refuse" (127)
    bool PkexecCalled;
    int ExitCode;
    std::string ErrorOutput;
    bool Removed;
    friend void PrintTo(const TPkexecCase& c, std::ostream* os) { *os << c.Name; }
};

class AnotherUser : public InstalledCopy, public testing::WithParamInterface<TPkexecCase> {
protected:
    // GTEST_SKIP returns from SetUp, and GoogleTest then leaves out the test body. It comes first
    // so that nothing is prepared for a test that will not run.
    void SetUp() override {
        if (geteuid() != 0) {
            GTEST_SKIP() << "running the uninstaller as another user needs root";
        }
        InstalledCopy::SetUp();
        // mkdtemp creates the folder for its owner alone (0700). With 0755 the other user can
        // reach the prefix and the home inside it.
        fs::permissions(FScratch.Path(), fs::perms::owner_all | fs::perms::group_read |
                                             fs::perms::group_exec | fs::perms::others_read |
                                             fs::perms::others_exec);
    }

    // Hands a file or a whole tree to the other user. lchown changes a symbolic link itself, never
    // its target, which could lie outside the scratch folder.
    static void GiveToUser(const fs::path& path) {
        ASSERT_EQ(lchown(path.c_str(), kOtherUser, kOtherUser), 0) << path;
        if (fs::is_directory(fs::symlink_status(path))) {
            // The iterator does not return the starting folder, so that one is changed separately
            // above.
            for (const auto& item : fs::recursive_directory_iterator(path)) {
                ASSERT_EQ(lchown(item.path().c_str(), kOtherUser, kOtherUser), 0) << item.path();
            }
        }
    }

    // Puts setpriv in front of the command. It changes the user and then replaces itself with the
    // command, so the child's pid is that of the program. Clearing the groups drops root's
    // supplementary groups, which could otherwise still grant access. The number has to match
    // kOtherUser.
    static std::vector<std::string> AsUser(std::vector<std::string> argv) {
        argv.insert(argv.begin(), {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
        return argv;
    }

    // A pkexec that records its arguments and then behaves as QV_PKEXEC_BEHAVIOUR says.
    fs::path WriteFakePkexec() {
        const fs::path folder = FScratch.Path() / "fake bin";
        // printf repeats its format for each argument, so one call appends one line per argument.
        // Any behaviour other than "dismiss" takes the last branch, which prints an error and ends
        // with 127.
        WriteText(folder / "pkexec",
                  "#!/bin/sh\n"
                  "printf '%s\\n' \"$@\" >> \"$QV_PKEXEC_CALLS\"\n"
                  "case \"$QV_PKEXEC_BEHAVIOUR\" in\n"
                  "dismiss) exit 126 ;;\n"
                  "*) printf 'Error executing command as another user: Not authorized\\n\\n"
                  "This incident has been reported.\\n' >&2; exit 127 ;;\n"
                  "esac\n");
        fs::permissions(folder / "pkexec", fs::perms::owner_all | fs::perms::group_read |
                                               fs::perms::group_exec | fs::perms::others_read |
                                               fs::perms::others_exec);
        WriteText(FScratch.Path() / "pkexec calls", "");
        // All permissions without the three execute bits give 0666. The file is created by root
        // but the script appends to it as the other user. Creating it beforehand also means that
        // no call leaves an empty file.
        fs::permissions(FScratch.Path() / "pkexec calls", fs::perms::all & ~fs::perms::owner_exec &
                                                              ~fs::perms::group_exec &
                                                              ~fs::perms::others_exec);
        return folder;
    }
};

// Without GiveToUser the installation stays with root, who installed it, and the other user needs
// pkexec to remove it. The home belongs to that user in every case, so only the prefix decides.
TEST_P(AnotherUser, GetsPkexecOnlyForAnInstallationThatIsNotTheirs) {
    const TPkexecCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(Install());
    fs::copy_file(QV_STANDIN, Bin("Quorvane_Server"), fs::copy_options::overwrite_existing);
    if (c.InstallationOwnedByUser) {
        ASSERT_NO_FATAL_FAILURE(GiveToUser(FPrefix));
    }
    WriteSettings();
    WriteText(AutostartEntry(FHome / ".config"), "[Desktop Entry]\n");
    // This has to follow the writing of the settings and the start entry, because files written
    // later by the test would belong to root.
    ASSERT_NO_FATAL_FAILURE(GiveToUser(FHome));
    const fs::path fakeBin = WriteFakePkexec();
    const std::vector<fs::path> installed = InstalledFiles();

    // Runs as the same user as the uninstaller, which therefore has the right to signal it;
    // ownership of the files is the only obstacle left.
    TChild server(AsUser({Bin("Quorvane_Server").string()}), UserEnvironment(FHome));
    ASSERT_TRUE(server.WaitForLine("ready"));

    TEnvironment environment = UserEnvironment(FHome);
    environment["PATH"] = fakeBin.string() + ":/usr/bin:/bin";
    environment["QV_PKEXEC_BEHAVIOUR"] = c.PkexecBehaviour;
    environment["QV_PKEXEC_CALLS"] = (FScratch.Path() / "pkexec calls").string();
    const TFinished result =
        RunToEnd(AsUser({Bin("Quorvane_Server_Uninstaller").string(), "--remove-everything"}), environment);

    ASSERT_TRUE(result.Ended);
    EXPECT_EQ(ExitCode(result), c.ExitCode) << result.ErrorOutput;
    EXPECT_EQ(result.ErrorOutput, c.ErrorOutput);
    const std::vector<std::string> calls = Lines(ReadText(FScratch.Path() / "pkexec calls"));
    if (c.PkexecCalled) {
        // One call with three arguments gives three lines; a second call would add more. The
        // assertion also protects the indexing below.
        ASSERT_EQ(calls.size(), 3U);
        EXPECT_EQ(calls[0], "/bin/sh");
        EXPECT_EQ(calls[1], "-c");
        EXPECT_NE(calls[2].find("/bin/rm -f -- "), std::string::npos) << calls[2];
    } else {
        EXPECT_TRUE(calls.empty());
    }
    // The server may be stopped only if the removal goes through: after a dismissed or refused
    // authentication it has to be still running, with its files in place.
    EXPECT_EQ(server.WaitForEnd(0ms).has_value(), c.Removed) << "server stopped";
    for (const fs::path& file : installed) {
        EXPECT_EQ(fs::exists(file), !c.Removed) << file;
    }
    EXPECT_EQ(fs::exists(FHome / ".quorvane_server.ini"), !c.Removed);
    EXPECT_EQ(fs::exists(FHome / ".quorvane_server_security.ini"), !c.Removed);
    EXPECT_EQ(fs::exists(FHome / ".quorvane_server_history.csv"), !c.Removed);
    EXPECT_EQ(fs::exists(FHome / ".quorvane_server_portal.ini"), !c.Removed);
    EXPECT_EQ(fs::exists(AutostartEntry(FHome / ".config")), !c.Removed);
}

// The first case has pkexec refuse, so a call that was not needed would show up as an error as
// well as in the recorded calls.
INSTANTIATE_TEST_SUITE_P(
    Installations, AnotherUser,
    testing::Values(TPkexecCase{"OwnInstallationNeedsNoPkexec", true, "refuse", false, 0, "", true},
                    // A dismissed dialog is a cancel: silent, and nothing has changed.
                    TPkexecCase{"DismissedAuthentication", false, "dismiss", true, 0, "", false},
                    TPkexecCase{
                        "RefusedAuthentication", false, "refuse", true, 1,
                        "Unable to complete the uninstall:\nError executing command as another user: Not "
                        "authorized\n\nThis incident has been reported.\n",
                        false}),
    [](const testing::TestParamInfo<TPkexecCase>& test) { return test.param.Name; });

// The arguments of a desktop entry's Exec value, read the way launchers read them: the string
// escapes first, then the quoting of arguments, then "%%".
std::vector<std::string> ExecArguments(const std::string& value) {
    // First pass, the string escapes. Two backslashes and a dollar become one backslash and a
    // dollar here, and the quoting pass below then leaves the dollar alone. An unknown escape
    // keeps its second character; a lone backslash at the end stays.
    std::string unescaped;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\\' && i + 1 < value.size()) {
            const char next = value[++i];
            unescaped += next == 's'   ? ' '
                         : next == 'n' ? '\n'
                         : next == 't' ? '\t'
                         : next == 'r' ? '\r'
                                       : next;
        } else {
            unescaped += value[i];
        }
    }
    std::vector<std::string> arguments;
    std::string current;
    // Kept apart from current so that a pair of quotes with nothing between them still gives an
    // empty argument, while several spaces in a row give none.
    bool inArgument = false;
    for (std::size_t i = 0; i < unescaped.size(); ++i) {
        const char c = unescaped[i];
        if (c == '"') {
            inArgument = true;
            // Starts after the opening quote and stops on the closing one, which the outer loop
            // then steps over. Quoted text joins what touches it: a"b c"d is the single argument
            // "ab cd".
            for (++i; i < unescaped.size() && unescaped[i] != '"'; ++i) {
                if (unescaped[i] == '\\' && i + 1 < unescaped.size()) {
                    ++i;
                }
                current += unescaped[i];
            }
        } else if (c == ' ') {
            if (inArgument) {
                arguments.push_back(current);
            }
            current.clear();
            inArgument = false;
        } else {
            current += c;
            inArgument = true;
        }
    }
    // The last argument has no space after it to end it.
    if (inArgument) {
        arguments.push_back(current);
    }
    for (std::string& argument : arguments) {
        // After the erase, at is the position of the percent sign that stays, so the search goes
        // on behind it. "%%%%" becomes "%%"; searching again from at would shrink it to a single
        // "%".
        for (auto at = argument.find("%%"); at != std::string::npos; at = argument.find("%%", at + 1)) {
            argument.erase(at, 1);
        }
    }
    return arguments;
}

// The first line that begins with the key and "=" wins, whatever group it is in. Asking for "Exec"
// does not match a "TryExec=" line. A missing key and an empty value both give empty text.
std::string EntryValue(const std::string& entry, const std::string& key) {
    for (const std::string& line : Lines(entry)) {
        if (line.rfind(key + "=", 0) == 0) {
            return line.substr(key.size() + 1);
        }
    }
    return {};
}

// Checks the entries as a launcher would read them: the Exec value has to come back as exactly one
// argument, the program's path, although the prefix contains a space, an apostrophe and a dollar.
TEST_F(InstalledCopy, DesktopEntriesStartTheInstalledPrograms) {
    ASSERT_NO_FATAL_FAILURE(Install());
    std::vector<std::pair<std::string, std::string>> entries{
        {"com.vendarel.QuorvaneServer.Uninstaller.desktop", "Quorvane_Server_Uninstaller"}};
    entries.emplace_back("com.vendarel.QuorvaneServer.desktop", "Quorvane_Server");
    const std::vector<fs::path> installed = InstalledFiles();
    // A file such as quorvane-server.png counts as the icon; a name without an extension does not.
    // An entry has to name an icon exactly when one was installed.
    const bool iconInstalled = std::any_of(installed.begin(), installed.end(), [](const fs::path& file) {
        return file.stem() == "quorvane-server" && file.extension() != "";
    });
    for (const auto& [name, program] : entries) {
        const fs::path path = FPrefix / "share/applications" / name;
        ASSERT_TRUE(fs::exists(path)) << path;
        // An entry missing from the list would be left behind by the uninstaller and start a
        // program that no longer exists.
        EXPECT_NE(std::find(installed.begin(), installed.end(), path), installed.end())
            << "not listed: " << path;
        const std::string entry = ReadText(path);
        EXPECT_EQ(ExecArguments(EntryValue(entry, "Exec")), std::vector<std::string>{Bin(program).string()})
            << EntryValue(entry, "Exec");
        EXPECT_EQ(!EntryValue(entry, "Icon").empty(), iconInstalled) << name;
    }
}

// ---- the Debian package ------------------------------------------------------------------------

std::string Shell(const std::string& command, int* exitStatus = nullptr) {
    // Runs in the test's own environment. Only standard output is returned; a caller that cares
    // about failure passes exitStatus, which becomes -1 if the shell did not end on its own.
    const TFinished finished = RunToEnd({"/bin/sh", "-c", command}, {});
    if (exitStatus != nullptr) {
        *exitStatus = ExitCode(finished);
    }
    return finished.Output;
}

// Makes one shell word of any text. An apostrophe closes the quotes, is written escaped and opens
// them again: it's becomes 'it'\''s'. Inside single quotes the shell leaves everything else as it
// is.
std::string Quote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

// The Debian package that owns a library file; usrmerge means dpkg may know it under /lib or /usr/lib.
std::string OwningPackage(const std::string& library) {
    // Tries the path as given and with its symbolic links resolved, each with and without the
    // leading /usr: "/usr/lib/x" also gives "/lib/x". The first path dpkg knows decides; if it
    // knows none, the result is empty.
    std::vector<std::string> candidates{library};
    if (library.rfind("/usr/", 0) == 0) {
        candidates.push_back(library.substr(4));
    } else {
        candidates.push_back("/usr" + library);
    }
    const std::string resolved = fs::weakly_canonical(library).string();
    candidates.push_back(resolved);
    candidates.push_back(resolved.rfind("/usr/", 0) == 0 ? resolved.substr(4) : "/usr" + resolved);
    for (const std::string& candidate : candidates) {
        int status = 0;
        const std::string owner = Shell("dpkg -S " + Quote(candidate) + " 2>/dev/null", &status);
        if (status == 0 && !owner.empty()) {
            // dpkg prints something like "name:arch: /path", or "first, second: /path" for several
            // owners. Cutting at the first colon or comma leaves the first package's bare name.
            return owner.substr(0, owner.find_first_of(":,"));
        }
    }
    return {};
}

// Collects the package names of a Depends field without versions: "a (>= 1), b | c" gives a, b and
// c. Alternatives count like plain dependencies.
std::set<std::string> DependencyNames(const std::string& depends) {
    std::set<std::string> names;
    std::string name;
    bool inVersion = false;
    // The added comma ends the last name, which otherwise would never be stored.
    for (char c : depends + ",") {
        if (c == '(') {
            inVersion = true;
        } else if (c == ')') {
            inVersion = false;
        } else if (c == ',' || c == '|') {
            if (!name.empty()) {
                names.insert(name);
            }
            name.clear();
        } else if (!inVersion && c != ' ' && c != '\n') {
            name += c;
        }
    }
    return names;
}

// Builds the package, unpacks it without installing it, and compares its contents with its own
// list, its desktop entries and its declared dependencies.
TEST(DebianPackage, HoldsTheListedFilesAndDependsOnEveryLibraryItLoads) {
    TScratch scratch;
    const fs::path output = scratch.Path() / "packages";
    const TFinished pack = RunToEnd({QV_CPACK, "--config", std::string(QV_BUILD_DIR) + "/CPackConfig.cmake",
                                     "-G", "DEB", "-B", output.string()},
                                    {});
    ASSERT_TRUE(pack.Ended);
    ASSERT_EQ(ExitCode(pack), 0) << pack.Output << pack.ErrorOutput;
    fs::path deb;
    // Besides the package, CPack leaves its working folder here, so the package is picked by its
    // extension.
    for (const auto& item : fs::directory_iterator(output)) {
        if (item.path().extension() == ".deb") {
            deb = item.path();
        }
    }
    ASSERT_FALSE(deb.empty());
    EXPECT_EQ(Shell("dpkg-deb -f " + Quote(deb.string()) + " Package"), "quorvane-server\n");

    const fs::path tree = scratch.Path() / "tree";
    int status = 0;
    Shell("dpkg-deb -x " + Quote(deb.string()) + " " + Quote(tree.string()), &status);
    ASSERT_EQ(status, 0);

    // The list of installed files names exactly the package's files, relative to /usr.
    std::set<std::string> listed;
    for (const std::string& line : Lines(ReadText(tree / "usr/share/quorvane-server/installed-files"))) {
        listed.insert(line);
    }
    std::set<std::string> packaged;
    for (const auto& item : fs::recursive_directory_iterator(tree)) {
        if (!item.is_directory()) {
            // A file packaged outside usr gets a path beginning with "..", which the list is not
            // expected to contain, so the comparison of the two sets fails.
            packaged.insert(fs::relative(item.path(), tree / "usr").string());
        }
    }
    EXPECT_EQ(listed, packaged);
    EXPECT_TRUE(packaged.count("bin/Quorvane_Server_Uninstaller"));
    EXPECT_TRUE(packaged.count("bin/Quorvane_Server"));
    EXPECT_TRUE(packaged.count("share/applications/com.vendarel.QuorvaneServer.desktop"));
    EXPECT_TRUE(packaged.count("bin/qv-phone"));

    // Desktop entries start the programs at their place in the package.
    for (const std::string& file : packaged) {
        if (file.rfind("share/applications/", 0) == 0) {
            const std::vector<std::string> exec =
                ExecArguments(EntryValue(ReadText(tree / "usr" / file), "Exec"));
            ASSERT_EQ(exec.size(), 1U) << file;
            EXPECT_EQ(exec[0].rfind("/usr/bin/", 0), 0U) << exec[0];
            // Dropping the five characters of "/usr/" turns "/usr/bin/x" into "bin/x", the form
            // used in the set of packaged files.
            EXPECT_TRUE(packaged.count(exec[0].substr(5))) << exec[0];
        }
    }

    // Every library a packaged program names directly comes from a package the .deb depends on.
    // The sanitizer run-times of test builds are not part of a release.
    const std::set<std::string> depends =
        DependencyNames(Shell("dpkg-deb -f " + Quote(deb.string()) + " Depends"));
    // Qt loads its platform plugins while running, so they do not appear among the libraries a
    // program names, and the loop below cannot notice that they are missing.
    EXPECT_TRUE(depends.count("qt6-qpa-plugins")) << "the platform plugins the window needs";
    for (const std::string& file : packaged) {
        if (file.rfind("bin/", 0) != 0) {
            continue;
        }
        const std::string program = (tree / "usr" / file).string();
        // Takes the names between the square brackets from readelf's NEEDED lines. These are the
        // direct dependencies only; what the libraries need in turn is up to their own packages.
        const std::vector<std::string> needed =
            Lines(Shell("readelf -d " + Quote(program) + " | sed -n 's/.*(NEEDED).*\\[\\(.*\\)\\]/\\1/p'"));
        // Shell hides a failed command, so without this a missing readelf would look like a
        // program that needs no libraries.
        ASSERT_FALSE(needed.empty()) << program;
        const std::string resolved = Shell("ldd " + Quote(program));
        for (const std::string& library : needed) {
            // Compared by their beginnings, because the full names go on with a version number.
            if (library.rfind("libasan", 0) == 0 || library.rfind("libubsan", 0) == 0 ||
                library.rfind("libtsan", 0) == 0 || library.rfind("liblsan", 0) == 0) {
                continue;
            }
            const auto at = resolved.find(library + " => ");
            ASSERT_NE(at, std::string::npos) << library << " of " << file;
            // ldd prints "name => path (address)". The 4 is the length of " => ", so for the nine
            // characters of "libm.so.6" the path starts 13 characters after at and runs to the
            // next space.
            const auto start = at + library.size() + 4;
            const std::string path = resolved.substr(start, resolved.find(' ', start) - start);
            const std::string package = OwningPackage(path);
            ASSERT_FALSE(package.empty()) << "no package owns " << path;
            EXPECT_TRUE(depends.count(package)) << file << " loads " << library << " from " << package
                                                << ", which the package does not depend on";
        }
    }
}

} // namespace
} // namespace qv::test
