// Many scans in a row, pasted by the X11 backend (with no pause before the paste) into the text
// fields of programs of three kinds: a plain Xlib program whose paste is asynchronous and which
// handles its events strictly in order, a Qt line edit, and a GTK entry (zenity). Each scan must
// arrive whole, before the key that follows it, in the order sent. The texts are those of every
// other paste test (a long GS1 code with its separator, accented Latin, CJK, emoji, line breaks),
// each with its number in front.
#include <gtest/gtest.h>

#include <X11/keysym.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "uChildProcess.h"
#include "uScanTexts.h"
#include "uX11Focus.h"
#include "uX11TestKeyboard.h"

namespace qv::test {
namespace {

using namespace std::chrono_literals;

// Generous: the driver runs under AddressSanitizer on a shared machine.
constexpr auto kStartup = 60s;
constexpr auto kReply = 30s;
constexpr int kScans = 200;
// The scans wait this long for the target's fetch: a target started a moment ago may be slow to
// answer its first paste on a loaded machine, and what is proved here is the order, not the bound.
const std::string kFetchLimit = "--fetch-limit-ms=20000";
// zenity prints the fields of a form with this between them; no scan text holds it.
const std::string kFieldSeparator = "\x1e";

std::string ScanText(int number) {
    const std::vector<TScanText>& texts = ExactScanTexts();
    return std::to_string(number) + "|" + texts[static_cast<std::size_t>(number) % texts.size()].FText;
}

bool InPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::string folders = path != nullptr ? path : "";
    std::size_t start = 0;
    while (start <= folders.size()) {
        const std::size_t colon = std::min(folders.find(':', start), folders.size());
        if (access((folders.substr(start, colon - start) + "/" + program).c_str(), X_OK) == 0) {
            return true;
        }
        start = colon + 1;
    }
    return false;
}

std::vector<std::string> SplitAt(const std::string& text, const std::string& separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t at = text.find(separator, start);
        parts.push_back(text.substr(start, at - start));
        if (at == std::string::npos) {
            return parts;
        }
        start = at + separator.size();
    }
}

class ToolkitPasteTest : public testing::Test {
protected:
    void SetUp() override {
        if (TXvfb::Find().empty()) {
            GTEST_SKIP() << "Xvfb is not installed (Debian package xvfb)";
        }
        std::string error;
        ASSERT_TRUE(FXvfb.Start({}, error)) << error;
        ASSERT_TRUE(FDriver.Start({QV_PASTE_DRIVER, kFetchLimit}, Display(), error)) << error;
        ASSERT_TRUE(FDriver.ReadLineStartingWith("READY", kStartup)) << "the driver did not start";
    }

    void TearDown() override {
        FDriver.Stop();
        FTarget.Stop();
        FXvfb.Stop();
    }

    std::vector<std::string> Display() const { return {"DISPLAY=" + FXvfb.Display(), "QT_QPA_PLATFORM=xcb"}; }

    // Sends the scans to the driver at once (it pastes them one after the other, as the server
    // does) and checks that each was pasted and its fetch seen.
    void Scan(int first, int count, const std::string& action) {
        for (int i = first; i < first + count; ++i) {
            FDriver.WriteLine("SCAN " + ToHex(ScanText(i)) + " " + action);
        }
        for (int i = first; i < first + count; ++i) {
            const auto reply = SplitWords(FDriver.ReadLineStartingWith("SCAN ", kReply).value_or("SCAN -"));
            ASSERT_GE(reply.size(), 3U) << "scan " << i << ": no reply";
            ASSERT_EQ(reply[1], "1") << "scan " << i
                                     << " failed: " << (reply.size() > 3 ? FromHex(reply[3]) : "");
            ASSERT_EQ(reply[2], "1") << "scan " << i << ": the target's fetch was not seen";
        }
    }

    TXvfb FXvfb;
    TChildProcess FDriver;
    TChildProcess FTarget;
};

struct TLineEditCase {
    const char* FName;
    const char* FProgram;
    std::vector<std::string> FArgs;
    bool FRefusedFirst; // the target asks first for a target the owner does not offer
};

void PrintTo(const TLineEditCase& c, std::ostream* os) {
    *os << c.FName;
}

class LineEditPasteTest : public ToolkitPasteTest, public testing::WithParamInterface<TLineEditCase> {};

// A field that empties itself on Return, like a point-of-sale form: each Return must find exactly
// its own scan in the field.
TEST_P(LineEditPasteTest, EachScanArrivesWholeBeforeItsReturnInOrder) {
    const TLineEditCase& c = GetParam();
    std::string error;
    std::vector<std::string> argv{c.FProgram, "--clear-on-submit"};
    argv.insert(argv.end(), c.FArgs.begin(), c.FArgs.end());
    ASSERT_TRUE(FTarget.Start(argv, Display(), error)) << error;
    ASSERT_TRUE(FTarget.ReadLineStartingWith("READY", kStartup)) << "the target did not get the focus";

    ASSERT_NO_FATAL_FAILURE(Scan(0, kScans, "ENTER"));
    int refused = 0;
    for (int i = 0; i < kScans; ++i) {
        std::vector<std::string> before;
        const std::optional<std::string> submit = FTarget.ReadLineStartingWith("SUBMIT ", kReply, &before);
        ASSERT_TRUE(submit) << "scan " << i << " was never submitted";
        for (const std::string& line : before) {
            refused += line.rfind("REFUSED ", 0) == 0 ? 1 : 0;
        }
        const auto words = SplitWords(*submit);
        ASSERT_EQ(words.size(), 4U) << *submit;
        EXPECT_EQ(words[1], "1") << "scan " << i;
        ASSERT_EQ(FromHex(words[2]), ScanText(i)) << "the Return of scan " << i << " found this in the field";
    }
    // The owner was asked for a target it refuses before each paste, and the Return still waited
    // for the text that followed.
    EXPECT_EQ(refused, c.FRefusedFirst ? kScans : 0);
}

