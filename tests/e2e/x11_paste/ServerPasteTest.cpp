// The whole way of a scan on X11: a phone (the qv-phone core) pairs with the server through the text
// of its pairing code and sends scans over 127.0.0.1; the server, on a virtual X display of the
// test's own, pastes them into a real window that has the focus and presses Return or Tab. The
// phone's answer, the server's log and what the window received are checked together, and so are
// the failures: no XTEST, no display at all.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <future>
#include <initializer_list>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "TempFolder.h"
#include "uChildProcess.h"
#include "uLocalization.h"
#include "uPhoneCommands.h"
#include "uProtocolGrammar.h"
#include "uScanTexts.h"
#include "uServerHostTalk.h"
#include "uTargetLines.h"

namespace qv::test {
namespace {

using namespace std::chrono_literals;

// Generous: every program runs under AddressSanitizer on a shared machine.
constexpr auto kStartup = 60s;
constexpr auto kReply = 30s;
constexpr const char* kPhoneName = "Test Phone";

std::string English(TLocalizedText key, std::initializer_list<std::string_view> args = {}) {
    return FormatText(LocalizedTextIn(key, alEnglish), args);
}

std::string ReceivedLine(const std::string& action, const std::string& phone = kPhoneName) {
    return English(ltLogSecureReceived, {phone, "127.0.0.1", English(SubmitActionLabel(action))});
}

std::string ExecutedLine(const std::string& action) {
    return English(ltLogActionExecuted, {English(SubmitActionLabel(action))});
}

// Where the server runs: on a virtual display (with or without XTEST), or with none at all.
enum class TDisplay { dsXTest, dsNoXTest, dsNone };

class ServerPasteTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (TXvfb::Find().empty()) {
            GTEST_SKIP() << "Xvfb is not installed (Debian package xvfb)";
        }
        // The server reads its language from its home; the expected lines are the English ones.
        std::ofstream(FHome.File(".quorvane_server.ini")) << "[General]\nLanguage=en\n";
    }

    void TearDown() override {
        FServer.Stop();
        FTarget.Stop();
        FXvfb.Stop();
    }

    // The X server and the target window (until it has the focus), then the server.
    void Start(TDisplay display, const std::vector<std::string>& targetArgs = {}) {
        std::string error;
        std::vector<std::string> serverEnv{"HOME=" + FHome.Path()};
        if (display == TDisplay::dsNone) {
            serverEnv.push_back("QT_QPA_PLATFORM=offscreen");
        } else {
            const std::vector<std::string> xvfbArgs = display == TDisplay::dsNoXTest
                                                          ? std::vector<std::string>{"-extension", "XTEST"}
                                                          : std::vector<std::string>{};
            ASSERT_TRUE(FXvfb.Start(xvfbArgs, error)) << error;
            std::vector<std::string> argv{QV_PASTE_TARGET};
            argv.insert(argv.end(), targetArgs.begin(), targetArgs.end());
            ASSERT_TRUE(FTarget.Start(argv, {"DISPLAY=" + FXvfb.Display(), "QT_QPA_PLATFORM=xcb"}, error))
                << error;
            ASSERT_TRUE(FTarget.ReadLineStartingWith("READY", kStartup))
                << "the target window did not get the focus";
            serverEnv.push_back("DISPLAY=" + FXvfb.Display());
            serverEnv.push_back("QT_QPA_PLATFORM=xcb");
        }
        // The host listens on ports the system picks; READY names the listener's.
        ASSERT_TRUE(FServer.Start({QV_SERVER_HOST}, serverEnv, error)) << error;
        const std::string ready = ServerReply("READY ", kStartup);
        ASSERT_FALSE(ready.empty()) << "the server did not start; its log:\n" << JoinedLines(FLog, "  ");
        ASSERT_GT(std::stoi(ready.substr(6)), 0) << JoinedLines(FLog, "  ");
    }

    std::string ServerReply(const std::string& prefix, std::chrono::milliseconds timeout = kReply) {
        return FTalk.Reply(prefix, timeout);
    }

