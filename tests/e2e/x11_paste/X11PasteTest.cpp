// A scan pasted into a real window on a virtual X display by the X11 backend: the text arrives
// exactly, Return or Tab come after it, failures say why and leave the text on the clipboard, and
// keys the user holds do not turn the strokes into other shortcuts.
#include <gtest/gtest.h>

#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "uChildProcess.h"
#include "uLocalization.h"
#include "uScanTexts.h"
#include "uTargetLines.h"
#include "uX11InputLogic.h"
#include "uX11TestKeyboard.h"

namespace qv::test {
namespace {

using namespace std::chrono_literals;

// Generous: the programs run under AddressSanitizer on a shared machine.
constexpr auto kStartup = 60s;
constexpr auto kReply = 30s;

// Qt key codes and modifiers as the target reports them (hex).
const std::string kKeyV = "56";
const std::string kKeyReturn = "1000004";
const std::string kKeyTab = "1000001";
const std::string kModsNone = "0";
const std::string kModsControl = "4000000";

struct TScanReply {
    bool FOk = false;
    bool FFetched = false;
    int FWaitMs = 0;
    std::string FStage;
    std::string FError;
};

struct TSessionOptions {
    std::string FTargetProgram = QV_PASTE_TARGET;
    std::vector<std::string> FXvfbArgs{};
    std::vector<std::string> FTargetArgs{};
    std::vector<std::string> FDriverArgs{};
    std::vector<std::string> FDriverEnv{};
};

class X11PasteTest : public testing::Test {
protected:
    void SetUp() override {
        SetCurrentLanguage(alEnglish);
        if (TXvfb::Find().empty()) {
            GTEST_SKIP() << "Xvfb is not installed (Debian package xvfb)";
        }
    }

    // Xvfb, then the target (until it has the focus), then the driver.
    void Start(const TSessionOptions& options = {}) {
        std::string error;
        ASSERT_TRUE(FXvfb.Start(options.FXvfbArgs, error)) << error;
        std::vector<std::string> targetArgv{options.FTargetProgram};
        targetArgv.insert(targetArgv.end(), options.FTargetArgs.begin(), options.FTargetArgs.end());
        ASSERT_TRUE(FTarget.Start(targetArgv, {"DISPLAY=" + FXvfb.Display(), "QT_QPA_PLATFORM=xcb"}, error))
            << error;
        ASSERT_TRUE(FTarget.ReadLineStartingWith("READY", kStartup))
            << "the target window did not get the focus";
        StartDriver(FDriver, options.FDriverArgs, options.FDriverEnv);
    }

    void StartDriver(TChildProcess& driver, const std::vector<std::string>& args,
                     const std::vector<std::string>& env) {
        std::string error;
        std::vector<std::string> argv{QV_PASTE_DRIVER};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<std::string> environment{"DISPLAY=" + FXvfb.Display(), "QT_QPA_PLATFORM=xcb"};
        environment.insert(environment.end(), env.begin(), env.end());
        ASSERT_TRUE(driver.Start(argv, environment, error)) << error;
        ASSERT_TRUE(driver.ReadLineStartingWith("READY", kStartup)) << "the driver did not start";
    }

    void TearDown() override {
        FDriver.Stop();
        FTarget.Stop();
        FXvfb.Stop();
    }

    static TScanReply ParseScan(const std::optional<std::string>& line) {
        TScanReply reply;
        if (!line) {
            reply.FStage = "no reply";
            return reply;
        }
        const auto words = SplitWords(*line);
        if (words.size() >= 4 && words[1] == "1") {
            reply.FOk = true;
            reply.FFetched = words[2] == "1";
            reply.FWaitMs = std::stoi(words[3]);
        } else if (words.size() >= 4) {
            reply.FStage = words[2];
            reply.FError = FromHex(words[3]);
            if (words.size() == 6) { // a failed paste says what it saw of the fetch
                reply.FFetched = words[4] == "1";
                reply.FWaitMs = std::stoi(words[5]);
            }
        }
        return reply;
    }

    TScanReply Scan(TChildProcess& driver, const std::string& text, const std::string& action) {
        driver.WriteLine("SCAN " + ToHex(text) + " " + action);
        return ParseScan(driver.ReadLineStartingWith("SCAN ", kReply));
    }
    TScanReply Scan(const std::string& text, const std::string& action) {
        return Scan(FDriver, text, action);
    }

