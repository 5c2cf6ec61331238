#include "uDurableFile.h"
#include "uStartAtLogin.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <unistd.h>
#include <utility>
#include <vector>

namespace qv {
namespace {

// ---- launch agent ----

const std::string kPlainAgent =
    "\xEF\xBB\xBF"
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
    "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
    "<plist version=\"1.0\">\n"
    "<dict>\n"
    "  <key>Label</key>\n"
    "  <string>com.vendarel.QuorvaneServer</string>\n"
    "  <key>AssociatedBundleIdentifiers</key>\n"
    "  <string>com.vendarel.QuorvaneServer</string>\n"
    "  <key>ProgramArguments</key>\n"
    "  <array>\n"
    "    <string>/Applications/Quorvane_Server.app/Contents/MacOS/Quorvane_Server</string>\n"
    "    <string>--autostart</string>\n"
    "  </array>\n"
    "  <key>RunAtLoad</key>\n"
    "  <true/>\n"
    "</dict>\n"
    "</plist>\n";

TEST(LaunchAgent, TextToTheByte) {
    EXPECT_EQ(LaunchAgentPlist("/Applications/Quorvane_Server.app"), kPlainAgent);
}

TEST(LaunchAgent, EscapesTheProgramPathButNotTheLabel) {
    const std::string text = LaunchAgentPlist("/Users/o'neil/Tools & <Apps>/\"Q\".app");
    const std::string expectedLine =
        "    <string>/Users/o&apos;neil/Tools &amp; &lt;Apps&gt;/&quot;Q&quot;.app/Contents/MacOS/"
        "Quorvane_Server</string>\n";
    EXPECT_NE(text.find(expectedLine), std::string::npos) << text;
    EXPECT_NE(text.find("  <string>com.vendarel.QuorvaneServer</string>\n"), std::string::npos);
    // Only the path line changes.
    std::string plain = kPlainAgent;
    const std::string plainLine =
        "    <string>/Applications/Quorvane_Server.app/Contents/MacOS/Quorvane_Server</string>\n";
    plain.replace(plain.find(plainLine), plainLine.size(), expectedLine);
    EXPECT_EQ(text, plain);
}

TEST(LaunchAgent, ShapeOfTheFile) {
    const std::string text = LaunchAgentPlist("/Applications/A&B.app");
    ASSERT_GE(text.size(), 3u);
    EXPECT_EQ(text.substr(0, 3), "\xEF\xBB\xBF");
    EXPECT_EQ(text.substr(text.size() - 9), "</plist>\n");
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 17);
    EXPECT_EQ(text.find('\t'), std::string::npos);
    EXPECT_EQ(text.find('\r'), std::string::npos);
}

struct EscapeCase {
    const char* input;
    const char* escaped;
    friend void PrintTo(const EscapeCase& c, std::ostream* os) { *os << '"' << c.input << '"'; }
};

class XmlEscaping : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(XmlEscaping, AmpersandFirstSoNothingIsEscapedTwice) {
    EXPECT_EQ(XmlEscape(GetParam().input), GetParam().escaped);
}

INSTANTIATE_TEST_SUITE_P(
    Table, XmlEscaping,
    ::testing::Values(EscapeCase{"plain/path", "plain/path"}, EscapeCase{"a&b", "a&amp;b"},
                      EscapeCase{"&lt;", "&amp;lt;"}, EscapeCase{"<>", "&lt;&gt;"},
                      EscapeCase{"say \"hi\"", "say &quot;hi&quot;"}, EscapeCase{"it's", "it&apos;s"},
                      EscapeCase{"\xE6\x97\xA5\xE6\x9C\xAC & co", "\xE6\x97\xA5\xE6\x9C\xAC &amp; co"}));

struct PathCase {
    const char* input;
    const char* output;
    friend void PrintTo(const PathCase& c, std::ostream* os) { *os << '"' << c.input << '"'; }
};

class BundleFolder : public ::testing::TestWithParam<PathCase> {};

TEST_P(BundleFolder, ContainingFolderThreeTimes) {
    EXPECT_EQ(BundlePathFromExecutable(GetParam().input), GetParam().output);
}

INSTANTIATE_TEST_SUITE_P(
    Table, BundleFolder,
    ::testing::Values(PathCase{"/Applications/Quorvane_Server.app/Contents/MacOS/Quorvane_Server",
                               "/Applications/Quorvane_Server.app"},
                      PathCase{"/Users/me/My Apps/Q.app/Contents/MacOS/Renamed", "/Users/me/My Apps/Q.app"},
                      PathCase{"/a/b/c", "/"}, PathCase{"x/y/z", ""}));

// The five predefined XML entities decoded in one pass, so "&amp;lt;" stays "&lt;".
std::string XmlUnescape(std::string_view text) {
    static const std::pair<std::string_view, char> kEntities[] = {
        {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}, {"&amp;", '&'}};
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        const auto* entity = std::find_if(std::begin(kEntities), std::end(kEntities),
                                          [&](const auto& e) { return text.substr(i).starts_with(e.first); });
        if (entity != std::end(kEntities)) {
            out += entity->second;
            i += entity->first.size();
        } else {
            out += text[i++];
        }
    }
    return out;
}

