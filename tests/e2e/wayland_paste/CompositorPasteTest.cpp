// Scans pasted by the platform backend that the driver chooses at run time (the Wayland route in a
// Wayland session) into native Wayland windows on real compositors: a Qt line edit on Qt's Wayland
// platform and a GTK 3 entry on GDK's. Each scan must arrive whole before its key, in the order sent;
// a field that never takes the text must get no key and the scan must fail; the backend's own
// connection lost with the compositor must fail the scan in between and serve the one after.
#include <gtest/gtest.h>

#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "uChildProcess.h"
#include "uScanTexts.h"
#include "uWaylandClientTest.h"
#include "uWaylandSession.h"
#include "uX11TestKeyboard.h"

namespace qv::test {
namespace {

using namespace std::chrono_literals;

// Generous: the driver and the targets run under AddressSanitizer on a shared machine.
constexpr auto kStartup = 60s;
constexpr auto kReply = 30s;
constexpr int kScans = 200;
// What is proved by the scans in a row is the order, not the bound: a target started a moment ago
// may be slow to answer its first paste on a loaded machine.
const std::string kFetchLimit = "--fetch-limit-ms=20000";
// Qt's and GTK's key codes of Return and left Shift, as the targets report them.
const std::string kQtReturn = "1000004";
const std::string kGtkReturn = "ff0d";
const std::string kQtShift = "1000020";
const std::string kGtkShift = "ffe1";
// Under a layout of the user's own, scans come in batches of this many, the user's typing between.
constexpr int kUserTypesEvery = 20;

std::string ScanText(int number) {
    const std::vector<TScanText>& texts = ExactScanTexts();
    return std::to_string(number) + "|" + texts[static_cast<std::size_t>(number) % texts.size()].FText;
}

enum class TToolkit { Qt, Gtk };

// What a field of the toolkit holds after the text is pasted: GTK reads Wayland's clipboard as
// text/plain and turns each CR LF of it into LF (on X11 it reads UTF8_STRING, which it keeps).
std::string InField(TToolkit toolkit, const std::string& text) {
    if (toolkit == TToolkit::Qt) {
        return text;
    }
    std::string field;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) {
            field += text[i];
        }
    }
    return field;
}

std::string ToolkitName(TToolkit toolkit) {
    return toolkit == TToolkit::Qt ? "Qt" : "Gtk";
}

void PrintTo(TToolkit toolkit, std::ostream* os) {
    *os << ToolkitName(toolkit);
}

class CompositorPasteTest : public TWaylandClientTest {
protected:
    // The driver with the run-time choice of backend, as the session's user (KWin knows a program
    // that may use fake input by its executable, which it reads as that user). Its start-up line
    // must name the route of this compositor.
    void StartDriver(const std::vector<std::string>& options, const std::vector<std::string>& env = {}) {
        std::vector<std::string> argv{QV_PASTE_DRIVER, "--backend=default"};
        argv.insert(argv.end(), options.begin(), options.end());
        std::vector<std::string> all{"LC_ALL=C.UTF-8"};
        all.insert(all.end(), env.begin(), env.end());
        std::string error;
        ASSERT_TRUE(FSession.StartClient(FDriver, argv, all, error, TChildProcess::TStderr::Inherited))
            << error;
        ASSERT_TRUE(FDriver.ReadLineStartingWith("READY", kStartup)) << "the driver did not start";
        // The line names the route by the interface that presses the keys.
        const std::string route = Route();
        const std::string expected = FCompositor == TCompositor::Sway ? "virtual keyboard" : "fake input";
        EXPECT_NE(route.find(expected), std::string::npos)
            << "the route line does not name " << expected << ": " << route;
    }

    void StartDriverWithoutRouteCheck(const std::string& option) {
        std::string error;
        ASSERT_TRUE(FSession.StartClient(FDriver, {QV_PASTE_DRIVER, "--backend=default", option},
                                         {"LC_ALL=C.UTF-8"}, error, TChildProcess::TStderr::Inherited))
            << error;
        ASSERT_TRUE(FDriver.ReadLineStartingWith("READY", kStartup)) << "the driver did not start";
    }