    // Reads target lines up to and including the first that starts with `prefix`; all of them.
    std::vector<std::string> TargetUntil(const std::string& prefix) {
        return TargetLinesUntil(FTarget, prefix, kReply);
    }

    std::string TargetCommand(const std::string& command, const std::string& reply,
                              std::vector<std::string>* before = nullptr) {
        FTarget.WriteLine(command);
        auto line = FTarget.ReadLineStartingWith(reply, kReply, before);
        EXPECT_TRUE(line) << command;
        return line.value_or("");
    }

    static std::string Joined(const std::vector<std::string>& lines) { return JoinedLines(lines, "  "); }

    TXvfb FXvfb;
    TChildProcess FTarget;
    TChildProcess FDriver;
};

// 4096 UTF-16 code units, the longest scan a phone may send.
std::string LongestCjkScan() {
    std::string text;
    for (int i = 0; i < 4096; ++i) {
        text += "\xE6\xA2\x9D"; // U+689D
    }
    return text;
}

TEST_F(X11PasteTest, EnterPastesExactTextThenSubmits) {
    Start();
    std::vector<TScanText> cases = ExactScanTexts();
    cases.push_back({"longest", LongestCjkScan()});
    cases.push_back({"empty", ""});
    for (const TScanText& c : cases) {
        SCOPED_TRACE(c.FName);
        TargetCommand("CLEAR", "CLEARED");
        const TScanReply reply = Scan(c.FText, "ENTER");
        ASSERT_TRUE(reply.FOk) << reply.FStage << ": " << reply.FError;
        EXPECT_TRUE(reply.FFetched);
        const auto lines = TargetUntil("SUBMIT 1 ");
        // The Return found the whole text in the field: it came after the paste had arrived.
        EXPECT_TRUE(StartsWith(lines.back(), "SUBMIT 1 " + ToHex(c.FText) + " ")) << Joined(lines);
        if (c.FText.empty()) {
            // Pasted and fetched like any other text; the field just does not change.
            EXPECT_FALSE(IndexOf(lines, "TEXT")) << Joined(lines);
            continue;
        }
        const auto text = IndexOf(lines, "TEXT 1 " + ToHex(c.FText) + " ");
        const auto paste = IndexOf(lines, "KEY 1 " + kKeyV + " " + kModsControl);
        const auto enter = IndexOf(lines, "KEY 1 " + kKeyReturn + " " + kModsNone);
        ASSERT_TRUE(text && paste && enter) << Joined(lines);
        EXPECT_LT(*paste, *text);
        EXPECT_LT(*text, *enter);
    }
}

TEST_F(X11PasteTest, TabMovesFocusAfterTextAndNonePastesOnly) {
    Start();
    ASSERT_TRUE(Scan("first", "tab").FOk);
    auto lines = TargetUntil("FOCUS 2");
    const auto text = IndexOf(lines, "TEXT 1 " + ToHex("first") + " ");
    ASSERT_TRUE(text) << Joined(lines);
    EXPECT_FALSE(IndexOf(lines, "SUBMIT")) << Joined(lines);

    // Into the second field now, with nothing else: the Tab typed nothing there, NONE sends no key.
    ASSERT_TRUE(Scan("second", "NONE").FOk);
    ASSERT_TRUE(Scan("+third", "Enter").FOk);
    lines = TargetUntil("SUBMIT ");
    EXPECT_EQ(lines.back().substr(0, lines.back().rfind(' ')), "SUBMIT 2 " + ToHex("second+third"))
        << Joined(lines);
    EXPECT_TRUE(IndexOf(lines, "TEXT 2 " + ToHex("second") + " ")) << Joined(lines);
    EXPECT_FALSE(IndexOf(lines, "TEXT 1")) << Joined(lines);
    EXPECT_FALSE(IndexOf(lines, "FOCUS")) << Joined(lines);
}

struct TBurstCase {
    const char* FName;
    const char* FAction;
};

void PrintTo(const TBurstCase& c, std::ostream* os) {
    *os << c.FName;
}

class X11PasteBurstTest : public X11PasteTest, public testing::WithParamInterface<TBurstCase> {};

// Scans back to back: each next text goes on the clipboard as soon as the previous paste returned,
// so a paste that returned before the target had fetched its text would show up twice or never.
TEST_P(X11PasteBurstTest, ManyScansEachArriveOnceInOrder) {
    const bool enter = std::string(GetParam().FAction) == "ENTER";
    TSessionOptions options;
    if (enter) {
        options.FTargetArgs = {"--clear-on-submit"};
    }
    Start(options);
    constexpr int kScans = 50;
    std::vector<std::string> texts;
    for (int i = 0; i < kScans; ++i) {
        texts.push_back("scan-" + std::to_string(i) +
                        (i % 3 == 0   ? "-\xC3\xA9"
                         : i % 3 == 1 ? "-\xE6\xA2\x9D"
                                      : "-x"));
        FDriver.WriteLine("SCAN " + ToHex(texts.back()) + " " + GetParam().FAction);
    }
    for (int i = 0; i < kScans; ++i) {
        const TScanReply reply = ParseScan(FDriver.ReadLineStartingWith("SCAN ", kReply));
        ASSERT_TRUE(reply.FOk) << "scan " << i << ": " << reply.FStage << " " << reply.FError;
        EXPECT_TRUE(reply.FFetched) << "scan " << i;
    }
    std::vector<std::string> seen;
    std::string expected;
    for (int i = 0; i < kScans; ++i) {
        if (enter) {
            const auto lines = TargetUntil("SUBMIT 1 ");
            const auto words = SplitWords(lines.back());
            seen.push_back(words.size() > 2 ? FromHex(words[2]) : "");
            expected = texts[static_cast<std::size_t>(i)];
        } else {
            const auto lines = TargetUntil("TEXT 1 ");
            const auto words = SplitWords(lines.back());
            seen.push_back(words.size() > 2 ? FromHex(words[2]) : "");
            expected += texts[static_cast<std::size_t>(i)];
        }
        ASSERT_EQ(seen.back(), expected) << "after scan " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Actions, X11PasteBurstTest,
                         testing::Values(TBurstCase{"Enter", "ENTER"}, TBurstCase{"None", "NONE"}),
                         [](const testing::TestParamInfo<TBurstCase>& test) {
                             return std::string(test.param.FName);
                         });

std::string NotFetchedError(int limitMs) {
    return FormatText(LocalizedTextIn(ltErrorTargetDidNotFetch, alEnglish), {std::to_string(limitMs)});
}

std::size_t CountOf(const std::vector<std::string>& lines, const std::string& prefix) {
    return static_cast<std::size_t>(std::count_if(
        lines.begin(), lines.end(), [&](const std::string& line) { return StartsWith(line, prefix); }));
}

struct TNotFetchedCase {
    const char* FName;
    const char* FAction;
};

void PrintTo(const TNotFetchedCase& c, std::ostream* os) {
    *os << c.FName;
}

class X11NotFetchedTest : public X11PasteTest, public testing::WithParamInterface<TNotFetchedCase> {};

// A target that does not fetch (a read-only field here; a terminal in real life) did not take the
// scan: the wait ends at its bound, the paste fails with the reason, no Return or Tab reaches the
// target, and the text is still on the clipboard.
TEST_P(X11NotFetchedTest, NoSubmitKeyAndTheScanFails) {
    Start({.FDriverArgs = {"--fetch-limit-ms=300"}});
    TargetCommand("READONLY 1", "READONLY");
    const TScanReply reply = Scan("never fetched", GetParam().FAction);
    EXPECT_FALSE(reply.FOk);
    EXPECT_EQ(reply.FStage, "paste");
    EXPECT_EQ(reply.FError, NotFetchedError(300));
    EXPECT_FALSE(reply.FFetched);
    EXPECT_GE(reply.FWaitMs, 300);
    std::vector<std::string> lines;
    EXPECT_EQ(TargetCommand("READCLIP " + ToHex("never fetched"), "CLIP ", &lines),
              "CLIP " + ToHex("never fetched"));

    // The field takes the next scan: its Return is the first and only one the target saw since,
    // and it finds that scan's text alone.
    TargetCommand("READONLY 0", "READONLY", &lines);
    const TScanReply next = Scan("taken", "ENTER");
    ASSERT_TRUE(next.FOk) << next.FStage << ": " << next.FError;
    for (std::string& line : TargetUntil("SUBMIT ")) {
        lines.push_back(std::move(line));
    }
    EXPECT_TRUE(StartsWith(lines.back(), "SUBMIT 1 " + ToHex("taken") + " ")) << Joined(lines);
    EXPECT_EQ(CountOf(lines, "KEY 1 " + kKeyV + " " + kModsControl), 2U) << Joined(lines);
    EXPECT_EQ(CountOf(lines, "KEY 1 " + kKeyReturn + " "), 1U) << Joined(lines);
    EXPECT_EQ(CountOf(lines, "KEY 1 " + kKeyTab + " "), 0U) << Joined(lines);
    EXPECT_FALSE(IndexOf(lines, "FOCUS")) << Joined(lines);
}

INSTANTIATE_TEST_SUITE_P(Actions, X11NotFetchedTest,
                         testing::Values(TNotFetchedCase{"Enter", "ENTER"}, TNotFetchedCase{"Tab", "TAB"},
                                         TNotFetchedCase{"None", "NONE"}),
                         [](const testing::TestParamInfo<TNotFetchedCase>& test) {
                             return std::string(test.param.FName);
                         });

struct TEarlyFetchCase {
    const char* FName;
    bool FReadOnly; // Ctrl+V fetches nothing
};

void PrintTo(const TEarlyFetchCase& c, std::ostream* os) {
    *os << c.FName;
}

class X11EarlyFetchTest : public X11PasteTest, public testing::WithParamInterface<TEarlyFetchCase> {};

// The focused program itself reads the new clipboard text before Ctrl+V went out (as one that
// copies every new clipboard text does), and the backend handles that request only once the paste
// keys are out: it is answered, but it is not the paste's fetch. Only a fetch that Ctrl+V caused
// lets Return follow.
TEST_P(X11EarlyFetchTest, ARequestMadeBeforeThePasteKeysDoesNotCount) {
    const TEarlyFetchCase& c = GetParam();
    Start({.FTargetProgram = QV_XLIB_PASTE_TARGET,
           .FDriverArgs = {"--fetch-limit-ms=1000", "--hold-before-paste-keys"}});
    if (c.FReadOnly) {
        TargetCommand("READONLY 1", "READONLY");
    }
    FDriver.WriteLine("SCAN " + ToHex("early") + " ENTER");
    ASSERT_TRUE(FDriver.ReadLineStartingWith("HOLDING", kReply));
    // The driver's main thread is held: the request waits in its queue.
    std::vector<std::string> lines;
    TargetCommand("FETCH", "FETCHING", &lines);
    FDriver.WriteLine("GO");
    const TScanReply reply = ParseScan(FDriver.ReadLineStartingWith("SCAN ", kReply));
    if (c.FReadOnly) {
        EXPECT_FALSE(reply.FOk);
        EXPECT_EQ(reply.FError, NotFetchedError(1000));
        EXPECT_FALSE(reply.FFetched);
        EXPECT_GE(reply.FWaitMs, 1000);
        // The early request was served all the same.
        for (std::string& line : TargetUntil("FETCHED ")) {
            lines.push_back(std::move(line));
        }
        EXPECT_EQ(lines.back(), "FETCHED " + ToHex("early")) << Joined(lines);
        // The next scan's Return is the first the target saw, and finds that scan alone.
        TargetCommand("READONLY 0", "READONLY", &lines);
        FDriver.WriteLine("SCAN " + ToHex("next") + " ENTER");
        ASSERT_TRUE(FDriver.ReadLineStartingWith("HOLDING", kReply));
        FDriver.WriteLine("GO");
        const TScanReply next = ParseScan(FDriver.ReadLineStartingWith("SCAN ", kReply));
        ASSERT_TRUE(next.FOk) << next.FStage << ": " << next.FError;
        for (std::string& line : TargetUntil("SUBMIT ")) {
            lines.push_back(std::move(line));
        }
        EXPECT_TRUE(StartsWith(lines.back(), "SUBMIT 1 " + ToHex("next") + " ")) << Joined(lines);
    } else {
        ASSERT_TRUE(reply.FOk) << reply.FStage << ": " << reply.FError;
        EXPECT_TRUE(reply.FFetched);
        for (std::string& line : TargetUntil("SUBMIT ")) {
            lines.push_back(std::move(line));
        }
        EXPECT_TRUE(StartsWith(lines.back(), "SUBMIT 1 " + ToHex("early") + " ")) << Joined(lines);
        EXPECT_TRUE(IndexOf(lines, "FETCHED " + ToHex("early"))) << Joined(lines);
    }
}

INSTANTIATE_TEST_SUITE_P(Targets, X11EarlyFetchTest,
                         testing::Values(TEarlyFetchCase{"ReadOnly", true},
                                         TEarlyFetchCase{"Pasting", false}),
                         [](const testing::TestParamInfo<TEarlyFetchCase>& test) {
                             return std::string(test.param.FName);
                         });

// A clipboard manager asks every new clipboard owner for its text. Its request, coming while the
// backend waits for the target, is not the target's fetch: the wait goes on to its bound, and the
// paste fails.
TEST_F(X11PasteTest, AClipboardManagersRequestIsNotTakenForTheTargetsFetch) {
    Start({.FDriverArgs = {"--fetch-limit-ms=1500"}});
    TChildProcess manager;
    std::string error;
    ASSERT_TRUE(manager.Start({QV_PASTE_TARGET, "--no-window"},
                              {"DISPLAY=" + FXvfb.Display(), "QT_QPA_PLATFORM=xcb"}, error))
        << error;
    ASSERT_TRUE(manager.ReadLineStartingWith("READY", kStartup));
    TargetCommand("READONLY 1", "READONLY");
    FDriver.WriteLine("SCAN " + ToHex("managed") + " ENTER");
    TargetUntil("KEY 1 " + kKeyV + " "); // Ctrl+V is out; the backend is waiting now
    manager.WriteLine("READCLIP " + ToHex("managed"));
    EXPECT_EQ(manager.ReadLineStartingWith("CLIP ", kReply).value_or(""), "CLIP " + ToHex("managed"));
    const TScanReply reply = ParseScan(FDriver.ReadLineStartingWith("SCAN ", kReply));
    EXPECT_FALSE(reply.FOk);
    EXPECT_EQ(reply.FError, NotFetchedError(1500));
    EXPECT_FALSE(reply.FFetched);
    EXPECT_GE(reply.FWaitMs, 1500);
    manager.Stop();
}

// The target put a text of its own on the clipboard just before the scan, while our main thread
// was busy and had not seen that happen: our text must still be the one pasted. (Qt claims the
// clipboard with the last server time it has seen, and the server ignores a claim older than the
// current owner's.)
TEST_F(X11PasteTest, PastesOurTextAfterTheTargetCopiedItsOwn) {
    Start({.FTargetArgs = {"--clear-on-submit"}});
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        FDriver.WriteLine("HOLD");
        ASSERT_TRUE(FDriver.ReadLineStartingWith("HOLDING", kReply));
        TargetCommand("COPY " + ToHex("copied by the target " + std::to_string(i)), "COPIED");
        const std::string scan = "scan " + std::to_string(i);
        const TScanReply reply = Scan(scan, "ENTER");
        ASSERT_TRUE(reply.FOk) << reply.FStage << ": " << reply.FError;
        const auto lines = TargetUntil("SUBMIT 1 ");
        EXPECT_TRUE(StartsWith(lines.back(), "SUBMIT 1 " + ToHex(scan) + " ")) << Joined(lines);
        EXPECT_EQ(TargetCommand("READCLIP " + ToHex(scan), "CLIP "), "CLIP " + ToHex(scan));
    }
}

TEST_F(X11PasteTest, PermissionAndHintOnX11AndUnderWayland) {
    Start();
    FDriver.WriteLine("CHECK");
    EXPECT_EQ(FDriver.ReadLineStartingWith("CHECK", kReply).value_or(""), "CHECK 1");
    FDriver.WriteLine("HINT");
    EXPECT_EQ(FDriver.ReadLineStartingWith("HINT", kReply).value_or(""),
              "HINT " + ToHex(LocalizedTextIn(ltHintX11, alEnglish)));

    // A Wayland session with an X server (XWayland) that has XTEST: X11 windows still get the paste,
    // and the hint says that only they do.
    TChildProcess wayland;
    StartDriver(wayland, {}, {"XDG_SESSION_TYPE=wayland"});
    wayland.WriteLine("HINT");
    EXPECT_EQ(wayland.ReadLineStartingWith("HINT", kReply).value_or(""),
              "HINT " + ToHex(LocalizedTextIn(ltHintX11, alEnglish) + " " + WaylandSessionNote()));
    ASSERT_TRUE(Scan(wayland, "via xwayland", "ENTER").FOk);
    const auto lines = TargetUntil("SUBMIT 1 ");
    EXPECT_TRUE(StartsWith(lines.back(), "SUBMIT 1 " + ToHex("via xwayland") + " ")) << Joined(lines);
}

TEST_F(X11PasteTest, WithoutXTestThePasteFailsWithTheHintAndTheTextIsOnTheClipboard) {
    Start({.FXvfbArgs = {"-extension", "XTEST"}});
    const std::string hint = LocalizedTextIn(ltHintX11, alEnglish);
    FDriver.WriteLine("CHECK");
    EXPECT_EQ(FDriver.ReadLineStartingWith("CHECK", kReply).value_or(""), "CHECK 0 " + ToHex(hint));

    TScanReply reply = Scan("kept on the clipboard", "ENTER");
    EXPECT_FALSE(reply.FOk);
    EXPECT_EQ(reply.FStage, "paste");
    EXPECT_EQ(reply.FError, hint);
    // Read through the X server by another client: the user can still paste it by hand.
    std::vector<std::string> before;
    EXPECT_EQ(TargetCommand("READCLIP " + ToHex("kept on the clipboard"), "CLIP ", &before),
              "CLIP " + ToHex("kept on the clipboard"));
    EXPECT_FALSE(IndexOf(before, "TEXT")) << Joined(before);

    TChildProcess wayland;
    StartDriver(wayland, {}, {"WAYLAND_DISPLAY=wayland-0"});
    reply = Scan(wayland, "wayland", "TAB");
    EXPECT_FALSE(reply.FOk);
    EXPECT_EQ(reply.FError, hint + " " + WaylandSessionNote());
}

// Without any X display (Qt on its offscreen platform): the clipboard still takes the text, the
// paste fails with the hint.
TEST(X11PasteWithoutDisplayTest, PasteFailsWithTheHintAndTheTextStaysOnTheClipboard) {
    SetCurrentLanguage(alEnglish);
    TChildProcess driver;
    std::string error;
    ASSERT_TRUE(driver.Start({QV_PASTE_DRIVER}, {"QT_QPA_PLATFORM=offscreen"}, error)) << error;
    ASSERT_TRUE(driver.ReadLineStartingWith("READY", kStartup));
    const std::string text = "no display \xE6\xA2\x9D";
    driver.WriteLine("SCAN " + ToHex(text) + " ENTER");
    const auto reply = SplitWords(driver.ReadLineStartingWith("SCAN ", kReply).value_or(""));
    ASSERT_GE(reply.size(), 4U);
    EXPECT_EQ(reply[1], "0");
    EXPECT_EQ(reply[2], "paste");
    EXPECT_EQ(FromHex(reply[3]), LocalizedTextIn(ltHintX11, alEnglish));
    driver.WriteLine("CLIP");
    EXPECT_EQ(driver.ReadLineStartingWith("CLIP ", kReply).value_or(""), "CLIP " + ToHex(text));
}

struct THeldCase {
    const char* FName;
    std::vector<unsigned long> FHeld; // keysyms held on the physical keyboard
    const char* FAction;
};

void PrintTo(const THeldCase& c, std::ostream* os) {
    *os << c.FName;
}

class X11HeldModifierTest : public X11PasteTest, public testing::WithParamInterface<THeldCase> {
protected:
    void StartWithKeyboard() {
        Start();
        std::string error;
        ASSERT_TRUE(FKeyboard.Open(FXvfb.Display(), error)) << error;
    }
    void TearDown() override {
        FKeyboard.Close();
        X11PasteTest::TearDown();
    }
    TX11TestKeyboard FKeyboard;
};

// Held Shift would make Ctrl+V "Ctrl+Shift+V" (no paste in many fields) and Tab "Shift+Tab" (focus
// backwards); held Control makes Return "Ctrl+Return". The strokes must arrive bare, and the keys
// the user holds must be held again afterwards, and free once the user lets go.
TEST_P(X11HeldModifierTest, StrokesArriveWithoutHeldModifiersWhichAreRestored) {
    StartWithKeyboard();
    const THeldCase& c = GetParam();
    for (const unsigned long key : c.FHeld) {
        ASSERT_TRUE(FKeyboard.Physical(key, true));
    }
    const bool tab = std::string(c.FAction) == "TAB";
    const TScanReply reply = Scan("held", c.FAction);
    ASSERT_TRUE(reply.FOk) << reply.FError;
    const auto lines = TargetUntil(tab ? "FOCUS 2" : "SUBMIT 1 ");
    EXPECT_TRUE(IndexOf(lines, "KEY 1 " + kKeyV + " " + kModsControl + "")) << Joined(lines);
    EXPECT_TRUE(IndexOf(lines, "TEXT 1 " + ToHex("held") + " ")) << Joined(lines);
    EXPECT_TRUE(IndexOf(lines, "KEY 1 " + (tab ? kKeyTab : kKeyReturn) + " " + kModsNone)) << Joined(lines);
    for (const unsigned long key : c.FHeld) {
        SCOPED_TRACE(key);
        EXPECT_TRUE(FKeyboard.CoreDown(key));
        EXPECT_TRUE(FKeyboard.PhysicalDown(key));
        EXPECT_FALSE(FKeyboard.XTestDown(key));
        ASSERT_TRUE(FKeyboard.Physical(key, false));
        EXPECT_FALSE(FKeyboard.CoreDown(key));
    }
    EXPECT_FALSE(FKeyboard.CoreDown(XK_Control_L));
    EXPECT_FALSE(FKeyboard.XTestDown(XK_Control_L));
}

INSTANTIATE_TEST_SUITE_P(Held, X11HeldModifierTest,
                         testing::Values(THeldCase{"ShiftEnter", {XK_Shift_L}, "ENTER"},
                                         THeldCase{"ShiftTab", {XK_Shift_L}, "TAB"},
                                         THeldCase{"ControlEnter", {XK_Control_R}, "ENTER"},
                                         THeldCase{"OwnControlKeyEnter", {XK_Control_L}, "ENTER"},
                                         THeldCase{"AltShiftEnter", {XK_Alt_L, XK_Shift_R}, "ENTER"},
                                         THeldCase{"SuperTab", {XK_Super_L}, "TAB"}),
                         [](const testing::TestParamInfo<THeldCase>& test) {
                             return std::string(test.param.FName);
                         });

// Another program (or an earlier restore the user let go of) left Control held on the XTEST device
// alone. An XTest press of Control is then a repeat that never reaches the combined state, and
// Ctrl+V would type "v"; the backend clears it first.
TEST_F(X11HeldModifierTest, StaleXTestControlDoesNotTurnThePasteIntoAV) {
    StartWithKeyboard();
    ASSERT_TRUE(FKeyboard.Physical(XK_Control_L, true));
    ASSERT_TRUE(FKeyboard.Core(XK_Control_L, false));
    ASSERT_TRUE(FKeyboard.Core(XK_Control_L, true));
    ASSERT_TRUE(FKeyboard.Physical(XK_Control_L, false));
    ASSERT_TRUE(FKeyboard.XTestDown(XK_Control_L));
    ASSERT_FALSE(FKeyboard.CoreDown(XK_Control_L));

    ASSERT_TRUE(Scan("not a v", "ENTER").FOk);
    const auto lines = TargetUntil("SUBMIT 1 ");
    EXPECT_TRUE(StartsWith(lines.back(), "SUBMIT 1 " + ToHex("not a v") + " ")) << Joined(lines);
    EXPECT_FALSE(FKeyboard.XTestDown(XK_Control_L));
    EXPECT_FALSE(FKeyboard.CoreDown(XK_Control_L));
}

// The user lets go of Shift while the backend waits for the target: Shift must not come back.
TEST_F(X11HeldModifierTest, KeyReleasedDuringThePasteIsNotRestored) {
    Start({.FDriverArgs = {"--fetch-limit-ms=2000"}});
    std::string error;
    ASSERT_TRUE(FKeyboard.Open(FXvfb.Display(), error)) << error;
    TargetCommand("READONLY 1", "READONLY");
    ASSERT_TRUE(FKeyboard.Physical(XK_Shift_L, true));
    FDriver.WriteLine("SCAN " + ToHex("let go") + " ENTER");
    // Ctrl+V has reached the target; the backend now waits for a fetch that never comes.
    TargetUntil("KEY 1 " + kKeyV + " ");
    ASSERT_TRUE(FKeyboard.Physical(XK_Shift_L, false));
    const TScanReply reply = ParseScan(FDriver.ReadLineStartingWith("SCAN ", kReply));
    ASSERT_EQ(reply.FStage, "paste") << "the wait ended before its bound";
    EXPECT_FALSE(FKeyboard.CoreDown(XK_Shift_L));
    EXPECT_FALSE(FKeyboard.PhysicalDown(XK_Shift_L));
    EXPECT_FALSE(FKeyboard.XTestDown(XK_Shift_L));
}

} // namespace
} // namespace qv::test
