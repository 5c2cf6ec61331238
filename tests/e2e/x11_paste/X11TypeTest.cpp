// A scan typed as key events by the X11 backend into real programs on a virtual X display: xterm
// running a program that records the raw bytes it reads, and the Qt target's fields. Every
// character arrives as itself (CJK and emoji included, more distinct ones than there are spare key
// codes), Tab and line breaks as their keys, and the keyboard mapping is the one from before.
#include <gtest/gtest.h>

#include <X11/keysym.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "TempFolder.h"
#include "uChildProcess.h"
#include "uLocalization.h"
#include "uScanTexts.h"
#include "uTargetLines.h"
#include "uX11Focus.h"
#include "uX11KeyboardMapping.h"
#include "uX11TestKeyboard.h"

namespace qv::test {
namespace {

using namespace std::chrono_literals;
using TClock = std::chrono::steady_clock;

// Generous: the driver runs under AddressSanitizer on a shared machine.
constexpr auto kStartup = 60s;
constexpr auto kReply = 30s;

bool XtermInstalled() {
    return std::system("command -v xterm >/dev/null 2>&1") == 0;
}

struct TTypeReply {
    bool FOk = false;
    bool FTyped = false;
    std::string FError;
};

class X11TypeTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetCurrentLanguage(alEnglish);
        if (TXvfb::Find().empty()) {
            GTEST_SKIP() << "Xvfb is not installed (Debian package xvfb)";
        }
    }

    void TearDown() override {
        FDriver.Stop();
        FTarget.Stop();
        FProbe.Close();
        FKeyboard.Close();
        FXvfb.Stop();
    }

    void StartDisplay(const std::vector<std::string>& xvfbArgs = {}) {
        std::string error;
        ASSERT_TRUE(FXvfb.Start(xvfbArgs, error)) << error;
        ASSERT_TRUE(FProbe.Open(FXvfb.Display(), error)) << error;
    }

    void StartDriver(const std::vector<std::string>& args = {}) {
        std::string error;
        std::vector<std::string> argv{QV_PASTE_DRIVER};
        argv.insert(argv.end(), args.begin(), args.end());
        ASSERT_TRUE(FDriver.Start(argv, {"DISPLAY=" + FXvfb.Display(), "QT_QPA_PLATFORM=xcb"}, error))
            << error;
        ASSERT_TRUE(FDriver.ReadLineStartingWith("READY", kStartup)) << "the driver did not start";
    }

    // xterm with the recorder in it, focused.
    void StartXterm() {
        FRecord = FFolder.File("typed.txt");
        std::string error;
        ASSERT_TRUE(FTarget.Start(
            {"xterm", "-u8", "-geometry", "80x24+0+0", "-e", "python3", QV_XTERM_TYPE_RECORDER, FRecord},
            {"DISPLAY=" + FXvfb.Display(), "LC_ALL=C.UTF-8"}, error, TChildProcess::TStderr::Discarded))
            << error;
        ASSERT_TRUE(WaitForRecord([this] { return FRecordReady; })) << "the recorder did not start";
        ASSERT_TRUE(FocusWindowOfProcess(FXvfb.Display(), FTarget.Pid(), kStartup, error)) << error;
    }

    // The Qt target, its first field focused.
    void StartQtTarget() {
        std::string error;
        ASSERT_TRUE(
            FTarget.Start({QV_PASTE_TARGET}, {"DISPLAY=" + FXvfb.Display(), "QT_QPA_PLATFORM=xcb"}, error))
            << error;
        ASSERT_TRUE(FTarget.ReadLineStartingWith("READY", kStartup))
            << "the target window did not get the focus";
    }

    TTypeReply Type(const std::string& text, const std::string& action) {
        FDriver.WriteLine("TYPE " + ToHex(text) + " " + action);
        TTypeReply reply;
        const auto line = FDriver.ReadLineStartingWith("TYPE ", kReply);
        if (!line) {
            reply.FError = "no reply";
            return reply;
        }
        const auto words = SplitWords(*line);
        if (words.size() >= 3 && words[1] == "1") {
            reply.FOk = true;
            reply.FTyped = words[2] == "1";
        } else if (words.size() >= 3) {
            reply.FError = FromHex(words[2]);
        }
        return reply;
    }