    // The driver's start-up line that names the route, or "(no ROUTE reply)".
    std::string Route() {
        FDriver.WriteLine("ROUTE");
        const auto words = SplitWords(FDriver.ReadLine(kReply).value_or(""));
        return words.size() == 2 && words[0] == "ROUTE" ? FromHex(words[1]) : "(no ROUTE reply)";
    }

    // A target with its first field focused, as after a click on it.
    void StartTarget(TToolkit toolkit, const std::vector<std::string>& options = {}) {
        if (toolkit == TToolkit::Gtk && !FHaveGtkTarget) {
            GTEST_SKIP() << "the GTK target was not built (Debian package libgtk-3-dev)";
        }
        std::vector<std::string> argv{toolkit == TToolkit::Qt ? QV_PASTE_TARGET : FGtkTarget};
        argv.insert(argv.end(), options.begin(), options.end());
        const std::vector<std::string> env =
            toolkit == TToolkit::Qt ? std::vector<std::string>{"QT_QPA_PLATFORM=wayland"}
                                    : std::vector<std::string>{"GDK_BACKEND=wayland", "NO_AT_BRIDGE=1"};
        std::string error;
        ASSERT_TRUE(FSession.StartClient(FTarget, argv, env, error)) << error;
        // KWin focuses a window when it maps; sway is told, as a click would.
        if (FCompositor == TCompositor::Sway) {
            ASSERT_TRUE(FSession.FocusWindowOfProcess(FTarget.Pid(), kStartup, error)) << error;
        }
        ASSERT_TRUE(FTarget.ReadLineStartingWith("READY", kStartup)) << "the target did not get the focus";
        FReturn = toolkit == TToolkit::Qt ? kQtReturn : kGtkReturn;
        FShift = toolkit == TToolkit::Qt ? kQtShift : kGtkShift;
    }

    // The driver's reply to one scan: SCAN 1 ... or SCAN 0 <where> <hex of the error>.
    std::vector<std::string> Scan(const std::string& text, const std::string& action) {
        FDriver.WriteLine("SCAN " + ToHex(text) + " " + action);
        return SplitWords(FDriver.ReadLineStartingWith("SCAN ", kReply).value_or("SCAN -"));
    }

    // Sends the scans to the driver at once (it pastes them one after the other, as the server
    // does) and checks that each was pasted and its fetch seen.
    void ScanInARow(int first, int count, const std::string& action) {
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

    // The next SUBMIT of the target: its text, with the lines before it.
    std::optional<std::string> NextSubmit(std::vector<std::string>* before = nullptr) {
        const auto line = FTarget.ReadLineStartingWith("SUBMIT ", kReply, before);
        if (!line) {
            return std::nullopt;
        }
        const auto words = SplitWords(*line);
        return words.size() == 4 ? std::optional<std::string>(FromHex(words[2])) : std::nullopt;
    }

    // What the target says until it has been quiet for `quiet`, for a failure message.
    std::vector<std::string> LinesUntilQuiet(std::chrono::milliseconds quiet) {
        std::vector<std::string> lines;
        while (const auto line = FTarget.ReadLine(quiet)) {
            lines.push_back(*line);
        }
        return lines;
    }

    int ReturnKeys(const std::vector<std::string>& lines) const {
        return static_cast<int>(std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
            const auto words = SplitWords(line);
            return words.size() >= 3 && words[0] == "KEY" && words[2] == FReturn;
        }));
    }

#ifdef QV_GTK_PASTE_TARGET
    const bool FHaveGtkTarget = true;
    const char* FGtkTarget = QV_GTK_PASTE_TARGET;
#else
    const bool FHaveGtkTarget = false;
    const char* FGtkTarget = "";
#endif
    std::string FReturn;
    std::string FShift;
};