    // Waits until the log holds `message` after position `from`; its position.
    std::optional<std::size_t> AwaitLog(const std::string& message, std::size_t from = 0) {
        return FTalk.AwaitLog(message, true, from, kReply);
    }

    static TPhoneRun Phone(const std::vector<std::string>& args) { return RunPhone(args); }

    void Pair(const std::string& state, const std::string& name = kPhoneName) {
        FTalk.Pair(state, name, kReply);
    }

    TPhoneRun Scan(const std::string& text, const std::string& action, const std::string& state) {
        return Phone({"scan", "--state", state, "--action", action, "--", text});
    }
    TPhoneRun Scan(const std::string& text, const std::string& action) {
        return Scan(text, action, PhoneState());
    }

    std::string PhoneState(int phone = 1) const {
        return FHome.File("phone-" + std::to_string(phone) + ".ini");
    }

    // The target's lines up to and including the first that starts with `prefix`.
    std::vector<std::string> TargetUntil(const std::string& prefix) {
        return TargetLinesUntil(FTarget, prefix, kReply);
    }

    std::vector<std::string> TargetCommand(const std::string& command, const std::string& reply) {
        FTarget.WriteLine(command);
        return TargetUntil(reply);
    }

    qv::testing::TTempFolder FHome;
    TXvfb FXvfb;
    TChildProcess FTarget;
    TChildProcess FServer;
    std::vector<std::string> FLog; // the server's log messages, without their time stamps
    TServerHostTalk FTalk{FServer, FLog};
};

TEST_F(ServerPasteTest, ScansArriveExactlyAndEnterSubmitsThemAfterTheText) {
    Start(TDisplay::dsXTest);
    ASSERT_NO_FATAL_FAILURE(Pair(PhoneState()));
    std::vector<TScanText> cases = ExactScanTexts();
    cases.push_back({"leading dash", "-5 units"});
    for (const TScanText& c : cases) {
        SCOPED_TRACE(c.FName);
        TargetCommand("CLEAR", "CLEARED");
        const std::size_t logBefore = FLog.size();
        const TPhoneRun run = Scan(c.FText, "ENTER");
        ASSERT_EQ(run.FCode, 0) << run.FMessage;

        const auto lines = TargetUntil("SUBMIT 1 ");
        // The Return found the whole text in the field: it came after the paste had arrived.
        EXPECT_TRUE(StartsWith(lines.back(), "SUBMIT 1 " + ToHex(c.FText) + " ")) << JoinedLines(lines, "  ");
        const auto text = IndexOf(lines, "TEXT 1 " + ToHex(c.FText) + " ");
        const auto enter = IndexOf(lines, "KEY 1 1000004 0"); // Return, no modifier
        ASSERT_TRUE(text && enter) << JoinedLines(lines, "  ");
        EXPECT_LT(*text, *enter);

        const auto received = AwaitLog(ReceivedLine("ENTER"), logBefore);
        const auto executed = AwaitLog(ExecutedLine("ENTER"), logBefore);
        ASSERT_TRUE(received && executed);
        EXPECT_LT(*received, *executed);
    }
    // The scanned texts themselves never went to the log.
    for (const TScanText& c : cases) {
        for (const std::string& line : FLog) {
            EXPECT_EQ(line.find(c.FText), std::string::npos) << line;
        }
    }
}

// A printed barcode that would end a terminal's bracketed paste and run what follows: the field
// receives the text without ESC and the C1 controls, and keeps the GS separator and the line break.
TEST_F(ServerPasteTest, TerminalControlsNeverReachTheField) {
    Start(TDisplay::dsXTest);
    ASSERT_NO_FATAL_FAILURE(Pair(PhoneState()));
    const std::string scanned = "(01)0950600013435\x1D(10)AB\x1B[201~touch /tmp/owned\n\xC2\x9B"
                                "1;2R end";
    const std::string pasted = "(01)0950600013435\x1D(10)AB[201~touch /tmp/owned\n1;2R end";
    TargetCommand("CLEAR", "CLEARED");
    const std::size_t logBefore = FLog.size();
    const TPhoneRun run = Scan(scanned, "ENTER");
    ASSERT_EQ(run.FCode, 0) << run.FMessage;

    const auto lines = TargetUntil("SUBMIT 1 ");
    EXPECT_TRUE(StartsWith(lines.back(), "SUBMIT 1 " + ToHex(pasted) + " ")) << JoinedLines(lines, "  ");
    const std::string filtered = English(ltLogSecureReceivedFiltered,
                                         {kPhoneName, "127.0.0.1", English(SubmitActionLabel("ENTER")), "2"});
    EXPECT_TRUE(AwaitLog(filtered, logBefore));
    EXPECT_TRUE(AwaitLog(ExecutedLine("ENTER"), logBefore));
}