// The ProgramArguments strings of an agent text, decoded: what launchd runs.
std::vector<std::string> ProgramArgumentsOf(const std::string& agent) {
    std::vector<std::string> arguments;
    std::size_t at = agent.find("<key>ProgramArguments</key>");
    const std::size_t end = agent.find("</array>", at);
    if (at == std::string::npos || end == std::string::npos) {
        return arguments;
    }
    while ((at = agent.find("<string>", at)) != std::string::npos && at < end) {
        at += std::string_view("<string>").size();
        arguments.push_back(
            XmlUnescape(std::string_view(agent).substr(at, agent.find("</string>", at) - at)));
    }
    return arguments;
}

struct BundleCase {
    const char* name;
    std::string bundle;
    friend void PrintTo(const BundleCase& c, std::ostream* os) { *os << c.name; }
};

class BundleShapedExecutable : public ::testing::TestWithParam<BundleCase> {};

// macOS starts the bundle's executable by its full path; the login item written from that must
// start the same executable again.
TEST_P(BundleShapedExecutable, ResolvesToTheBundleWhoseExecutableTheLoginItemStarts) {
    const std::string executable = GetParam().bundle + "/Contents/MacOS/Quorvane_Server";
    const std::string bundle = BundlePathFromExecutable(executable);
    EXPECT_EQ(bundle, GetParam().bundle);
    EXPECT_EQ(ProgramArgumentsOf(LaunchAgentPlist(bundle)),
              (std::vector<std::string>{executable, "--autostart"}));
}