INSTANTIATE_TEST_SUITE_P(Targets, LineEditPasteTest,
                         testing::Values(TLineEditCase{"Xlib", QV_XLIB_PASTE_TARGET, {}, false},
                                         TLineEditCase{"XlibAskingFirstForATargetQtRefuses",
                                                       QV_XLIB_PASTE_TARGET,
                                                       {"--targets=text/plain;charset=utf-8,UTF8_STRING"},
                                                       true},
                                         TLineEditCase{"QtLineEdit", QV_PASTE_TARGET, {}, false}),
                         [](const testing::TestParamInfo<TLineEditCase>& test) {
                             return std::string(test.param.FName);
                         });

class GtkEntryPasteTest : public ToolkitPasteTest {
protected:
    void SetUp() override {
        if (!InPath("zenity")) {
            GTEST_SKIP() << "zenity is not installed (Debian package zenity)";
        }
        ToolkitPasteTest::SetUp();
    }

    // zenity with the focus in its first field; no accessibility bus is looked for. It prints the
    // fields in the locale's character set, so it runs in a UTF-8 locale as a desktop session does:
    // under the C locale (a bare machine, a CI runner) every character beyond ASCII comes out "?".
    void StartZenity(const std::vector<std::string>& args) {
        std::vector<std::string> argv{"zenity"};
        argv.insert(argv.end(), args.begin(), args.end());
        std::string error;
        ASSERT_TRUE(FTarget.Start(
            argv, {"DISPLAY=" + FXvfb.Display(), "GDK_BACKEND=x11", "NO_AT_BRIDGE=1", "LC_ALL=C.UTF-8"},
            error, TChildProcess::TStderr::Discarded))
            << error;
        ASSERT_TRUE(FocusWindowOfProcess(FXvfb.Display(), FTarget.Pid(), kStartup, error)) << error;
    }

    // What zenity printed when it ended with status 0 (without its last line break).
    std::string ZenityOutput() {
        std::string output;
        bool first = true;
        while (const std::optional<std::string> line = FTarget.ReadLine(kReply)) {
            output += (first ? "" : "\n") + *line;
            first = false;
        }
        const std::optional<int> status = FTarget.WaitForEnd(kReply);
        EXPECT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
            << "zenity did not end with status 0 (the form was cancelled?)";
        return output;
    }
};

// Return ends zenity's entry dialog, so 200 Returns would be 200 GTK programs starting: the scans
// in a row go into forms of 20 entries instead, each scan with Tab, which moves on to the next
// entry only after the text has arrived or the text would land in the next entry.
TEST_F(GtkEntryPasteTest, EachScanArrivesWholeBeforeItsTabInOrder) {
    constexpr int kEntries = 20;
    TX11TestKeyboard keyboard;
    std::string error;
    ASSERT_TRUE(keyboard.Open(FXvfb.Display(), error)) << error;
    for (int form = 0; form < kScans / kEntries; ++form) {
        SCOPED_TRACE("form " + std::to_string(form));
        std::vector<std::string> args{"--forms", "--title=scans", "--separator=" + kFieldSeparator};
        for (int i = 0; i < kEntries; ++i) {
            args.push_back("--add-entry=" + std::to_string(i + 1));
        }
        ASSERT_NO_FATAL_FAILURE(StartZenity(args));
        const int first = form * kEntries;
        ASSERT_NO_FATAL_FAILURE(Scan(first, kEntries, "TAB"));
        // The last Tab left the entries for the Cancel button; the next one is OK.
        for (const unsigned long key : {XK_Tab, XK_Return}) {
            ASSERT_TRUE(keyboard.Core(key, true) && keyboard.Core(key, false));
        }
        const std::vector<std::string> fields = SplitAt(ZenityOutput(), kFieldSeparator);
        ASSERT_EQ(fields.size(), static_cast<std::size_t>(kEntries));
        for (int i = 0; i < kEntries; ++i) {
            EXPECT_EQ(fields[static_cast<std::size_t>(i)], ScanText(first + i)) << "entry " << i + 1;
        }
        FTarget.Stop();
    }
    keyboard.Close();
}

// Return in zenity's entry dialog submits it: the entry must hold the whole text by then.
TEST_F(GtkEntryPasteTest, EachTextArrivesWholeBeforeReturnSubmitsTheEntry) {
    const int texts = static_cast<int>(ExactScanTexts().size());
    for (int i = 0; i < texts; ++i) {
        SCOPED_TRACE(ExactScanTexts()[static_cast<std::size_t>(i)].FName);
        ASSERT_NO_FATAL_FAILURE(StartZenity({"--entry", "--title=scan"}));
        ASSERT_NO_FATAL_FAILURE(Scan(i, 1, "ENTER"));
        EXPECT_EQ(ZenityOutput(), ScanText(i));
        FTarget.Stop();
    }
}

} // namespace
} // namespace qv::test