struct TInARowCase {
    const char* FName;
    TToolkit FToolkit;
    const char* FKeyboardVariant; // of the seat's keyboard; the backend looks keys up by keysym
    const char* FKeyboardLayout;  // what sway names that keyboard's layout
};

void PrintTo(const TInARowCase& c, std::ostream* os) {
    *os << c.FName;
}

class ScansInARowTest : public CompositorPasteTest, public testing::WithParamInterface<TInARowCase> {};

// A field that empties itself on Return, like a point-of-sale form: each Return must find exactly
// its own scan in the field.
TEST_P(ScansInARowTest, EachScanArrivesWholeBeforeItsReturnInOrderOnSway) {
    const TInARowCase& c = GetParam();
    TWaylandSessionOptions options;
    options.KeyboardVariant = c.FKeyboardVariant;
    ASSERT_NO_FATAL_FAILURE(StartSession(TCompositor::Sway, options));
    if (IsSkipped()) {
        return;
    }
    ASSERT_NO_FATAL_FAILURE(StartDriver({kFetchLimit}));
    ASSERT_NO_FATAL_FAILURE(StartTarget(c.FToolkit, {"--clear-on-submit"}));
    if (IsSkipped()) {
        return;
    }
    if (c.FKeyboardLayout[0] != '\0') {
        // Each keyboard of the seat names its active layout; the test proves nothing without it.
        std::string inputs;
        ASSERT_TRUE(FSession.SwayMsg({"-t", "get_inputs"}, inputs)) << inputs;
        ASSERT_NE(inputs.find(c.FKeyboardLayout), std::string::npos) << "the seat's keyboards:\n" << inputs;
    }

    // With a layout of its own, the user types on that keyboard now and then (Shift, which puts
    // nothing in the field), so each batch of scans begins with the seat on the user's keymap.
    TX11TestKeyboard user;
    std::string error;
    if (c.FKeyboardLayout[0] != '\0') {
        ASSERT_TRUE(user.Open(FSession.XDisplay(), error)) << error;
    }
    const int batch = c.FKeyboardLayout[0] != '\0' ? kUserTypesEvery : kScans;
    for (int first = 0; first < kScans; first += batch) {
        if (c.FKeyboardLayout[0] != '\0') {
            ASSERT_TRUE(user.Physical(XK_Shift_L, true) && user.Physical(XK_Shift_L, false));
            ASSERT_TRUE(FTarget.ReadLineStartingWith("KEY 1 " + FShift, kReply))
                << "the user's key did not reach the field";
        }
        ASSERT_NO_FATAL_FAILURE(ScanInARow(first, batch, "ENTER"));
        for (int i = first; i < first + batch; ++i) {
            std::vector<std::string> before;
            const std::optional<std::string> submitted = NextSubmit(&before);
            ASSERT_TRUE(submitted) << "scan " << i << " was never submitted";
            ASSERT_EQ(*submitted, InField(c.FToolkit, ScanText(i)))
                << "the Return of scan " << i << " found this in the field; before it:\n"
                << JoinedLines(before, "    ") << "after it:\n"
                << JoinedLines(LinesUntilQuiet(1s), "    ");
        }
    }
    user.Close();
}

const auto kInARowName = [](const testing::TestParamInfo<TInARowCase>& test) {
    return std::string(test.param.FName);
};
INSTANTIATE_TEST_SUITE_P(Targets, ScansInARowTest,
                         testing::Values(TInARowCase{"QtLineEdit", TToolkit::Qt, "", ""},
                                         TInARowCase{"QtLineEditUnderDvorak", TToolkit::Qt, "dvorak",
                                                     "English (Dvorak)"}),
                         kInARowName);
// GTK reads the pasted text from its pipe later, from its main loop: a Return sent once the text is
// written, not read, reaches the entry before the text and submits it empty.
INSTANTIATE_TEST_SUITE_P(GtkTargets, ScansInARowTest,
                         testing::Values(TInARowCase{"GtkEntry", TToolkit::Gtk, "", ""},
                                         TInARowCase{"GtkEntryUnderDvorak", TToolkit::Gtk, "dvorak",
                                                     "English (Dvorak)"}),
                         kInARowName);