INSTANTIATE_TEST_SUITE_P(
    Table, BundleShapedExecutable,
    ::testing::Values(BundleCase{"Installed", "/Applications/Quorvane_Server.app"},
                      BundleCase{"UserApplications", "/Users/ann/Applications/Quorvane_Server.app"},
                      BundleCase{"EntitiesInThePath", "/Users/O'Neil/Apps & <Tools>/Quorvane \"Q\".app"},
                      BundleCase{"BuildTree",
                                 "/Users/ann/src/quorvane/build/default/bin/Quorvane_Server.app"}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(LaunchAgent, PathAndExecutableJoinWithoutDoubleSeparators) {
    EXPECT_EQ(LaunchAgentPath("/Users/me"),
              "/Users/me/Library/LaunchAgents/com.vendarel.QuorvaneServer.plist");
    EXPECT_EQ(LaunchAgentPath("/Users/me/"),
              "/Users/me/Library/LaunchAgents/com.vendarel.QuorvaneServer.plist");
    EXPECT_EQ(BundleExecutablePath("/Applications/Q.app/"),
              "/Applications/Q.app/Contents/MacOS/Quorvane_Server");
}

// ---- the option ----

struct ArgumentsCase {
    const char* name;
    std::vector<std::string> arguments;
    bool autostart;
    friend void PrintTo(const ArgumentsCase& c, std::ostream* os) { *os << c.name; }
};

class AutostartOption : public ::testing::TestWithParam<ArgumentsCase> {};

TEST_P(AutostartOption, WholeArgumentIgnoringAsciiCase) {
    EXPECT_EQ(HasAutostartArgument(GetParam().arguments), GetParam().autostart);
}

INSTANTIATE_TEST_SUITE_P(
    Table, AutostartOption,
    ::testing::Values(ArgumentsCase{"None", {}, false}, ArgumentsCase{"Exact", {"--autostart"}, true},
                      ArgumentsCase{"Capitals", {"--AUTOSTART"}, true},
                      ArgumentsCase{"AmongOthers", {"--update-manifest=", "--AutoStart", "x"}, true},
                      ArgumentsCase{"WithValue", {"--autostart=1"}, false},
                      ArgumentsCase{"SingleDash", {"-autostart"}, false},
                      ArgumentsCase{"Bare", {"autostart"}, false},
                      ArgumentsCase{"Padded", {" --autostart"}, false}),
    [](const auto& test) { return test.param.name; });

// ---- XDG autostart entry ----

TEST(DesktopEntry, SpaceAndQuoteInThePath) {
    const std::string path = "/opt/My \"Best\" Apps/Quorvane_Server";
    EXPECT_EQ(AutostartDesktopEntry(path),
              "[Desktop Entry]\n"
              "Type=Application\n"
              "Version=1.0\n"
              "Name=Quorvane Server\n"
              "Exec=\"/opt/My \\\\\"Best\\\\\" Apps/Quorvane_Server\" --autostart\n"
              "Terminal=false\n"
              "X-GNOME-Autostart-enabled=true\n");
}

struct QuoteCase {
    const char* name;
    std::string path;
    std::string quoted;
    friend void PrintTo(const QuoteCase& c, std::ostream* os) { *os << c.name; }
};

class ExecQuoting : public ::testing::TestWithParam<QuoteCase> {};

// The expected forms follow the Desktop Entry rules: quoting first ('"', '`', '$', '\' get a
// backslash), then the file's string escapes (each backslash doubled), and "%" doubled.
TEST_P(ExecQuoting, WrittenFormAndReadBack) {
    const QuoteCase& c = GetParam();
    EXPECT_EQ(DesktopExecQuote(c.path), c.quoted);
    const std::string entry = AutostartDesktopEntry(c.path);
    EXPECT_EQ(DesktopEntryExecArguments(entry), (std::vector<std::string>{c.path, "--autostart"}));
    EXPECT_TRUE(DesktopEntryStartsExecutable(entry, c.path));
    EXPECT_FALSE(DesktopEntryStartsExecutable(entry, c.path + "2"));
    // Every line of the entry is one line: nothing in the path can break out into a new key.
    EXPECT_EQ(std::count(entry.begin(), entry.end(), '\n'), 7);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ExecQuoting,
    ::testing::Values(QuoteCase{"Plain", "/usr/bin/Quorvane_Server", "\"/usr/bin/Quorvane_Server\""},
                      QuoteCase{"Space", "/opt/My Apps/Q", "\"/opt/My Apps/Q\""},
                      QuoteCase{"Quote", "/opt/a\"b/Q", "\"/opt/a\\\\\"b/Q\""},
                      QuoteCase{"Apostrophe", "/home/o'neil/Q", "\"/home/o'neil/Q\""},
                      QuoteCase{"Backslash", "/opt/a\\b/Q", "\"/opt/a\\\\\\\\b/Q\""},
                      QuoteCase{"Dollar", "/opt/$HOME/Q", "\"/opt/\\\\$HOME/Q\""},
                      QuoteCase{"Backtick", "/opt/`id`/Q", "\"/opt/\\\\`id\\\\`/Q\""},
                      QuoteCase{"Percent", "/opt/100%f/Q", "\"/opt/100%%f/Q\""},
                      QuoteCase{"Tab", "/opt/a\tb/Q", "\"/opt/a\\tb/Q\""},
                      QuoteCase{"LineBreak", "/opt/a\nHidden=true/Q", "\"/opt/a\\nHidden=true/Q\""},
                      QuoteCase{"Unicode", "/home/\xE5\xA4\xAA\xE9\x83\x8E/Q",
                                "\"/home/\xE5\xA4\xAA\xE9\x83\x8E/Q\""}),
    [](const auto& test) { return test.param.name; });

struct EntryCase {
    const char* name;
    std::string text;
    bool startsIt;
    friend void PrintTo(const EntryCase& c, std::ostream* os) { *os << c.name; }
};

class ForeignEntries : public ::testing::TestWithParam<EntryCase> {};

TEST_P(ForeignEntries, RecognisesOnlyAnActiveEntryForThisProgram) {
    EXPECT_EQ(DesktopEntryStartsExecutable(GetParam().text, "/usr/bin/Quorvane_Server"), GetParam().startsIt);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ForeignEntries,
    ::testing::Values(
        EntryCase{"Unquoted",
                  "[Desktop Entry]\nType=Application\nExec=/usr/bin/Quorvane_Server --autostart\n", true},
        EntryCase{"CrLfAndSpacesAroundEquals", "[Desktop Entry]\r\nExec = /usr/bin/Quorvane_Server\r\n",
                  true},
        EntryCase{"OtherCopy", "[Desktop Entry]\nExec=/opt/Quorvane_Server --autostart\n", false},
        EntryCase{"PathOnlyAsArgument", "[Desktop Entry]\nExec=env /usr/bin/Quorvane_Server\n", false},
        EntryCase{"Hidden", "[Desktop Entry]\nExec=/usr/bin/Quorvane_Server\nHidden=true\n", false},
        EntryCase{"GnomeDisabled",
                  "[Desktop Entry]\nExec=/usr/bin/Quorvane_Server\nX-GNOME-Autostart-enabled=false\n", false},
        EntryCase{"ExecOfAnotherGroup",
                  "[Desktop Action x]\nExec=/usr/bin/Quorvane_Server\n[Desktop Entry]\n", false},
        EntryCase{"UnterminatedQuote", "[Desktop Entry]\nExec=\"/usr/bin/Quorvane_Server --autostart\n",
                  false},
        EntryCase{"Empty", "", false}),
    [](const auto& test) { return test.param.name; });

TEST(DesktopEntry, FolderFollowsXdgConfigHome) {
    EXPECT_EQ(AutostartEntryPath("/home/me", ""),
              "/home/me/.config/autostart/com.vendarel.QuorvaneServer.desktop");
    EXPECT_EQ(AutostartEntryPath("/home/me", "/cfg/"), "/cfg/autostart/com.vendarel.QuorvaneServer.desktop");
    // A relative value is to be ignored.
    EXPECT_EQ(AutostartEntryPath("/home/me", "cfg"),
              "/home/me/.config/autostart/com.vendarel.QuorvaneServer.desktop");
}

// ---- text files ----

struct DecodeCase {
    const char* name;
    std::string bytes;
    std::string text;
    friend void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }
};

class TextFileDecoding : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(TextFileDecoding, ByteOrderMarkDecides) {
    EXPECT_EQ(DecodeTextFile(GetParam().bytes), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Table, TextFileDecoding,
    ::testing::Values(DecodeCase{"NoMark", "a\xC3\xA9", "a\xC3\xA9"},
                      DecodeCase{"Utf8Mark", "\xEF\xBB\xBF<a>", "<a>"},
                      DecodeCase{"Utf16Le", std::string("\xFF\xFE<\0\xE9\0", 6), "<\xC3\xA9"},
                      DecodeCase{"Utf16Be", std::string("\xFE\xFF\0<\x65\xE5", 6), "<\xE6\x97\xA5"},
                      DecodeCase{"Utf16LeSurrogatePair", std::string("\xFF\xFE\x3D\xD8\x00\xDE", 6),
                                 "\xF0\x9F\x98\x80"},
                      DecodeCase{"Utf16LoneSurrogate", std::string("\xFF\xFE\x3D\xD8", 4), "\xEF\xBF\xBD"},
                      DecodeCase{"BrokenUtf8", "\xEF\xBB\xBF\xC3", "\xEF\xBF\xBD"}),
    [](const auto& test) { return test.param.name; });

class LoginItemFiles : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/qv_login_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        FRoot = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(FRoot); }
    std::string FRoot;
};