TEST_F(ServerPasteTest, TabMovesToTheNextFieldAfterTheTextAndNoneOnlyPastes) {
    Start(TDisplay::dsXTest);
    ASSERT_NO_FATAL_FAILURE(Pair(PhoneState()));

    TPhoneRun run = Scan("lot-4711", "TAB");
    ASSERT_EQ(run.FCode, 0) << run.FMessage;
    auto lines = TargetUntil("FOCUS 2");
    const auto text = IndexOf(lines, "TEXT 1 " + ToHex("lot-4711") + " ");
    ASSERT_TRUE(text) << JoinedLines(lines, "  ");
    EXPECT_FALSE(IndexOf(lines, "SUBMIT")) << JoinedLines(lines, "  ");
    ASSERT_TRUE(AwaitLog(ExecutedLine("TAB")));

    // Into the second field now; NONE sends no key after the paste, so the next scan's text joins
    // it there and that scan's Return submits both.
    run = Scan("qty 3", "NONE");
    ASSERT_EQ(run.FCode, 0) << run.FMessage;
    ASSERT_TRUE(AwaitLog(ExecutedLine("NONE")));
    run = Scan(";done", "ENTER");
    ASSERT_EQ(run.FCode, 0) << run.FMessage;
    lines = TargetUntil("SUBMIT ");
    EXPECT_EQ(lines.back().substr(0, lines.back().rfind(' ')), "SUBMIT 2 " + ToHex("qty 3;done"))
        << JoinedLines(lines, "  ");
    EXPECT_TRUE(IndexOf(lines, "TEXT 2 " + ToHex("qty 3") + " ")) << JoinedLines(lines, "  ");
    EXPECT_FALSE(IndexOf(lines, "FOCUS")) << JoinedLines(lines, "  ");
    EXPECT_FALSE(IndexOf(lines, "TEXT 1")) << JoinedLines(lines, "  ");
}

// A field that does not take the text (read-only here; a terminal in real life) was not served:
// whatever the action, the phone learns that the scan failed, the log says why, no key follows the
// paste, and the text is on the clipboard for a paste by hand.
TEST_F(ServerPasteTest, AFieldThatNeverTakesTheTextGetsNoKeyAndThePhoneActionFailed) {
    Start(TDisplay::dsXTest);
    ASSERT_NO_FATAL_FAILURE(Pair(PhoneState()));
    std::vector<std::string> lines = TargetCommand("READONLY 1", "READONLY");
    const std::string failedLine = English(ltLogPasteFailed, {English(ltErrorTargetDidNotFetch, {"500"})});
    for (const std::string action : {"ENTER", "TAB", "NONE"}) {
        SCOPED_TRACE(action);
        const std::string scan = "not taken " + action;
        const std::size_t logBefore = FLog.size();
        const TPhoneRun run = Scan(scan, action);
        EXPECT_EQ(run.FCode, 4) << run.FMessage; // QV3|ERROR|ACTION_FAILED
        const auto received = AwaitLog(ReceivedLine(action), logBefore);
        const auto failed = AwaitLog(failedLine, logBefore);
        ASSERT_TRUE(received && failed);
        EXPECT_LT(*received, *failed);
        EXPECT_EQ(std::count(FLog.begin() + static_cast<std::ptrdiff_t>(logBefore), FLog.end(),
                             ExecutedLine(action)),
                  0);
        for (std::string& line : TargetCommand("READCLIP " + ToHex(scan), "CLIP ")) {
            lines.push_back(std::move(line));
        }
        EXPECT_EQ(lines.back(), "CLIP " + ToHex(scan));
    }

    // The field takes the next scan: its Return is the only key after a paste the target saw, and
    // it finds that scan's text alone, in the field the scans were sent to.
    for (std::string& line : TargetCommand("READONLY 0", "READONLY")) {
        lines.push_back(std::move(line));
    }
    const TPhoneRun run = Scan("taken", "ENTER");
    ASSERT_EQ(run.FCode, 0) << run.FMessage;
    for (std::string& line : TargetUntil("SUBMIT ")) {
        lines.push_back(std::move(line));
    }
    EXPECT_TRUE(StartsWith(lines.back(), "SUBMIT 1 " + ToHex("taken") + " ")) << JoinedLines(lines, "  ");
    const auto keys = [&](const std::string& prefix) {
        return std::count_if(lines.begin(), lines.end(),
                             [&](const std::string& line) { return StartsWith(line, prefix); });
    };
    EXPECT_EQ(keys("KEY 1 1000004 "), 1) << JoinedLines(lines, "  "); // Return
    EXPECT_EQ(keys("KEY 1 1000001 "), 0) << JoinedLines(lines, "  "); // Tab
    EXPECT_EQ(keys("FOCUS"), 0) << JoinedLines(lines, "  ");
    EXPECT_TRUE(AwaitLog(ExecutedLine("ENTER")));
}

