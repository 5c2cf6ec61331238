/*
 * Tests the Linux side of an uninstaller: reading the list of installed files, recognising a
 * packaged installation, deleting files, judging how a command ended, matching the server's
 * process and deriving paths. Functions that only compute are driven by tables of cases, each case
 * becoming a test of its own. The FileRemoval fixture instead builds a throwaway installation in a
 * temporary folder and runs the generated command through /bin/sh, so quoting, link checks and
 * exit status are tested as the shell sees them. Those runs depend on StatusApartFromPkexec and
 * RunCommand, whose results the CommandRun and CommandOutcomes tests pin down on their own.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "uCommandRun.h"
#include "uInstallManifest.h"
#include "uLinuxUninstallPaths.h"
#include "uServerProcesses.h"
#include "uUninstallQuoting.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

// ---- the list of installed files -------------------------------------------------------------

struct TManifestCase {
    // Becomes the last part of the test's name through the lambda that closes the table, so it
    // must be unique within the table and free of spaces and punctuation.
    const char* Name;
    std::string Text;
    bool Valid;
    // The full paths expected after the call, in the order of the list; empty for a refused list.
    std::vector<std::string> Files;

    // GoogleTest finds this through argument-dependent lookup when it describes a parameter.
    // Without it the struct would be shown as raw bytes.
    friend void PrintTo(const TManifestCase& c, std::ostream* os) { *os << c.Name; }
};

class InstallManifest : public testing::TestWithParam<TManifestCase> {};

// The parser joins the prefix and each line with a slash, so "bin/a" under "/opt/q p" gives
// "/opt/q p/bin/a". One bad line refuses the whole list.
TEST_P(InstallManifest, NamesOnlyFilesInsideThePrefix) {
    const TManifestCase& c = GetParam();
    // Starts out non-empty to prove that the parser replaces what the caller passed in, for a
    // refused list as well as for a valid one.
    std::vector<std::string> files{"left over"};
    std::string error;
    EXPECT_EQ(ParseInstallManifest(c.Text, "/opt/q p", files, error), c.Valid);
    EXPECT_EQ(files, c.Files);
    // The error text is set exactly when the list is refused, so a caller may go by either the
    // return value or the text.
    EXPECT_EQ(error.empty(), c.Valid) << error;
}

// Empty lines are skipped and an empty list is valid. The refusals go by path component, not by
// where the path ends up: "bin/.." stays inside the prefix and is still refused, and "bin/" fails
// like "bin//a" because a component is empty. In the case Absolute the good first line, "bin/a",
// must not survive in the result either.
INSTANTIATE_TEST_SUITE_P(
    Lists, InstallManifest,
    testing::Values(
        TManifestCase{"Files",
                      "bin/Quorvane_Server\nshare/quorvane-server/installed-files\n",
                      true,
                      {"/opt/q p/bin/Quorvane_Server", "/opt/q p/share/quorvane-server/installed-files"}},
        TManifestCase{
            "EmptyLinesAndNoFinalLineFeed", "\nbin/a\n\n\nbin/b", true, {"/opt/q p/bin/a", "/opt/q p/bin/b"}},
        TManifestCase{"Empty", "", true, {}},
        TManifestCase{
            "NamesWithSpacesAndApostrophes", "share/O'Neil's file\n", true, {"/opt/q p/share/O'Neil's file"}},
        TManifestCase{"Absolute", "bin/a\n/etc/passwd\n", false, {}},
        TManifestCase{"ParentAtStart", "../etc/passwd\n", false, {}},
        TManifestCase{"ParentInside", "bin/../../etc/passwd\n", false, {}},
        TManifestCase{"ParentAtEnd", "bin/..\n", false, {}}, TManifestCase{"Dot", "./bin/a\n", false, {}},
        TManifestCase{"DotOnly", ".\n", false, {}}, TManifestCase{"EmptyComponent", "bin//a\n", false, {}},
        TManifestCase{"TrailingSlash", "bin/\n", false, {}}),
    [](const testing::TestParamInfo<TManifestCase>& test) { return std::string(test.param.Name); });

struct TPackageCase {
    const char* Name;
    // Text in the form of a dpkg file list: one absolute path per line, folders included.
    std::string List;
    bool Packaged;

    friend void PrintTo(const TPackageCase& c, std::ostream* os) { *os << c.Name; }
};

class PackagedInstallation : public testing::TestWithParam<TPackageCase> {};

// The uninstaller's path has to equal a whole line. A plain substring search would also accept the
// case LongerPath, where ".old" follows the same text.
TEST_P(PackagedInstallation, NeedsTheUninstallerItselfInDpkgsList) {
    EXPECT_EQ(IsPackagedInstallation(GetParam().List, "/usr/bin/Quorvane_Server_Uninstaller"),
              GetParam().Packaged);
}

// The final line counts even when no line feed ends it. Listing the server alone is not enough,
// and neither is an uninstaller of the same name under /usr/local.
INSTANTIATE_TEST_SUITE_P(
    Lists, PackagedInstallation,
    testing::Values(
        TPackageCase{"Listed",
                     "/.\n/usr\n/usr/bin\n/usr/bin/Quorvane_Server\n/usr/bin/Quorvane_Server_Uninstaller\n",
                     true},
        TPackageCase{"ListedLastWithoutLineFeed", "/usr/bin\n/usr/bin/Quorvane_Server_Uninstaller", true},
        TPackageCase{"OnlyTheServer", "/usr/bin/Quorvane_Server\n", false},
        TPackageCase{"LongerPath", "/usr/bin/Quorvane_Server_Uninstaller.old\n", false},
        TPackageCase{"OtherFolder", "/usr/local/bin/Quorvane_Server_Uninstaller\n", false},
        TPackageCase{"Empty", "", false}),
    [](const testing::TestParamInfo<TPackageCase>& test) { return std::string(test.param.Name); });

// ---- the removal command, run for real in a scratch folder -------------------------------------

class FileRemoval : public testing::Test {
protected:
    // Builds a new scratch folder for each test, with the prefix one level below it, so that a
    // test can also place files outside the installation and still have them cleaned up.
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "qv-removal-XXXXXX").string();
        // mkdtemp writes the real name over the six X characters, so it needs a writable buffer
        // and the string holds the final path only after the call. A failed ASSERT here keeps the
        // test body from running.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        FScratch = pattern;
        // A prefix whose name needs the quoting: space, apostrophe, dollar, a leading dash.
        FPrefix = FScratch / "-O'Neil $HOME prefix";
        // Touch does not create parent folders, so the ones that the tests share are made here.
        fs::create_directories(FPrefix / "bin");
        fs::create_directories(FPrefix / "share/quorvane-server");
    }
    // Gives the owner full rights on the scratch folder first, since entries cannot be deleted
    // from a folder without write permission. The error_code overloads keep a cleanup problem from
    // throwing, and remove_all deletes a symbolic link itself rather than what it points to.
    void TearDown() override {
        std::error_code ignored;
        fs::permissions(FScratch, fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(FScratch, ignored);
    }

    // Creates a small file under the prefix and returns its full path. The parent folder must
    // exist, because the stream reports no error and the file would simply be absent. The
    // temporary stream is closed at the end of its statement, so the file is complete before the
    // path is returned.
    fs::path Touch(const std::string& relative) {
        const fs::path path = FPrefix / relative;
        std::ofstream(path) << "x";
        return path;
    }

    // Runs the removal command for the given full paths and returns its exit status, leaving the
    // error output in FErrorOutput. The manifest's path is passed separately, but the tests also
    // put it in the list, as an installed manifest names itself.
    int Run(const std::vector<std::string>& files) {
        const std::string manifest = (FPrefix / "share/quorvane-server/installed-files").string();
        const std::string command = FileRemovalCommand(
            files, manifest, (FPrefix / "share/quorvane-server").string(), FPrefix.string());
        // The wrapper turns a failing status into 1, so a test sees 0 or 1 here and not the status
        // of the tool that failed.
        const TCommandRun run = RunCommand({"/bin/sh", "-c", StatusApartFromPkexec(command)});
        FErrorOutput = run.ErrorOutput;
        return run.ExitStatus;
    }

    fs::path FScratch;
    fs::path FPrefix;
    // Error output of the latest Run call; each call overwrites it.
    std::string FErrorOutput;
};

// One listed file was never created, and the run must still succeed: this lets an interrupted
// uninstall be repeated. The name with an apostrophe, a space and a dollar sign checks that the
// shell gets it literally.
TEST_F(FileRemoval, RemovesExactlyTheListedFilesAndTheirFolder) {
    const std::vector<std::string> files{
        Touch("bin/Quorvane_Server").string(), Touch("bin/it's a $file").string(),
        (FPrefix / "bin/already gone").string(), Touch("share/quorvane-server/installed-files").string()};
    // Its name begins with that of a listed file, so removal by wildcard or by prefix would take
    // it too.
    const fs::path neighbour = Touch("bin/Quorvane_Server2");

    EXPECT_EQ(Run(files), 0);
    for (const std::string& file : files) {
        EXPECT_FALSE(fs::exists(file)) << file;
    }
    EXPECT_TRUE(fs::exists(neighbour));
    // The data folder goes because its one file was listed. The bin folder stays, and it still
    // holds the neighbour.
    EXPECT_FALSE(fs::exists(FPrefix / "share/quorvane-server"));
    EXPECT_TRUE(fs::exists(FPrefix / "bin"));
}

// The data folder is removed only if the listed files leave it empty. A file that the list does
// not name keeps the folder in place, and this does not count as a failure.
TEST_F(FileRemoval, KeepsTheDataFolderWhenSomethingElseIsInIt) {
    const std::vector<std::string> files{Touch("share/quorvane-server/installed-files").string()};
    const fs::path foreign = Touch("share/quorvane-server/notes");
    EXPECT_EQ(Run(files), 0);
    EXPECT_TRUE(fs::exists(foreign));
}

TEST_F(FileRemoval, FailsAndKeepsTheListWhenAFileCannotBeRemoved) {
    // A listed name that is a non-empty folder cannot be removed with rm -f.
    fs::create_directories(FPrefix / "bin/stuck");
    Touch("bin/stuck/inside");
    const std::string manifest = Touch("share/quorvane-server/installed-files").string();
    // A removable file comes first, then the one that fails, then the list itself. The checks
    // below expect the first to be gone and the list to remain, so removal is not all or nothing
    // once it has begun.
    const std::vector<std::string> files{Touch("bin/a").string(), (FPrefix / "bin/stuck").string(), manifest};

    EXPECT_NE(Run(files), 0);
    EXPECT_FALSE(fs::exists(files[0]));
    EXPECT_TRUE(fs::exists(manifest)) << "the list must survive so that the uninstall can be run again";
}

// A folder of the installation replaced by a link to a folder elsewhere: the removal (run as root
// when the prefix is the system's) refuses before it removes anything, so the file of the same name
// elsewhere stays, and so do the listed files inside.
TEST_F(FileRemoval, NeverFollowsALinkOutOfTheInstallation) {
    // A sibling of the prefix, so it lies outside the installation but inside the scratch folder
    // that TearDown deletes.
    const fs::path elsewhere = FScratch / "etc";
    fs::create_directories(elsewhere);
    std::ofstream(elsewhere / "quorvane-server.desktop") << "not ours";
    fs::create_directories(FPrefix / "share");
    fs::create_directory_symlink(elsewhere, FPrefix / "share/applications");
    // The refused path stands second. That the first file survives shows that the paths are
    // checked before the first removal, not one by one along the way.
    const std::vector<std::string> files{Touch("bin/Quorvane_Server").string(),
                                         (FPrefix / "share/applications/quorvane-server.desktop").string(),
                                         Touch("share/quorvane-server/installed-files").string()};

    EXPECT_EQ(Run(files), 1);
    EXPECT_TRUE(fs::exists(elsewhere / "quorvane-server.desktop"));
    EXPECT_TRUE(fs::exists(files[0])) << "nothing is removed once a path is refused";
    // The message gives the path as it was listed, through the link, followed by the reason.
    EXPECT_NE(FErrorOutput.find("share/applications/quorvane-server.desktop: not removed: a symbolic link"),
              std::string::npos)
        << FErrorOutput;
}

// A link that stays inside the installation (lib -> lib64) is no way out; its files are removed.
TEST_F(FileRemoval, FollowsALinkThatStaysInside) {
    fs::create_directories(FPrefix / "lib64");
    fs::create_directory_symlink(FPrefix / "lib64", FPrefix / "lib");
    std::ofstream(FPrefix / "lib64/libquorvane.so") << "x";
    // The file is listed under lib, while the check below looks for it under lib64, where it
    // really is.
    const std::vector<std::string> files{(FPrefix / "lib/libquorvane.so").string(),
                                         Touch("share/quorvane-server/installed-files").string()};
    EXPECT_EQ(Run(files), 0) << FErrorOutput;
    EXPECT_FALSE(fs::exists(FPrefix / "lib64/libquorvane.so"));
}

// ---- running commands and reading their outcome -------------------------------------------------

// The removal script's own failures come out as 1, whatever the command that failed returned, so
// that only pkexec itself can answer 126 (dismissed) or 127 (not authorised).
TEST(CommandRun, ScriptFailuresAreNeverTakenForADismissedDialog) {
    // "exit 126" leaves the script at once, so the wrapper has to catch that as well as a last
    // command that fails. A program that does not exist makes the shell itself return 127, the
    // same number pkexec uses.
    for (const char* script : {"exit 126", "exit 127", "/nonexistent/program", "false"}) {
        const TCommandRun run = RunCommand({"/bin/sh", "-c", StatusApartFromPkexec(script)});
        EXPECT_EQ(run.ExitStatus, 1) << script;
        // Passing true means the command went through pkexec. There an unwrapped 126 would be read
        // as cancelled, and a failed removal would look like the user's own choice.
        EXPECT_EQ(CommandOutcome(run, true).Result, urFailed) << script;
    }
    EXPECT_EQ(RunCommand({"/bin/sh", "-c", StatusApartFromPkexec("true")}).ExitStatus, 0);
}

// Covers the three ways a run can end: with an exit status, without having started, and by a
// signal. Standard output does not get into ErrorOutput, and the final line feed is kept at this
// stage.
TEST(CommandRun, CollectsStatusAndErrorOutput) {
    const TCommandRun run = RunCommand({"/bin/sh", "-c", "echo to-stdout; echo 'it failed' >&2; exit 3"});
    EXPECT_TRUE(run.Started);
    EXPECT_EQ(run.ExitStatus, 3);
    EXPECT_EQ(run.ErrorOutput, "it failed\n");

    const TCommandRun missing = RunCommand({"qv-no-such-program-here", "x"});
    EXPECT_FALSE(missing.Started);
    EXPECT_EQ(missing.StartError, "qv-no-such-program-here: No such file or directory");

    // The shell sends the signal to itself, as $$ is its own process number. A run ended by a
    // signal has started but has no exit status, so ExitStatus is -1 and Signal tells the cause.
    const TCommandRun killed = RunCommand({"/bin/sh", "-c", "kill -TERM $$"});
    EXPECT_TRUE(killed.Started);
    EXPECT_EQ(killed.ExitStatus, -1);
    EXPECT_EQ(killed.Signal, SIGTERM);
}

struct TOutcomeCase {
    const char* Name;
    TCommandRun Run;
    bool ThroughPkexec;
    TUninstallResult Result;
    // No value means that there is no text to show, which differs from an empty text.
    std::optional<std::string> Reason;

    friend void PrintTo(const TOutcomeCase& c, std::ostream* os) { *os << c.Name; }
};

class CommandOutcomes : public testing::TestWithParam<TOutcomeCase> {};

// The same status can mean different things, so the outcome depends on both the run and whether
// pkexec was in between.
TEST_P(CommandOutcomes, TellCancelFromFailure) {
    const TUninstallOutcome outcome = CommandOutcome(GetParam().Run, GetParam().ThroughPkexec);
    EXPECT_EQ(outcome.Result, GetParam().Result);
    EXPECT_EQ(outcome.ErrorMessage, GetParam().Reason);
}

// Builds a run that started and ended by itself. The values follow the order of TCommandRun's
// fields: started, start error, exit status, signal, error output.
TCommandRun Ran(int status, std::string errorOutput = {}) {
    return {true, {}, status, 0, std::move(errorOutput)};
}

// Through pkexec 126 is a cancel but 127 is a failure. The reason comes from the error output
// without its final line feed, while the blank line inside the NotAuthorized text stays. Error
// output is ignored on success, and a failure that printed nothing has no reason. A run that never
// started gives its start error instead, and one ended by a signal gives the signal's name.
INSTANTIATE_TEST_SUITE_P(
    Runs, CommandOutcomes,
    testing::Values(
        TOutcomeCase{"Succeeded", Ran(0), false, urSucceeded, std::nullopt},
        TOutcomeCase{"SucceededThroughPkexec", Ran(0, "noise\n"), true, urSucceeded, std::nullopt},
        TOutcomeCase{"DialogDismissed", Ran(126), true, urCancelled, std::nullopt},
        // Without pkexec, 126 is the shell's "cannot execute": a failure.
        TOutcomeCase{"ShellCannotExecute", Ran(126, "sh: 1: x: Permission denied\n"), false, urFailed,
                     "sh: 1: x: Permission denied"},
        TOutcomeCase{
            "NotAuthorized",
            Ran(127, "Error executing command as another user: Not authorized\n\nThis incident has been "
                     "reported.\n"),
            true, urFailed,
            "Error executing command as another user: Not authorized\n\nThis incident has been reported."},
        TOutcomeCase{"RemovalFailed", Ran(1, "/bin/rm: cannot remove 'x': Permission denied\n"), false,
                     urFailed, "/bin/rm: cannot remove 'x': Permission denied"},
        TOutcomeCase{"FailedSilently", Ran(1), true, urFailed, std::nullopt},
        TOutcomeCase{"PkexecMissing", TCommandRun{false, "pkexec: No such file or directory", -1, 0, {}},
                     true, urFailed, "pkexec: No such file or directory"},
        TOutcomeCase{"KilledBySignal", TCommandRun{true, {}, -1, SIGKILL, {}}, true, urFailed,
                     "Ended by signal: Killed"}),
    [](const testing::TestParamInfo<TOutcomeCase>& test) { return std::string(test.param.Name); });

// ---- which process is the server ---------------------------------------------------------------

struct TProcessCase {
    const char* Name;
    std::string Executable;
    std::string FirstArgument;
    bool IsServer;

    friend void PrintTo(const TProcessCase& c, std::ostream* os) { *os << c.Name; }
};

class ServerProcessMatch : public testing::TestWithParam<TProcessCase> {};

// Either the executable or the first argument may match, but the match must cover the whole path.
// The case ByFirstArgument has the dynamic loader as its executable, so only the argument
// identifies the server.
TEST_P(ServerProcessMatch, IsExactOnTheInstalledPath) {
    EXPECT_EQ(IsServerProcess(GetParam().Executable, GetParam().FirstArgument, "/opt/q/bin/Quorvane_Server"),
              GetParam().IsServer);
}

// In ByExecutable the first argument is a bare name, so the executable's path decides alone. Two
// empty strings, as for a process that cannot be read, match nothing. The longer names guard
// against comparing only the beginning of a path.
INSTANTIATE_TEST_SUITE_P(
    Processes, ServerProcessMatch,
    testing::Values(
        TProcessCase{"ByExecutable", "/opt/q/bin/Quorvane_Server", "Quorvane_Server", true},
        TProcessCase{"ByFirstArgument", "/usr/lib/ld-linux.so", "/opt/q/bin/Quorvane_Server", true},
        TProcessCase{"LongerName", "/opt/q/bin/Quorvane_Server2", "/opt/q/bin/Quorvane_Server2", false},
        TProcessCase{"NameWithSpace", "/opt/q/bin/Quorvane_Server --autostart",
                     "/opt/q/bin/Quorvane_Server --autostart", false},
        TProcessCase{"SubFolder", "/opt/q/bin/Quorvane_Server/x", "/opt/q/bin/Quorvane_Server/x", false},
        TProcessCase{"OtherInstallation", "/usr/bin/Quorvane_Server", "/usr/bin/Quorvane_Server", false},
        TProcessCase{"Unreadable", "", "", false}),
    [](const testing::TestParamInfo<TProcessCase>& test) { return std::string(test.param.Name); });

// ---- paths ---------------------------------------------------------------------------------------

struct TAutostartCase {
    const char* Name;
    std::string Home;
    // A plain pointer, so that an unset variable (null) can be told from one set to an empty text.
    const char* XdgConfigHome;
    std::string Expected;

    friend void PrintTo(const TAutostartCase& c, std::ostream* os) { *os << c.Name; }
};

class AutostartEntry : public testing::TestWithParam<TAutostartCase> {};

// An unset, empty or relative XDG_CONFIG_HOME falls back to .config in the home folder; an
// absolute one replaces it.
TEST_P(AutostartEntry, FollowsTheXdgRules) {
    EXPECT_EQ(AutostartEntryPath(GetParam().Home, GetParam().XdgConfigHome), GetParam().Expected);
}

// The inputs "/home/a/" and "/var/cfg/" end in a slash, and the expected paths show that joining
// must not double it.
INSTANTIATE_TEST_SUITE_P(
    Environments, AutostartEntry,
    testing::Values(TAutostartCase{"Unset", "/home/o'neil", nullptr,
                                   "/home/o'neil/.config/autostart/com.vendarel.QuorvaneServer.desktop"},
                    TAutostartCase{"Empty", "/home/a/", "",
                                   "/home/a/.config/autostart/com.vendarel.QuorvaneServer.desktop"},
                    TAutostartCase{"Relative", "/home/a", "cfg",
                                   "/home/a/.config/autostart/com.vendarel.QuorvaneServer.desktop"},
                    TAutostartCase{"Set", "/home/a", "/var/cfg/",
                                   "/var/cfg/autostart/com.vendarel.QuorvaneServer.desktop"}),
    [](const testing::TestParamInfo<TAutostartCase>& test) { return std::string(test.param.Name); });

// The prefix is the uninstaller's path without its last two components: "/opt/My
// Apps/bin/Quorvane_Server_Uninstaller" gives "/opt/My Apps". The other paths are built from that
// prefix, so a moved installation is still found.
TEST(Installation, IsFoundFromTheUninstallersOwnPath) {
    const TLinuxInstallation installation = InstallationOf("/opt/My Apps/bin/Quorvane_Server_Uninstaller");
    EXPECT_EQ(installation.Prefix, "/opt/My Apps");
    EXPECT_EQ(installation.ServerPath, "/opt/My Apps/bin/Quorvane_Server");
    EXPECT_EQ(installation.ManifestPath, "/opt/My Apps/share/quorvane-server/installed-files");
    EXPECT_EQ(installation.DataDir, "/opt/My Apps/share/quorvane-server");

    const TLinuxInstallation system = InstallationOf("/usr/bin/Quorvane_Server_Uninstaller");
    EXPECT_EQ(system.Prefix, "/usr");
    EXPECT_EQ(system.ServerPath, "/usr/bin/Quorvane_Server");
}

} // namespace
} // namespace qv