    // Reads the recorder's file afresh: whether it is ready and every byte it read so far.
    void ReadRecord() {
        FRecordReady = false;
        FRecorded.clear();
        for (const std::string& line : SplitAt(qv::testing::ReadAll(FRecord), '\n')) {
            if (line == "READY") {
                FRecordReady = true;
            } else if (StartsWith(line, "BYTES ")) {
                FRecorded += FromHex(line.substr(6));
            }
        }
    }

    template <typename TCondition> bool WaitForRecord(TCondition done) {
        const auto deadline = TClock::now() + kReply;
        for (;;) {
            ReadRecord();
            if (done()) {
                return true;
            }
            if (TClock::now() >= deadline) {
                return false;
            }
            std::this_thread::sleep_for(20ms); // polling a file: there is nothing to wait on
        }
    }

    static std::vector<std::string> SplitAt(const std::string& text, char separator) {
        std::vector<std::string> parts;
        std::size_t start = 0;
        for (std::size_t at = text.find(separator); at != std::string::npos;
             at = text.find(separator, start)) {
            parts.push_back(text.substr(start, at - start));
            start = at + 1;
        }
        parts.push_back(text.substr(start));
        return parts;
    }

    // Target lines up to and including the first that starts with `prefix`.
    std::vector<std::string> TargetUntil(const std::string& prefix) {
        return TargetLinesUntil(FTarget, prefix, kReply);
    }

    // The text of the SUBMIT that ends the target's lines now.
    std::string SubmittedText() {
        const auto lines = TargetUntil("SUBMIT 1 ");
        const auto words = SplitWords(lines.empty() ? std::string() : lines.back());
        return words.size() > 2 ? FromHex(words[2]) : "<none>";
    }

    qv::testing::TTempFolder FFolder;
    TXvfb FXvfb;
    TX11MappingProbe FProbe;
    TX11TestKeyboard FKeyboard;
    TChildProcess FTarget;
    TChildProcess FDriver;
    std::string FRecord;
    bool FRecordReady = false;
    std::string FRecorded;
};

struct TXtermCase {
    const char* FName;
    std::string FText;
    const char* FAction;
    std::string FBytes; // what the program in the terminal reads
};

std::string ScanText(const char* name) {
    for (const TScanText& text : ExactScanTexts()) {
        if (std::string(text.FName) == name) {
            return text.FText;
        }
    }
    return {};
}

// More distinct characters than Xvfb's keyboard has spare key codes (19), so the codes are mapped
// again twice while the terminal may still be reading.
std::string ManyDistinctCjk() {
    std::string text;
    for (char32_t cp = 0x4E00; cp < 0x4E00 + 45; ++cp) {
        text += static_cast<char>(0xE0 | (cp >> 12));
        text += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (cp & 0x3F));
    }
    return text;
}

TEST_F(X11TypeTest, XtermReadsEveryCharacterAsItsBytesAndTheMappingIsPutBack) {
    if (!XtermInstalled()) {
        GTEST_SKIP() << "xterm is not installed (Debian package xterm)";
    }
    StartDisplay();
    StartXterm();
    // xterm takes no ping, so the typing can only give it time before the spare codes change: more
    // than the backend's own 100 ms, since this machine may be busy with other tests (a typing
    // that does not wait at all fails here most of the time).
    StartDriver({"--typing-pause-ms=500"});
    const std::string ascii = "QV-0123456789 scan ~!@#$%^&*()_+{}|:\"<>?`-=[]\\;',./";
    const std::vector<TXtermCase> cases{
        {"ascii", ascii, "NONE", ascii},
        // The group separator of a GS1 code reaches the program as the byte itself.
        {"gs1", ScanText("gs1"), "NONE", ScanText("gs1")},
        {"accented", ScanText("accented"), "NONE", ScanText("accented")},
        {"cjk", "\xE6\xBC\xA2\xE5\xAD\x97 " + ScanText("cjk"), "NONE",
         "\xE6\xBC\xA2\xE5\xAD\x97 " + ScanText("cjk")},
        {"emoji", ScanText("emoji"), "NONE", ScanText("emoji")},
        // A Return is a CR to a program reading a raw terminal; CR LF is one line break.
        {"tab and line breaks", "a\tb\nc\r\nd\re", "ENTER", "a\tb\rc\rd\re\r"},
        {"more distinct than spare codes", ManyDistinctCjk(), "TAB", ManyDistinctCjk() + "\t"},
        // Last, so that a stray byte after any case above would show in the total.
        {"end", ".", "NONE", "."},
    };
    const TX11MappingDump before = FProbe.Dump();
    std::string expected;
    for (const TXtermCase& c : cases) {
        SCOPED_TRACE(c.FName);
        const TTypeReply reply = Type(c.FText, c.FAction);
        ASSERT_TRUE(reply.FOk) << reply.FError;
        EXPECT_TRUE(reply.FTyped);
        // Put back by the time the typing returned, not some time later.
        const TX11MappingDump after = FProbe.Dump();
        EXPECT_EQ(after, before) << MappingDifference(before, after);
        expected += c.FBytes;
        WaitForRecord([&] { return FRecorded.size() >= expected.size(); });
        ASSERT_EQ(ToHex(FRecorded), ToHex(expected));
    }
}