class ActionTest : public CompositorPasteTest, public testing::WithParamInterface<TToolkit> {};

// Each action after its text: Return submits the field holding the whole text, Tab moves the focus
// on only once the text is in the first field, no key leaves the text in the field and the focus
// where it was.
TEST_P(ActionTest, EachActionFollowsTheWholeTextOnSway) {
    ASSERT_NO_FATAL_FAILURE(StartSession(TCompositor::Sway));
    if (IsSkipped()) {
        return;
    }
    ASSERT_NO_FATAL_FAILURE(StartDriver({kFetchLimit}));
    ASSERT_NO_FATAL_FAILURE(StartTarget(GetParam()));
    if (IsSkipped()) {
        return;
    }
    const std::vector<TScanText>& texts = ExactScanTexts();
    for (std::size_t i = 0; i < texts.size(); ++i) {
        for (const std::string action : {"ENTER", "TAB", "NONE"}) {
            SCOPED_TRACE(std::string(texts[i].FName) + " " + action);
            ASSERT_TRUE(FTarget.WriteLine("CLEAR"));
            ASSERT_TRUE(FTarget.ReadLineStartingWith("CLEARED", kReply));
            const auto reply = Scan(texts[i].FText, action);
            ASSERT_GE(reply.size(), 3U);
            ASSERT_EQ(reply[1], "1") << (reply.size() > 3 ? FromHex(reply[3]) : "");
            // Field 1's last text before the key's effect (or before the CLEAR that ends the case).
            std::vector<std::string> lines;
            if (action == "ENTER") {
                EXPECT_EQ(NextSubmit(&lines).value_or("(no Return)"), InField(GetParam(), texts[i].FText));
            } else if (action == "TAB") {
                ASSERT_TRUE(FTarget.ReadLineStartingWith("FOCUS 2", kReply, &lines))
                    << "Tab never moved the focus";
            } else {
                ASSERT_TRUE(FTarget.WriteLine("CLEAR"));
                ASSERT_TRUE(FTarget.ReadLineStartingWith("CLEARED", kReply, &lines));
                for (const std::string& line : lines) {
                    EXPECT_FALSE(StartsWith(line, "SUBMIT") || StartsWith(line, "FOCUS")) << line;
                }
            }
            std::string field1;
            for (const std::string& line : lines) {
                const auto words = SplitWords(line);
                if (words.size() == 4 && words[0] == "TEXT" && words[1] == "1") {
                    field1 = FromHex(words[2]);
                }
            }
            EXPECT_EQ(field1, InField(GetParam(), texts[i].FText));
        }
    }
}

const auto kToolkitName = [](const testing::TestParamInfo<TToolkit>& test) {
    return ToolkitName(test.param);
};
INSTANTIATE_TEST_SUITE_P(Targets, ActionTest, testing::Values(TToolkit::Qt), kToolkitName);
// Held back like the GTK cases above, for the same reason.
INSTANTIATE_TEST_SUITE_P(GtkTargets, ActionTest, testing::Values(TToolkit::Gtk), kToolkitName);