// Keep=file and a repeat window: a double read of one barcode is answered OK but reaches the
// field once, and the history file, the user's alone, records all three scans as they went.
TEST_F(ServerPasteTest, RepeatReachesTheFieldOnceAndTheHistoryFileRecordsEveryScan) {
    std::ofstream(FHome.File(".quorvane_server.ini"))
        << "[General]\nLanguage=en\n\n[History]\nKeep=file\n\n[Delivery]\nIgnoreRepeatSeconds=60\n";
    Start(TDisplay::dsXTest);
    ASSERT_NO_FATAL_FAILURE(Pair(PhoneState()));
    const std::string code = "4006381333931";
    const std::string formula = "=1+2";

    TargetCommand("CLEAR", "CLEARED");
    TPhoneRun run = Scan(code, "ENTER");
    ASSERT_EQ(run.FCode, 0) << run.FMessage;
    auto lines = TargetUntil("SUBMIT 1 ");
    EXPECT_TRUE(StartsWith(lines.back(), "SUBMIT 1 " + ToHex(code) + " ")) << JoinedLines(lines, "  ");

    TargetCommand("CLEAR", "CLEARED");
    const std::size_t logBefore = FLog.size();
    run = Scan(code, "ENTER");
    ASSERT_EQ(run.FCode, 0) << run.FMessage;
    ASSERT_TRUE(AwaitLog(English(ltLogRepeatIgnored, {kPhoneName, "60"}), logBefore));

    // Had the repeat been pasted, its text and its Return would come before this scan's.
    run = Scan(formula, "ENTER");
    ASSERT_EQ(run.FCode, 0) << run.FMessage;
    lines = TargetUntil("SUBMIT 1 ");
    EXPECT_TRUE(StartsWith(lines.back(), "SUBMIT 1 " + ToHex(formula) + " ")) << JoinedLines(lines, "  ");
    EXPECT_FALSE(IndexOf(lines, "TEXT 1 " + ToHex(code))) << JoinedLines(lines, "  ");

    const std::string path = FHome.File(".quorvane_server_history.csv");
    EXPECT_EQ(qv::testing::PermissionBits(path), 0600U);
    std::vector<std::string> records;
    std::istringstream file(qv::testing::ReadAll(path));
    for (std::string record; std::getline(file, record);) {
        records.push_back(record);
    }
    ASSERT_EQ(records.size(), 4U) << qv::testing::ReadAll(path);
    EXPECT_EQ(records[0], "\xEF\xBB\xBFTime,Phone,Text,Action,Outcome,Application\r");
    // The focused window's class names the application that took a scan; an ignored repeat went
    // to none.
    const std::string tails[] = {",Test Phone,4006381333931,ENTER,pasted,qv_paste_target\r",
                                 ",Test Phone,4006381333931,ENTER,repeat ignored,\r",
                                 ",Test Phone,'=1+2,ENTER,pasted,qv_paste_target\r"};
    for (std::size_t i = 0; i < 3; ++i) {
        const std::string& record = records[i + 1];
        EXPECT_TRUE(record.size() > tails[i].size() &&
                    record.compare(record.size() - tails[i].size(), tails[i].size(), tails[i]) == 0)
            << record;
    }
}

