// Scans typed as key events (PasteKeys=type) by the backend that the driver chooses at run time, on
// real compositors: into foot running a program that records the raw bytes it reads, and into a
// GTK 3 entry, on sway's virtual keyboard; into a Qt field through KWin's fake input. Every
// character must arrive as typed (UTF-8 from the keysyms, Tab as Tab, each line break as one CR),
// the submit key after the last one, and the paste keys must work again afterwards.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "uChildProcess.h"
#include "uWaylandClientTest.h"
#include "uWaylandSession.h"

namespace qv::test {
namespace {

using namespace std::chrono_literals;
using TClock = std::chrono::steady_clock;

constexpr auto kStartup = 60s;
constexpr auto kReply = 30s;
// What the layout of a keymap made for typing is called (uWaylandKeymap.h): while it is on the
// seat's virtual keyboard, sway lists it under that name.
const std::string kTypingLayout = "Quorvane Server typing";

// What the recorder in the terminal wrote: whether it was ready, and every byte it read.
struct TRecorded {
    bool Ready = false;
    std::string Bytes;
};

TRecorded ReadRecorder(const std::string& path) {
    TRecorded recorded;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line == "READY") {
            recorded.Ready = true;
        } else if (StartsWith(line, "READ ")) {
            recorded.Bytes += FromHex(line.substr(5));
        }
    }
    return recorded;
}

// `count` CJK ideographs from U+4E00 on, each once: more than one typing keymap holds.
std::string DistinctIdeographs(int count) {
    std::string text;
    for (int i = 0; i < count; ++i) {
        const unsigned code = 0x4E00 + static_cast<unsigned>(i);
        text += static_cast<char>(0xE0 | (code >> 12));
        text += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (code & 0x3F));
    }
    return text;
}

class TypingTest : public TWaylandClientTest {
protected:
    void StartDriver() {
        std::string error;
        ASSERT_TRUE(FSession.StartClient(FDriver, {QV_TYPE_DRIVER}, {"LC_ALL=C.UTF-8"}, error,
                                         TChildProcess::TStderr::Inherited))
            << error;
        ASSERT_TRUE(FDriver.ReadLineStartingWith("READY", kStartup)) << "the driver did not start";
    }

    // foot running the recorder, focused as after a click, the recorder's terminal in raw mode.
    void StartFoot() {
        if (TWaylandSession::FindProgram("foot").empty()) {
            GTEST_SKIP() << "foot is not installed";
        }
        FRecorderFile = FSession.RuntimeFolder() + "/typed.log";
        std::string error;
        ASSERT_TRUE(FSession.StartClient(FTarget,
                                         {"foot", "/usr/bin/python3", QV_FOOT_TYPE_RECORDER, FRecorderFile},
                                         {}, error, TChildProcess::TStderr::Inherited))
            << error;
        ASSERT_TRUE(FSession.FocusWindowOfProcess(FTarget.Pid(), kStartup, error)) << error;
        ASSERT_TRUE(WaitForRecorder([](const TRecorded& r) { return r.Ready; }, kStartup).Ready)
            << "the recorder in foot never started";
    }

    // The Qt target on Qt's Wayland platform; KWin focuses a window when it maps, sway is told.
    void StartQtTarget() {
        std::string error;
        ASSERT_TRUE(FSession.StartClient(FTarget, {QV_PASTE_TARGET}, {"QT_QPA_PLATFORM=wayland"}, error))
            << error;
        if (FCompositor == TCompositor::Sway) {
            ASSERT_TRUE(FSession.FocusWindowOfProcess(FTarget.Pid(), kStartup, error)) << error;
        }
        ASSERT_TRUE(FTarget.ReadLineStartingWith("READY", kStartup)) << "the target did not get the focus";
    }

    void StartGtkTarget() {
#ifndef QV_GTK_PASTE_TARGET
        GTEST_SKIP() << "the GTK target was not built (Debian package libgtk-3-dev)";
#else
        std::string error;
        ASSERT_TRUE(FSession.StartClient(FTarget, {QV_GTK_PASTE_TARGET},
                                         {"GDK_BACKEND=wayland", "NO_AT_BRIDGE=1"}, error))
            << error;
        ASSERT_TRUE(FSession.FocusWindowOfProcess(FTarget.Pid(), kStartup, error)) << error;
        ASSERT_TRUE(FTarget.ReadLineStartingWith("READY", kStartup)) << "the target did not get the focus";
#endif
    }