// Without a key after it, each text reaches a GTK entry whole (whatever the order of a key would
// be), every character as scanned.
TEST_F(CompositorPasteTest, EachTextArrivesWholeInAGtkEntryOnSway) {
    ASSERT_NO_FATAL_FAILURE(StartSession(TCompositor::Sway));
    ASSERT_NO_FATAL_FAILURE(StartDriver({kFetchLimit}));
    ASSERT_NO_FATAL_FAILURE(StartTarget(TToolkit::Gtk));
    if (IsSkipped()) {
        return;
    }
    for (const TScanText& text : ExactScanTexts()) {
        SCOPED_TRACE(text.FName);
        ASSERT_TRUE(FTarget.WriteLine("CLEAR"));
        ASSERT_TRUE(FTarget.ReadLineStartingWith("CLEARED", kReply));
        const auto reply = Scan(text.FText, "NONE");
        ASSERT_GE(reply.size(), 3U);
        ASSERT_EQ(reply[1], "1") << (reply.size() > 3 ? FromHex(reply[3]) : "");
        std::vector<std::string> lines;
        EXPECT_TRUE(FTarget.ReadLineStartingWith("TEXT 1 " + ToHex(InField(TToolkit::Gtk, text.FText)) + " ",
                                                 kReply, &lines))
            << "the entry never held the text; it said:\n"
            << JoinedLines(lines, "    ");
    }
}

// A read-only field never fetches the text: the scan fails, and no Return reaches the field. The
// same field made writable takes the next scan with its one Return. On both routes: the virtual
// keyboard of wlroots and KWin's fake input.
class NeverFetchingField : public CompositorPasteTest, public ::testing::WithParamInterface<TCompositor> {};

TEST_P(NeverFetchingField, GetsNoReturnAndTheScanFails) {
    ASSERT_NO_FATAL_FAILURE(StartSession(GetParam()));
    if (IsSkipped()) {
        return;
    }
    if (GetParam() == TCompositor::KWin) {
        std::string error;
        ASSERT_TRUE(FSession.DeclareFakeInput(QV_PASTE_DRIVER, error)) << error;
    }
    ASSERT_NO_FATAL_FAILURE(StartDriver({"--fetch-limit-ms=1000"}));
    ASSERT_NO_FATAL_FAILURE(StartTarget(TToolkit::Qt));
    ASSERT_TRUE(FTarget.WriteLine("READONLY 1"));
    ASSERT_TRUE(FTarget.ReadLineStartingWith("READONLY", kReply));

    const auto refused = Scan("never fetched", "ENTER");
    ASSERT_GE(refused.size(), 3U);
    EXPECT_EQ(refused[1], "0") << "a scan the field never took was reported delivered";
    EXPECT_EQ(refused[2], "paste");
    EXPECT_FALSE(refused.size() < 4 || FromHex(refused[3]).empty()) << "the failure says nothing";

    ASSERT_TRUE(FTarget.WriteLine("READONLY 0"));
    ASSERT_TRUE(FTarget.ReadLineStartingWith("READONLY", kReply));
    const auto taken = Scan("fetched", "ENTER");
    ASSERT_GE(taken.size(), 3U);
    ASSERT_EQ(taken[1], "1") << (taken.size() > 3 ? FromHex(taken[3]) : "");
    std::vector<std::string> before;
    EXPECT_EQ(NextSubmit(&before).value_or("(no Return)"), "fetched");
    EXPECT_EQ(ReturnKeys(before), 1) << "Returns reached the field:\n" << JoinedLines(before, "    ");
}

INSTANTIATE_TEST_SUITE_P(Routes, NeverFetchingField, ::testing::Values(TCompositor::Sway, TCompositor::KWin),
                         [](const ::testing::TestParamInfo<TCompositor>& compositor) {
                             return std::string(compositor.param == TCompositor::Sway ? "Sway" : "KWin");
                         });