TEST_F(X11TypeTest, QtFieldHoldsTheTypedTextAndTabMovesOn) {
    StartDisplay();
    StartQtTarget();
    StartDriver();
    const std::string mixed = "Cr\xC3\xA8me \xE6\xBC\xA2\xE5\xAD\x97 \xF0\x9F\x93\xA6 QV-01";
    ASSERT_TRUE(Type(mixed, "ENTER").FOk);
    EXPECT_EQ(SubmittedText(), mixed);

    FTarget.WriteLine("CLEAR");
    ASSERT_TRUE(FTarget.ReadLineStartingWith("CLEARED", kReply));
    ASSERT_TRUE(Type("first\tsecond", "NONE").FOk);
    const auto lines = TargetUntil("TEXT 2 " + ToHex("second") + " ");
    EXPECT_TRUE(IndexOf(lines, "TEXT 1 " + ToHex("first") + " ")) << JoinedLines(lines);
    EXPECT_TRUE(IndexOf(lines, "FOCUS 2")) << JoinedLines(lines);
    EXPECT_FALSE(IndexOf(lines, "TEXT 1 " + ToHex("first\t"))) << JoinedLines(lines);
}

// A GTK entry (zenity's, which prints it when Return ends the dialog) gets the text too, over
// several batches of spare codes. zenity prints in the locale's character set: a UTF-8 one.
TEST_F(X11TypeTest, GtkEntryGetsTheTypedText) {
    if (std::system("command -v zenity >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "zenity is not installed (Debian package zenity)";
    }
    StartDisplay();
    std::string error;
    ASSERT_TRUE(
        FTarget.Start({"zenity", "--entry", "--title=typed"},
                      {"DISPLAY=" + FXvfb.Display(), "GDK_BACKEND=x11", "NO_AT_BRIDGE=1", "LC_ALL=C.UTF-8"},
                      error, TChildProcess::TStderr::Discarded))
        << error;
    ASSERT_TRUE(FocusWindowOfProcess(FXvfb.Display(), FTarget.Pid(), kStartup, error)) << error;
    StartDriver();
    const std::string text = "Cr\xC3\xA8me \xC3\x89 \xF0\x9F\x93\xA6 " + ManyDistinctCjk();
    ASSERT_TRUE(Type(text, "ENTER").FOk);
    EXPECT_EQ(FTarget.ReadLine(kReply).value_or("<nothing>"), text);
}

// A target busy for longer than a fixed pause would wait: the keys, the mapping changes and the
// restoring all wait in its queue. The typing waits for its answer to a ping before it changes the
// codes again or puts them back, so every character still arrives, over several batches.
TEST_F(X11TypeTest, ABusyTargetGetsEveryCharacterOfManyBatches) {
    StartDisplay();
    StartQtTarget();
    StartDriver();
    const std::string text = ManyDistinctCjk();
    FTarget.WriteLine("STALL 600");
    ASSERT_TRUE(FTarget.ReadLineStartingWith("STALLING", kReply));
    ASSERT_TRUE(Type(text, "ENTER").FOk);
    EXPECT_EQ(SubmittedText(), text);
}

// Caps Lock on, or Shift held by the user: the letters still come out as they are in the text,
// and the keyboard is left as the user had it.
TEST_F(X11TypeTest, CapsLockAndAHeldShiftDoNotChangeTheLetters) {
    StartDisplay();
    std::string error;
    ASSERT_TRUE(FKeyboard.Open(FXvfb.Display(), error)) << error;
    StartQtTarget();
    StartDriver();
    const std::string text = "abc ABC \xC3\xA9\xC3\x89 \xE6\xBC\xA2 xyz";

    ASSERT_TRUE(FProbe.LockCaps(true));
    ASSERT_TRUE(FProbe.CapsLocked());
    ASSERT_TRUE(Type(text, "ENTER").FOk);
    EXPECT_EQ(SubmittedText(), text);
    EXPECT_TRUE(FProbe.CapsLocked());
    ASSERT_TRUE(FProbe.LockCaps(false));

    FTarget.WriteLine("CLEAR");
    ASSERT_TRUE(FTarget.ReadLineStartingWith("CLEARED", kReply));
    ASSERT_TRUE(FKeyboard.Physical(XK_Shift_L, true));
    ASSERT_TRUE(Type(text, "ENTER").FOk);
    EXPECT_EQ(SubmittedText(), text);
    EXPECT_TRUE(FKeyboard.CoreDown(XK_Shift_L)) << "the user's Shift was not put back";
    ASSERT_TRUE(FKeyboard.Physical(XK_Shift_L, false));
}

// The keys yield what the layout says now, not what a US keyboard would: with Y and Z swapped (as
// on a German keyboard) and the A key giving Cyrillic letters, the text still arrives as it is,
// Latin "a" included, and the mapping is the one from before the typing.
TEST_F(X11TypeTest, ALayoutOfItsOwnTypesTheTextAsItIs) {
    StartDisplay();
    StartQtTarget();
    StartDriver();
    ASSERT_TRUE(FProbe.Remap(XK_y, XK_z, XK_Z));
    ASSERT_TRUE(FProbe.Remap(XK_z, XK_y, XK_Y)); // the old Z key; the old Y key yields z now
    ASSERT_TRUE(FProbe.Remap(XK_a, XK_Cyrillic_a, XK_Cyrillic_A));
    const TX11MappingDump before = FProbe.Dump();
    const std::string text = "yzYZ a\xD0\xB0\xD0\x90 zany";
    ASSERT_TRUE(Type(text, "ENTER").FOk);
    EXPECT_EQ(SubmittedText(), text);
    const TX11MappingDump after = FProbe.Dump();
    EXPECT_EQ(after, before) << MappingDifference(before, after);
}

// With every spare key code taken, what the layout lacks cannot be typed: nothing of that text goes
// out (not even its first characters), while a text the layout has still types.
TEST_F(X11TypeTest, WithoutASpareKeycodeOnlyTheLayoutsCharactersType) {
    StartDisplay();
    StartQtTarget();
    StartDriver();
    const std::vector<unsigned> spare = FProbe.SpareKeycodes();
    ASSERT_FALSE(spare.empty());
    ASSERT_TRUE(FProbe.MapKeycodes(spare, XK_F35));
    const TTypeReply refused = Type("ab\xE6\xBC\xA2", "ENTER");
    EXPECT_FALSE(refused.FOk);
    EXPECT_EQ(refused.FError, FormatText(LocalizedTextIn(ltErrorTypingUnavailable, alEnglish),
                                         {LocalizedTextIn(ltX11TypingNoSpareKeycode, alEnglish)}));
    ASSERT_TRUE(Type("ok", "ENTER").FOk);
    EXPECT_EQ(SubmittedText(), "ok");
    ASSERT_TRUE(FProbe.MapKeycodes(spare, 0)); // NoSymbol: spare again
}

TEST_F(X11TypeTest, WithoutXTestTypingIsUnavailableWithTheHint) {
    StartDisplay({"-extension", "XTEST"});
    StartDriver();
    const TTypeReply reply = Type("abc", "ENTER");
    EXPECT_FALSE(reply.FOk);
    EXPECT_EQ(reply.FError, FormatText(LocalizedTextIn(ltErrorTypingUnavailable, alEnglish),
                                       {LocalizedTextIn(ltHintX11, alEnglish)}));
}

} // namespace
} // namespace qv::test