TEST_F(LoginItemFiles, WriteCreatesFoldersReplacesAndRemoves) {
    const std::string path = FRoot + "/home/.config/autostart/x.desktop";
    std::string error = "stale";
    ASSERT_TRUE(WriteLoginItemFile(path, "first, and longer\n", error)) << error;
    EXPECT_TRUE(error.empty());
    ASSERT_TRUE(WriteLoginItemFile(path, "second\n", error)) << error;
    std::string bytes;
    ASSERT_TRUE(ReadWholeFile(path, bytes, error)) << error;
    EXPECT_EQ(bytes, "second\n");
    EXPECT_TRUE(IsRegularFile(path));
    ASSERT_TRUE(RemoveLoginItemFile(path, error)) << error;
    EXPECT_FALSE(IsRegularFile(path));
    // Removing what is not there is no error.
    EXPECT_TRUE(RemoveLoginItemFile(path, error)) << error;
}

TEST_F(LoginItemFiles, FolderThatIsAFileFailsWithPathAndReason) {
    // A file where the folder should be: creating the folder and the item both fail, for root too.
    std::ofstream(FRoot + "/autostart") << "not a folder";
    const std::string path = FRoot + "/autostart/x.desktop";
    std::string error;
    EXPECT_FALSE(WriteLoginItemFile(path, "text", error));
    EXPECT_NE(error.find(path), std::string::npos) << error;
    EXPECT_NE(error.find("Not a directory"), std::string::npos) << error;
    EXPECT_TRUE(RemoveLoginItemFile(path, error)) << error;
}