    // Reads the recorder's file until `done` holds or the deadline passed; what it holds then.
    template <typename F> TRecorded WaitForRecorder(F done, std::chrono::milliseconds limit) {
        const auto deadline = TClock::now() + limit;
        TRecorded recorded = ReadRecorder(FRecorderFile);
        while (!done(recorded) && TClock::now() < deadline) {
            std::this_thread::sleep_for(20ms);
            recorded = ReadRecorder(FRecorderFile);
        }
        return recorded;
    }

    // The driver's reply to a command: its words ("TYPE 1 1", "SCAN 0 <hex>").
    std::vector<std::string> Command(const std::string& command, const std::string& text,
                                     const std::string& action) {
        FDriver.WriteLine(command + " " + ToHex(text) + " " + action);
        return SplitWords(FDriver.ReadLineStartingWith(command + " ", kReply).value_or(command + " -"));
    }

    void ExpectSucceeded(const std::vector<std::string>& reply) {
        ASSERT_GE(reply.size(), 2U) << "no reply";
        ASSERT_EQ(reply[1], "1") << (reply.size() > 2 ? FromHex(reply[2]) : "");
    }

    // The next SUBMIT of the GTK target: its text.
    std::string NextSubmit() {
        const auto words = SplitWords(FTarget.ReadLineStartingWith("SUBMIT ", kReply).value_or(""));
        return words.size() == 4 ? FromHex(words[2]) : "(no Return)";
    }

    std::string FRecorderFile;
};

struct TTypedCase {
    const char* Name;
    std::string Text;
    const char* Action;
    std::string Read; // what the program in the terminal reads
};

// In raw mode a terminal hands its program what each key types: UTF-8 for a character, 0x09 for
// Tab, CR for Return, whatever line break the scan held.
const TTypedCase kTypedCases[] = {
    {"Ascii", "Scan 42-ab", "ENTER", "Scan 42-ab\r"},
    {"AccentedLatin", "Caf\xC3\xA9 \xC3\xBC\xC3\x9F \xC3\x85", "NONE",
     "Caf\xC3\xA9 \xC3\xBC\xC3\x9F \xC3\x85"},
    {"CjkAndEmoji", "\xE6\xBC\xA2\xE5\xAD\x97 \xF0\x9F\x98\x80", "TAB",
     "\xE6\xBC\xA2\xE5\xAD\x97 \xF0\x9F\x98\x80\t"},
    {"TabAndLineBreaks", "a\tb\r\nc\nd", "ENTER", "a\tb\rc\rd\r"},
    // A GS1 barcode's group separator, typed by its Unicode keysym, reaches the program as the byte.
    {"GroupSeparator",
     "0101234\x1D"
     "21ab",
     "NONE",
     "0101234\x1D"
     "21ab"},
    {"ManyDistinctCharacters", DistinctIdeographs(150) + "!", "NONE", DistinctIdeographs(150) + "!"},
};

struct TSeatCase {
    const char* Name;
    bool SeatKeyboard;
    const char* Variant; // of the seat's own keyboard: ours types by keysym whatever it is
    friend void PrintTo(const TSeatCase& c, std::ostream* os) { *os << c.Name; }
};

class FootTypingTest : public TypingTest, public testing::WithParamInterface<TSeatCase> {};

// Each text in turn into foot, with the raw bytes as the only judge; after the last one the seat's
// virtual keyboard has our own keymap again, not one made for a text. On a bare headless seat and
// on one with a keyboard of its own, as on a desktop, whose keymap the seat switches away from
// while we type (also when that keyboard is a Dvorak one).
TEST_P(FootTypingTest, TypedTextsArriveInFootAsTheirBytesOnSway) {
    TWaylandSessionOptions options;
    options.SeatKeyboard = GetParam().SeatKeyboard;
    options.KeyboardVariant = GetParam().Variant;
    ASSERT_NO_FATAL_FAILURE(StartSession(TCompositor::Sway, options));
    if (IsSkipped()) {
        return;
    }
    ASSERT_NO_FATAL_FAILURE(StartDriver());
    ASSERT_NO_FATAL_FAILURE(StartFoot());
    if (IsSkipped()) {
        return;
    }
    std::string expected;
    for (const TTypedCase& c : kTypedCases) {
        SCOPED_TRACE(c.Name);
        const auto reply = Command("TYPE", c.Text, c.Action);
        ASSERT_NO_FATAL_FAILURE(ExpectSucceeded(reply));
        EXPECT_EQ(reply.size() > 2 ? reply[2] : "", "1") << "the outcome does not say typed";
        expected += c.Read;
        const TRecorded recorded =
            WaitForRecorder([&](const TRecorded& r) { return r.Bytes.size() >= expected.size(); }, kReply);
        ASSERT_EQ(ToHex(recorded.Bytes), ToHex(expected));
    }
    std::string inputs;
    ASSERT_TRUE(FSession.SwayMsg({"-t", "get_inputs"}, inputs)) << inputs;
    EXPECT_EQ(inputs.find(kTypingLayout), std::string::npos) << "a typing keymap stayed:\n" << inputs;
    EXPECT_NE(inputs.find("English (US)"), std::string::npos) << inputs;
}