struct TFailureCase {
    const char* FName;
    TDisplay FDisplay;
};

void PrintTo(const TFailureCase& c, std::ostream* os) {
    *os << c.FName;
}

class ServerPasteFailureTest : public ServerPasteTest, public ::testing::WithParamInterface<TFailureCase> {};

// Without a way to type, the scan still reaches the clipboard, so the user can paste it by hand;
// the phone learns that the paste failed, and the log says why.
TEST_P(ServerPasteFailureTest, PhoneGetsActionFailedAndTheTextIsOnTheClipboard) {
    Start(GetParam().FDisplay);
    const std::string hint = English(ltHintX11);
    // Start-up already told the user.
    ASSERT_TRUE(AwaitLog(hint));
    ASSERT_NO_FATAL_FAILURE(Pair(PhoneState()));

    const std::string scan = "4006381333931 \xE6\xA2\x9D";
    const std::size_t logBefore = FLog.size();
    const TPhoneRun run = Scan(scan, "ENTER");
    EXPECT_EQ(run.FCode, 4) << run.FMessage; // QV3|ERROR|ACTION_FAILED
    const auto received = AwaitLog(ReceivedLine("ENTER"), logBefore);
    const auto failed = AwaitLog(English(ltLogPasteFailed, {hint}), logBefore);
    ASSERT_TRUE(received && failed);
    EXPECT_LT(*received, *failed);
    EXPECT_FALSE(std::count(FLog.begin(), FLog.end(), ExecutedLine("ENTER")));

    if (GetParam().FDisplay == TDisplay::dsNone) {
        FServer.WriteLine("CLIP");
        EXPECT_EQ(ServerReply("CLIP "), "CLIP " + ToHex(scan));
    } else {
        // Through the X server, as any other application would paste it.
        const auto lines = TargetCommand("READCLIP " + ToHex(scan), "CLIP ");
        EXPECT_EQ(lines.back(), "CLIP " + ToHex(scan));
        EXPECT_FALSE(IndexOf(lines, "TEXT")) << JoinedLines(lines, "  ");
    }

    // The sequence number was used: the phone's next scan is refused the same way, not replayed.
    const TPhoneRun again = Scan(scan + " again", "NONE");
    EXPECT_EQ(again.FCode, 4) << again.FMessage;
}

INSTANTIATE_TEST_SUITE_P(Failures, ServerPasteFailureTest,
                         ::testing::Values(TFailureCase{"NoXTest", TDisplay::dsNoXTest},
                                           TFailureCase{"NoDisplay", TDisplay::dsNone}),
                         [](const ::testing::TestParamInfo<TFailureCase>& test) {
                             return std::string(test.param.FName);
                         });

// Two phones scanning at the same time into a form that empties itself on each Return: every
// scan arrives once and whole, each phone's scans in the order it sent them.
// With PasteKeys=type the whole server types each scan into the field (CJK and emoji on spare key
// codes), the log names the application and the keys, and the clipboard keeps the user's copy.
TEST_F(ServerPasteTest, TypedScansArriveAndTheClipboardKeepsTheUsersCopy) {
    std::ofstream(FHome.File(".quorvane_server.ini"))
        << "[General]\nLanguage=en\n\n[Delivery]\nPasteKeys=type\n";
    Start(TDisplay::dsXTest);
    ASSERT_NO_FATAL_FAILURE(Pair(PhoneState()));
    const std::string copied = "the user's own copy";
    TargetCommand("COPY " + ToHex(copied), "COPIED");
    // A line edit takes no control character from a key, and Return ends its line: the texts
    // without them.
    for (const TScanText& c : ExactScanTexts()) {
        const std::string name = c.FName;
        if (name == "gs1" || name == "line break") {
            continue;
        }
        SCOPED_TRACE(name);
        TargetCommand("CLEAR", "CLEARED");
        const std::size_t logBefore = FLog.size();
        const TPhoneRun run = Scan(c.FText, "ENTER");
        ASSERT_EQ(run.FCode, 0) << run.FMessage;
        const auto lines = TargetUntil("SUBMIT 1 ");
        EXPECT_TRUE(StartsWith(lines.back(), "SUBMIT 1 " + ToHex(c.FText) + " ")) << JoinedLines(lines, "  ");
        EXPECT_TRUE(AwaitLog(English(ltLogScanTarget, {"qv_paste_target", English(ltKeysTyped)}), logBefore));
    }
    EXPECT_EQ(TargetCommand("READCLIP " + ToHex(copied), "CLIP ").back(), "CLIP " + ToHex(copied));
}