// The backend's own connection ends with the compositor: the scan meanwhile fails with a reason,
// and once a compositor serves the socket again the next scan arrives. The driver's own Qt stays
// off Wayland (a Qt program on Wayland ends with its compositor), as only the backend's connection
// is under test. The seat has a keyboard of its own, as on a desktop: on a bare headless seat the
// target, mapped before the backend connects again, would learn of a keyboard only with the
// backend's new one, and the first keys of a loaded machine may be gone by then.
TEST_F(CompositorPasteTest, ScanAfterTheCompositorCameBackArrivesOnSway) {
    TWaylandSessionOptions options;
    options.SeatKeyboard = true;
    ASSERT_NO_FATAL_FAILURE(StartSession(TCompositor::Sway, options));
    if (IsSkipped()) {
        return;
    }
    ASSERT_NO_FATAL_FAILURE(StartDriver({kFetchLimit}, {"QT_QPA_PLATFORM=offscreen"}));
    ASSERT_NO_FATAL_FAILURE(StartTarget(TToolkit::Qt));
    auto reply = Scan("before", "ENTER");
    ASSERT_GE(reply.size(), 2U);
    ASSERT_EQ(reply[1], "1") << (reply.size() > 3 ? FromHex(reply[3]) : "");
    EXPECT_EQ(NextSubmit().value_or("(no Return)"), "before");

    FTarget.Stop();
    FSession.StopCompositor();
    reply = Scan("meanwhile", "ENTER");
    ASSERT_GE(reply.size(), 3U) << "no reply while the compositor was gone";
    EXPECT_EQ(reply[1], "0") << "a scan with no compositor was reported delivered";
    EXPECT_FALSE(reply.size() < 4 || FromHex(reply[3]).empty()) << "the failure says nothing";

    std::string error;
    ASSERT_TRUE(FSession.StartCompositor(error)) << error;
    ASSERT_NO_FATAL_FAILURE(StartTarget(TToolkit::Qt));
    reply = Scan("after", "ENTER");
    ASSERT_GE(reply.size(), 2U);
    ASSERT_EQ(reply[1], "1") << (reply.size() > 3 ? FromHex(reply[3]) : "") << "\nthe target said:\n"
                             << JoinedLines(LinesUntilQuiet(1s), "    ");
    EXPECT_EQ(NextSubmit().value_or("(no Return)"), "after");
}

// KWin offers fake input to the driver through its installed desktop entry; the clipboard goes the
// same way as on sway.
TEST_F(CompositorPasteTest, ScansArriveOnKWinWithTheDesktopEntryInstalled) {
    ASSERT_NO_FATAL_FAILURE(StartSession(TCompositor::KWin));
    if (IsSkipped()) {
        return;
    }
    std::string error;
    ASSERT_TRUE(FSession.DeclareFakeInput(QV_PASTE_DRIVER, error)) << error;
    ASSERT_NO_FATAL_FAILURE(StartDriver({kFetchLimit}));
    ASSERT_NO_FATAL_FAILURE(StartTarget(TToolkit::Qt, {"--clear-on-submit"}));
    const int texts = static_cast<int>(ExactScanTexts().size());
    ASSERT_NO_FATAL_FAILURE(ScanInARow(0, texts, "ENTER"));
    for (int i = 0; i < texts; ++i) {
        EXPECT_EQ(NextSubmit().value_or("(no Return)"), ScanText(i));
    }
}

// Without the desktop entry KWin offers no fake input: a scan fails instead of being reported
// delivered, and nothing reaches the field. (What makes the case above pass is the entry.)
TEST_F(CompositorPasteTest, ScansFailOnKWinWithoutTheDesktopEntry) {
    ASSERT_NO_FATAL_FAILURE(StartSession(TCompositor::KWin));
    if (IsSkipped()) {
        return;
    }
    ASSERT_NO_FATAL_FAILURE(StartDriverWithoutRouteCheck(kFetchLimit));
    SCOPED_TRACE("the route line: " + Route());
    ASSERT_NO_FATAL_FAILURE(StartTarget(TToolkit::Qt));
    const auto reply = Scan("no keys on this route", "ENTER");
    ASSERT_GE(reply.size(), 2U);
    EXPECT_EQ(reply[1], "0") << "a scan was reported delivered without a way to press keys";
    FTarget.WriteLine("CLEAR");
    std::vector<std::string> lines;
    ASSERT_TRUE(FTarget.ReadLineStartingWith("CLEARED", kReply, &lines));
    for (const std::string& line : lines) {
        EXPECT_FALSE(StartsWith(line, "SUBMIT") || StartsWith(line, "TEXT")) << line;
    }
}

} // namespace
} // namespace qv::test