INSTANTIATE_TEST_SUITE_P(Seats, FootTypingTest,
                         testing::Values(TSeatCase{"Headless", false, ""},
                                         TSeatCase{"WithASeatKeyboard", true, ""},
                                         TSeatCase{"UnderDvorak", true, "dvorak"}),
                         [](const testing::TestParamInfo<TSeatCase>& seat) {
                             return std::string(seat.param.Name);
                         });

class FieldTypingTest : public TypingTest, public testing::WithParamInterface<bool> {};

// A GTK entry and a Qt line edit take the typed text, its Return submitting it; a Ctrl+V paste
// afterwards still works, its keys looked up in our keymap as before.
TEST_P(FieldTypingTest, TheFieldHoldsTheTypedTextAndPastesStillWorkAfterOnSway) {
    ASSERT_NO_FATAL_FAILURE(StartSession(TCompositor::Sway));
    if (IsSkipped()) {
        return;
    }
    ASSERT_NO_FATAL_FAILURE(StartDriver());
    if (GetParam()) {
        ASSERT_NO_FATAL_FAILURE(StartGtkTarget());
    } else {
        ASSERT_NO_FATAL_FAILURE(StartQtTarget());
    }
    if (IsSkipped()) {
        return;
    }
    const std::string typed = "Typed caf\xC3\xA9 \xE6\xBC\xA2\xE5\xAD\x97 \xF0\x9F\x98\x80";
    ASSERT_NO_FATAL_FAILURE(ExpectSucceeded(Command("TYPE", typed, "ENTER")));
    EXPECT_EQ(NextSubmit(), typed);
    ASSERT_TRUE(FTarget.WriteLine("CLEAR"));
    ASSERT_TRUE(FTarget.ReadLineStartingWith("CLEARED", kReply));
    ASSERT_NO_FATAL_FAILURE(ExpectSucceeded(Command("SCAN", "pasted after typing", "ENTER")));
    EXPECT_EQ(NextSubmit(), "pasted after typing");
}

INSTANTIATE_TEST_SUITE_P(Toolkits, FieldTypingTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& gtk) {
                             return std::string(gtk.param ? "Gtk" : "Qt");
                         });

// KWin's fake input has no keymap of ours: what the seat's layout has is typed (capitals with Shift
// held as a key), and a text with a character the layout lacks is refused whole, naming it, with
// no key sent.
TEST_F(TypingTest, FakeInputTypesTheLayoutsCharactersAndRefusesOthersOnKWin) {
    ASSERT_NO_FATAL_FAILURE(StartSession(TCompositor::KWin));
    if (IsSkipped()) {
        return;
    }
    std::string error;
    ASSERT_TRUE(FSession.DeclareFakeInput(QV_TYPE_DRIVER, error)) << error;
    ASSERT_NO_FATAL_FAILURE(StartDriver());
    ASSERT_NO_FATAL_FAILURE(StartQtTarget());
    const std::string typed = "Typed Scan-42 {ok}!";
    ASSERT_NO_FATAL_FAILURE(ExpectSucceeded(Command("TYPE", typed, "ENTER")));
    EXPECT_EQ(NextSubmit(), typed);

    const auto refused = Command("TYPE", "ab\xE6\xBC\xA2", "ENTER");
    ASSERT_GE(refused.size(), 3U) << "no reply";
    EXPECT_EQ(refused[1], "0") << "a text the layout cannot type was reported typed";
    EXPECT_NE(FromHex(refused[2]).find("U+6F22"), std::string::npos) << FromHex(refused[2]);
    ASSERT_TRUE(FTarget.WriteLine("CLEAR"));
    std::vector<std::string> lines;
    ASSERT_TRUE(FTarget.ReadLineStartingWith("CLEARED", kReply, &lines));
    for (const std::string& line : lines) {
        EXPECT_FALSE(StartsWith(line, "TEXT") || StartsWith(line, "SUBMIT") || StartsWith(line, "KEY"))
            << line;
    }
}

} // namespace
} // namespace qv::test