// A link in the entry's place (planted to make the server overwrite another file) is replaced by the
// entry; the file it pointed to keeps its bytes. The entry is a whole file, readable by the session.
TEST_F(LoginItemFiles, WriteReplacesASymbolicLinkInsteadOfWritingThroughIt) {
    const std::string victim = FRoot + "/victim";
    std::ofstream(victim) << "precious\n";
    const std::string path = FRoot + "/x.desktop";
    ASSERT_EQ(symlink(victim.c_str(), path.c_str()), 0);
    std::string error;
    ASSERT_TRUE(WriteLoginItemFile(path, "[Desktop Entry]\n", error)) << error;
    std::string bytes;
    ASSERT_TRUE(ReadWholeFile(victim, bytes, error)) << error;
    EXPECT_EQ(bytes, "precious\n");
    struct stat info {};
    ASSERT_EQ(::lstat(path.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0644u);
    ASSERT_TRUE(ReadWholeFile(path, bytes, error)) << error;
    EXPECT_EQ(bytes, "[Desktop Entry]\n");
    // Nothing but the entry and the file it replaced: no temporary file stays behind.
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(FRoot)) {
        ++files;
    }
    EXPECT_EQ(files, 2u);
}

TEST_F(LoginItemFiles, SymbolicLinkCountsWhenItsTargetIsAFile) {
    std::ofstream(FRoot + "/target") << "x";
    ASSERT_EQ(symlink((FRoot + "/target").c_str(), (FRoot + "/link").c_str()), 0);
    ASSERT_EQ(symlink((FRoot + "/missing").c_str(), (FRoot + "/dangling").c_str()), 0);
    EXPECT_TRUE(IsRegularFile(FRoot + "/link"));
    EXPECT_FALSE(IsRegularFile(FRoot + "/dangling"));
    EXPECT_FALSE(IsRegularFile(FRoot));
}

} // namespace
} // namespace qv