TEST_F(ServerPasteTest, FiftyScansFromTwoPhonesArriveOnceEachInOrder) {
    Start(TDisplay::dsXTest, {"--clear-on-submit"});
    ASSERT_NO_FATAL_FAILURE(Pair(PhoneState(1), "Phone A"));
    ASSERT_NO_FATAL_FAILURE(Pair(PhoneState(2), "Phone B"));

    constexpr int kPerPhone = 25;
    const auto textsOf = [&](const std::string& tag) {
        std::vector<std::string> texts;
        for (int i = 0; i < kPerPhone; ++i) {
            texts.push_back(tag + "-" + std::to_string(i) + (i % 2 ? "-\xC3\xA9" : "-\xE6\xA2\x9D"));
        }
        return texts;
    };
    const std::map<std::string, std::vector<std::string>> sent{{"A", textsOf("A")}, {"B", textsOf("B")}};
    const auto scans = [&](int phone, const std::string& tag) {
        std::vector<std::string> failures;
        for (const std::string& text : sent.at(tag)) {
            const TPhoneRun run = Scan(text, "ENTER", PhoneState(phone));
            if (run.FCode != 0) {
                failures.push_back(text + ": " + std::to_string(run.FCode) + " " + run.FMessage);
            }
        }
        return failures;
    };
    auto phoneA = std::async(std::launch::async, scans, 1, "A");
    auto phoneB = std::async(std::launch::async, scans, 2, "B");

    std::map<std::string, std::vector<std::string>> arrived; // by the tag a text starts with
    std::vector<std::string> all;
    for (int i = 0; i < 2 * kPerPhone && !HasFailure(); ++i) {
        const auto lines = TargetUntil("SUBMIT 1 ");
        const auto words = SplitWords(lines.back());
        const std::string text = words.size() > 2 ? FromHex(words[2]) : "";
        all.push_back(text);
        arrived[text.substr(0, 1)].push_back(text);
    }
    const auto failuresA = phoneA.get();
    const auto failuresB = phoneB.get();
    EXPECT_TRUE(failuresA.empty()) << JoinedLines(failuresA, "  ");
    EXPECT_TRUE(failuresB.empty()) << JoinedLines(failuresB, "  ");
    EXPECT_EQ(arrived, sent) << "in the order of arrival:\n" << JoinedLines(all, "  ");

    // One received line per scan, with the name of the phone it came from, and one executed line.
    const auto count = [&](const std::string& message) {
        return std::count(FLog.begin(), FLog.end(), message);
    };
    const std::string receivedA = ReceivedLine("ENTER", "Phone A");
    const std::string receivedB = ReceivedLine("ENTER", "Phone B");
    const std::string executed = ExecutedLine("ENTER");
    const auto deadline = std::chrono::steady_clock::now() + kReply;
    while (count(executed) < 2 * kPerPhone && std::chrono::steady_clock::now() < deadline) {
        ServerReply("LOG ", 1s);
    }
    EXPECT_EQ(count(receivedA), kPerPhone) << JoinedLines(FLog, "  ");
    EXPECT_EQ(count(receivedB), kPerPhone) << JoinedLines(FLog, "  ");
    EXPECT_EQ(count(executed), 2 * kPerPhone) << JoinedLines(FLog, "  ");
}

} // namespace
} // namespace qv::test
