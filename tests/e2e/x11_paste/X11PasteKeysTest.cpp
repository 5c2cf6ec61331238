// The X11 backend's other paste keys, the marks on the clipboard, the focused application and the
// clipboard put back after a scan, on a virtual X display: a target that pastes on one chord only,
// xterm running a program that records what the terminal hands it, and xclip as the other client
// of the clipboard (the user's earlier copy, a clipboard manager's look at the targets).
#include <gtest/gtest.h>

#include <X11/keysym.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "uChildProcess.h"
#include "uLocalization.h"
#include "uX11Focus.h"
#include "uX11Selections.h"
#include "uX11TestKeyboard.h"

namespace qv::test {
namespace {

using namespace std::chrono_literals;
using TClock = std::chrono::steady_clock;

// Generous: the programs run under AddressSanitizer on a shared machine.
constexpr auto kStartup = 60s;
constexpr auto kReply = 30s;
constexpr int kFetchLimitMs = 400;

const std::string kHint = "x-kde-passwordManagerHint";

struct TPasteReply {
    bool FOk = false;
    bool FFetched = false;
    std::string FApplicationId;
    std::string FKeysWord;
    std::string FStage;
    std::string FError;
};

std::string NotFetchedError() {
    return FormatText(LocalizedTextIn(ltErrorTargetDidNotFetch, alEnglish), {std::to_string(kFetchLimitMs)});
}

std::string Joined(const std::vector<std::string>& lines) {
    std::string all;
    for (const auto& line : lines) {
        all += "  " + line + "\n";
    }
    return all;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t lf = text.find('\n', start);
        lines.push_back(text.substr(start, lf - start));
        if (lf == std::string::npos) {
            break;
        }
        start = lf + 1;
    }
    return lines;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

// Checks `done` every few milliseconds until it holds or the deadline passes.
template <typename TCondition> bool WaitFor(TCondition done, std::chrono::milliseconds timeout) {
    const auto deadline = TClock::now() + timeout;
    while (!done()) {
        if (TClock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// A 2x2 RGB PNG: its bytes include NUL, CR and LF.
std::string SmallPng() {
    return FromHex("89504e470d0a1a0a0000000d4948445200000002000000020802000000fdd49a73000000124944415478"
                   "9c63e03a21f78b978b014201001d7104035d894e7d0000000049454e44ae426082");
}

// Far larger than one X request: both the earlier owner and the restored offer hand it over in
// increments (INCR).
std::string LargeImage() {
    std::string bytes = SmallPng();
    bytes.reserve(1 << 20);
    for (unsigned i = 0; bytes.size() < (1U << 20); ++i) {
        bytes.push_back(static_cast<char>((i * 131U + (i >> 9)) & 0xff));
    }
    return bytes;
}

class X11PasteKeysTest : public testing::Test {
protected:
    void SetUp() override {
        SetCurrentLanguage(alEnglish);
        if (TXvfb::Find().empty()) {
            GTEST_SKIP() << "Xvfb is not installed (Debian package xvfb)";
        }
        std::string error;
        ASSERT_TRUE(FXvfb.Start({}, error)) << error;
        FFolder = std::filesystem::temp_directory_path() /
                  ("qv-x11-paste-keys-" + std::to_string(::getpid()) + "-" +
                   std::to_string(TClock::now().time_since_epoch().count()));
        std::filesystem::create_directories(FFolder);
    }

    void TearDown() override {
        FKeyboard.Close();
        FDriver.Stop();
        FTarget.Stop();
        for (const auto& owner : FOwners) {
            owner->Stop();
        }
        FXvfb.Stop();
        std::error_code ignored;
        std::filesystem::remove_all(FFolder, ignored);
    }

    std::vector<std::string> Environment() const {
        return {"DISPLAY=" + FXvfb.Display(), "QT_QPA_PLATFORM=xcb"};
    }

    // The Xlib target (until it has the focus).
    void StartXlibTarget(const std::vector<std::string>& args) {
        std::vector<std::string> argv{QV_XLIB_PASTE_TARGET};
        argv.insert(argv.end(), args.begin(), args.end());
        std::string error;
        ASSERT_TRUE(FTarget.Start(argv, Environment(), error)) << error;
        ASSERT_TRUE(FTarget.ReadLineStartingWith("READY", kStartup)) << "the target did not get the focus";
    }

    void StartDriver(const std::vector<std::string>& args = {}) {
        std::string error;
        std::vector<std::string> argv{QV_CLIPBOARD_DRIVER,
                                      "--fetch-limit-ms=" + std::to_string(kFetchLimitMs)};
        argv.insert(argv.end(), args.begin(), args.end());
        ASSERT_TRUE(FDriver.Start(argv, Environment(), error)) << error;
        ASSERT_TRUE(FDriver.ReadLineStartingWith("READY", kStartup)) << "the driver did not start";
    }

    TPasteReply Paste(const std::string& text, const std::string& keys, const std::string& action,
                      bool primary, bool concealed) {
        FDriver.WriteLine("PASTE " + ToHex(text) + " " + keys + " " + action + " " + (primary ? "1" : "0") +
                          " " + (concealed ? "1" : "0"));
        TPasteReply reply;
        const auto line = FDriver.ReadLineStartingWith("PASTE ", kReply);
        if (!line) {
            reply.FStage = "no reply";
            return reply;
        }
        const auto words = SplitWords(*line);
        if (words.size() == 6 && words[1] == "1") {
            reply.FOk = true;
            reply.FFetched = words[2] == "1";
            reply.FApplicationId = FromHex(words[4]);
            reply.FKeysWord = FromHex(words[5]);
        } else if (words.size() >= 4) {
            reply.FStage = words[2];
            reply.FError = FromHex(words[3]);
            reply.FFetched = words.size() == 6 && words[4] == "1";
        }
        return reply;
    }

    std::string DriverLine(const std::string& command) {
        FDriver.WriteLine(command);
        return FDriver.ReadLineStartingWith(command + " ", kReply).value_or("");
    }

    // What xclip reads from the selection for the target, or nothing when it fails (no owner, a
    // target refused).
    std::optional<std::string> XclipRead(const std::string& selection, const std::string& target) {
        const std::string out = (FFolder / ("out-" + std::to_string(FFiles++))).string();
        TChildProcess xclip;
        std::string error;
        if (!xclip.Start({"/bin/sh", "-c",
                          "exec xclip -o -selection " + selection + " -t '" + target + "' > '" + out + "'"},
                         Environment(), error, TChildProcess::TStderr::Discarded)) {
            ADD_FAILURE() << error;
            return std::nullopt;
        }
        const auto status = xclip.WaitForEnd(kReply);
        if (!ExitedWith(status, 0)) {
            return std::nullopt;
        }
        return ReadFile(out);
    }

    // The data targets the selection's owner lists (without the protocol's own).
    std::vector<std::string> DataTargets(const std::string& selection) {
        std::vector<std::string> targets;
        for (const std::string& target : Lines(XclipRead(selection, "TARGETS").value_or(""))) {
            if (target != "TARGETS" && target != "TIMESTAMP" && target != "MULTIPLE" &&
                target != "SAVE_TARGETS" && !target.empty()) {
                targets.push_back(target);
            }
        }
        return targets;
    }

    // Another client copies: xclip owns CLIPBOARD with these bytes for the target (it stays in the
    // foreground and ends when it loses the selection).
    void XclipCopy(const std::string& bytes, const std::string& target) {
        const std::string in = (FFolder / ("in-" + std::to_string(FFiles++))).string();
        ASSERT_TRUE(WriteFile(in, bytes));
        const unsigned long before = SelectionOwner(FXvfb.Display(), "CLIPBOARD");
        FOwners.push_back(std::make_unique<TChildProcess>());
        std::string error;
        ASSERT_TRUE(
            FOwners.back()->Start({"xclip", "-quiet", "-selection", "clipboard", "-t", target, "-i", in},
                                  Environment(), error, TChildProcess::TStderr::Discarded))
            << error;
        ASSERT_TRUE(WaitFor(
            [&] {
                const unsigned long owner = SelectionOwner(FXvfb.Display(), "CLIPBOARD");
                return owner != 0 && owner != before;
            },
            kReply))
            << "xclip never owned the clipboard";
    }

    TXvfb FXvfb;
    TX11TestKeyboard FKeyboard;
    TChildProcess FTarget;
    TChildProcess FDriver;
    std::vector<std::unique_ptr<TChildProcess>> FOwners;
    std::filesystem::path FFolder;
    int FFiles = 0;
};

struct TChordCase {
    const char* FName;
    const char* FTargetKeys; // the one chord the target pastes on
    const char* FSentKeys;
    bool FPrimary;
    bool FTaken;
    unsigned long FHeld = 0; // a key the user holds on the keyboard during the paste
};

void PrintTo(const TChordCase& c, std::ostream* os) {
    *os << c.FName;
}

class X11PasteChordTest : public X11PasteKeysTest, public testing::WithParamInterface<TChordCase> {};

// The chord asked for is the one that goes out, and only a fetch it caused lets Return follow: the
// wrong chord for the target (Ctrl+V in a terminal) is "not taken", with no Return, as is
// Shift+Insert when the text is not on PRIMARY, which that chord reads. A key the user holds does
// not change the chord (held Control would make Shift+Insert a copy in xterm), and is held again
// afterwards.
TEST_P(X11PasteChordTest, OnlyTheTargetsOwnChordIsTaken) {
    const TChordCase& c = GetParam();
    StartXlibTarget({std::string("--paste-keys=") + c.FTargetKeys});
    StartDriver();
    std::string error;
    ASSERT_TRUE(FKeyboard.Open(FXvfb.Display(), error)) << error;
    if (c.FHeld != 0) {
        ASSERT_TRUE(FKeyboard.Physical(c.FHeld, true));
    }
    const std::string text = "chord \xE6\xA2\x9D 42";
    const TPasteReply reply = Paste(text, c.FSentKeys, "ENTER", c.FPrimary, false);
    std::vector<std::string> lines;
    if (c.FTaken) {
        ASSERT_TRUE(reply.FOk) << reply.FStage << ": " << reply.FError;
        EXPECT_TRUE(reply.FFetched);
        const auto submit = FTarget.ReadLineStartingWith("SUBMIT ", kReply, &lines);
        ASSERT_TRUE(submit) << Joined(lines);
        // The Return came after the text had arrived in the field.
        EXPECT_TRUE(StartsWith(*submit, "SUBMIT 1 " + ToHex(text) + " ")) << *submit;
    } else {
        EXPECT_FALSE(reply.FOk);
        EXPECT_EQ(reply.FStage, "paste");
        EXPECT_EQ(reply.FError, NotFetchedError());
        EXPECT_FALSE(reply.FFetched);
        // Everything the target saw of the paste comes before its answer to CLEAR.
        FTarget.WriteLine("CLEAR");
        ASSERT_TRUE(FTarget.ReadLineStartingWith("CLEARED", kReply, &lines));
        EXPECT_FALSE(IndexOf(lines, "SUBMIT")) << Joined(lines);
        EXPECT_FALSE(IndexOf(lines, "TEXT")) << Joined(lines);
    }
    if (c.FHeld != 0) {
        EXPECT_TRUE(FKeyboard.CoreDown(c.FHeld));
        EXPECT_TRUE(FKeyboard.PhysicalDown(c.FHeld));
        EXPECT_FALSE(FKeyboard.XTestDown(c.FHeld));
        ASSERT_TRUE(FKeyboard.Physical(c.FHeld, false));
        EXPECT_FALSE(FKeyboard.CoreDown(c.FHeld));
    }
    // The chord's own modifiers are up again: the next key the user types is bare.
    for (const unsigned long key : {XK_Control_L, XK_Shift_L}) {
        EXPECT_FALSE(FKeyboard.XTestDown(key)) << "the chord left keysym " << key << " held";
        EXPECT_FALSE(FKeyboard.CoreDown(key)) << "keysym " << key;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Chords, X11PasteChordTest,
    testing::Values(
        TChordCase{"CtrlShiftV", "ctrl+shift+v", "ctrl+shift+v", false, true},
        TChordCase{"CtrlVIntoACtrlShiftVTarget", "ctrl+shift+v", "ctrl+v", false, false},
        TChordCase{"CtrlShiftVIntoACtrlVTarget", "ctrl+v", "ctrl+shift+v", false, false},
        TChordCase{"ShiftInsertReadsPrimary", "shift+insert", "shift+insert", true, true},
        TChordCase{"ShiftInsertWithoutPrimary", "shift+insert", "shift+insert", false, false},
        TChordCase{"CtrlVWithTheTextOnPrimaryToo", "ctrl+v", "ctrl+v", true, true},
        TChordCase{"ShiftInsertWhileControlIsHeld", "shift+insert", "shift+insert", true, true, XK_Control_R},
        TChordCase{"CtrlShiftVWhileItsShiftIsHeld", "ctrl+shift+v", "ctrl+shift+v", false, true, XK_Shift_L}),
    [](const testing::TestParamInfo<TChordCase>& test) { return std::string(test.param.FName); });

// What clipboard managers see: a concealed scan lists the hint among the targets of each selection
// it is on, and reading it gives "secret"; the text is served as before. Unmarked, no hint.
TEST_F(X11PasteKeysTest, TheConcealedMarkIsATargetOfItsOwnOnEverySelectionOfTheText) {
    StartXlibTarget({});
    StartDriver();
    struct TMarkCase {
        const char* FName;
        bool FPrimary;
        bool FConcealed;
    };
    for (const TMarkCase& c :
         {TMarkCase{"concealed", false, true}, TMarkCase{"concealed on primary", true, true},
          TMarkCase{"plain", true, false}}) {
        SCOPED_TRACE(c.FName);
        const std::string text = std::string("secret scan ") + c.FName;
        const TPasteReply reply = Paste(text, "ctrl+v", "NONE", c.FPrimary, c.FConcealed);
        ASSERT_TRUE(reply.FOk) << reply.FStage << ": " << reply.FError;
        std::vector<std::string> selections{"clipboard"};
        if (c.FPrimary) {
            selections.push_back("primary");
        }
        for (const std::string& selection : selections) {
            SCOPED_TRACE(selection);
            const auto targets = DataTargets(selection);
            const bool listed = std::find(targets.begin(), targets.end(), kHint) != targets.end();
            EXPECT_EQ(listed, c.FConcealed) << Joined(targets);
            if (c.FConcealed) {
                EXPECT_EQ(XclipRead(selection, kHint), std::optional<std::string>("secret"));
            }
            EXPECT_EQ(XclipRead(selection, "UTF8_STRING"), std::optional<std::string>(text));
        }
    }
}

// A request for the hint is no fetch of the text: the focused target that asks only for it did not
// take the scan.
TEST_F(X11PasteKeysTest, AskingForTheHintIsNotTheFetch) {
    StartXlibTarget({"--targets=" + kHint});
    StartDriver();
    const TPasteReply reply = Paste("hint only", "ctrl+v", "ENTER", false, true);
    EXPECT_FALSE(reply.FOk);
    EXPECT_EQ(reply.FError, NotFetchedError());
    EXPECT_FALSE(reply.FFetched);
    std::vector<std::string> lines;
    FTarget.WriteLine("CLEAR");
    ASSERT_TRUE(FTarget.ReadLineStartingWith("CLEARED", kReply, &lines));
    // The target got its "secret" all the same, and no Return.
    EXPECT_TRUE(IndexOf(lines, "TEXT 1 " + ToHex("secret") + " ")) << Joined(lines);
    EXPECT_FALSE(IndexOf(lines, "SUBMIT")) << Joined(lines);
}

// The class of the focused top-level: without a window manager from the input focus, walking up
// from a child that has no WM_CLASS; with one, from the window _NET_ACTIVE_WINDOW names; nothing
// when no window has the focus.
TEST_F(X11PasteKeysTest, FocusedApplicationIsTheClassOfTheFocusedTopLevel) {
    StartDriver();
    EXPECT_EQ(DriverLine("APPID"), "APPID " + ToHex("")) << "nothing has the focus yet";

    StartXlibTarget({"--focus-child"});
    EXPECT_EQ(DriverLine("APPID"), "APPID " + ToHex("XlibPasteTarget"));

    // A Qt window takes the focus; a window manager would name the Xlib one active.
    TChildProcess qtTarget;
    std::string error;
    ASSERT_TRUE(qtTarget.Start({QV_PASTE_TARGET}, Environment(), error)) << error;
    ASSERT_TRUE(qtTarget.ReadLineStartingWith("READY", kStartup));
    EXPECT_EQ(DriverLine("APPID"), "APPID " + ToHex("qv_paste_target"));
    const unsigned long xlibWindow = TopLevelWindowOfClass(FXvfb.Display(), "XlibPasteTarget");
    ASSERT_NE(xlibWindow, 0UL);
    ASSERT_TRUE(SetActiveWindowProperty(FXvfb.Display(), xlibWindow));
    EXPECT_EQ(DriverLine("APPID"), "APPID " + ToHex("XlibPasteTarget"));
    // A window manager that names no active window: the focus decides again.
    ASSERT_TRUE(SetActiveWindowProperty(FXvfb.Display(), 0));
    EXPECT_EQ(DriverLine("APPID"), "APPID " + ToHex("qv_paste_target"));
    qtTarget.Stop();
}

struct TRestoreCase {
    const char* FName;
    std::string FBytes; // what the user copied before the scan; empty: nothing
    const char* FTarget;
};

void PrintTo(const TRestoreCase& c, std::ostream* os) {
    *os << c.FName;
}

class X11RestoreTest : public X11PasteKeysTest, public testing::WithParamInterface<TRestoreCase> {};

// The user's copy is read before the scan and put back after its Return: every target the earlier
// owner listed serves the same bytes again. An empty clipboard is empty again. A program that copies
// between the paste and the restore keeps its copy.
TEST_P(X11RestoreTest, TheEarlierClipboardIsBackUnlessAnotherProgramCopied) {
    const TRestoreCase& c = GetParam();
    StartXlibTarget({"--clear-on-submit"});
    StartDriver();
    for (const bool copiedInBetween : {false, true}) {
        SCOPED_TRACE(copiedInBetween ? "copied in between" : "restored");
        if (!c.FBytes.empty()) {
            XclipCopy(c.FBytes, c.FTarget);
        } else {
            // Nothing owns the clipboard (our scan before was put back as nothing).
            ASSERT_EQ(SelectionOwner(FXvfb.Display(), "CLIPBOARD"), 0UL);
        }
        const std::vector<std::string> targets = DataTargets("clipboard");
        std::vector<std::string> before;
        for (const std::string& target : targets) {
            before.push_back(XclipRead("clipboard", target).value_or("(refused)"));
        }
        if (!c.FBytes.empty()) {
            ASSERT_FALSE(targets.empty());
            EXPECT_EQ(XclipRead("clipboard", c.FTarget), std::optional<std::string>(c.FBytes));
        }

        const std::string read = DriverLine("READ");
        ASSERT_TRUE(StartsWith(read, "READ 1"))
            << FromHex(read.substr(std::min<std::size_t>(read.size(), 7)));
        const std::string scan = "scan over the user's copy";
        // On PRIMARY too, as for xterm: the scan leaves both when the clipboard is put back.
        const TPasteReply reply = Paste(scan, "ctrl+v", "ENTER", true, true);
        ASSERT_TRUE(reply.FOk) << reply.FStage << ": " << reply.FError;
        ASSERT_TRUE(FTarget.ReadLineStartingWith("SUBMIT 1 " + ToHex(scan) + " ", kReply));
        ASSERT_NE(SelectionOwner(FXvfb.Display(), "PRIMARY"), 0UL);

        if (copiedInBetween) {
            XclipCopy("copied meanwhile", "UTF8_STRING");
            EXPECT_EQ(DriverLine("RESTORE"), "RESTORE changed " + ToHex(""));
            EXPECT_EQ(XclipRead("clipboard", "UTF8_STRING"), std::optional<std::string>("copied meanwhile"));
            EXPECT_EQ(SelectionOwner(FXvfb.Display(), "PRIMARY"), 0UL);
            continue;
        }
        EXPECT_EQ(DriverLine("RESTORE"), "RESTORE restored " + ToHex(""));
        EXPECT_EQ(SelectionOwner(FXvfb.Display(), "PRIMARY"), 0UL);
        if (c.FBytes.empty()) {
            EXPECT_EQ(SelectionOwner(FXvfb.Display(), "CLIPBOARD"), 0UL);
            continue;
        }
        for (std::size_t i = 0; i < targets.size(); ++i) {
            SCOPED_TRACE(targets[i]);
            const auto after = XclipRead("clipboard", targets[i]);
            ASSERT_TRUE(after);
            EXPECT_EQ(after->size(), before[i].size());
            EXPECT_TRUE(*after == before[i]);
        }
        // The scan and its mark are gone from the clipboard.
        const auto now = DataTargets("clipboard");
        EXPECT_EQ(std::find(now.begin(), now.end(), kHint), now.end()) << Joined(now);
    }
}

// The user copies while the server's main thread is busy, and the scan comes right after: the read
// must see the new owner's formats, not those Qt knew of the owner before.
TEST_F(X11PasteKeysTest, ReadsTheOwnerThatCopiedWhileTheServerWasBusy) {
    StartXlibTarget({});
    StartDriver();
    XclipCopy(SmallPng(), "image/png");
    EXPECT_EQ(DriverLine("READ"), "READ 1 " + ToHex("image/png") + "=" + ToHex(SmallPng()));
    FDriver.WriteLine("HOLD");
    ASSERT_TRUE(FDriver.ReadLineStartingWith("HOLDING", kReply));
    XclipCopy("copied just now", "UTF8_STRING");
    EXPECT_EQ(DriverLine("READ"), "READ 1 " + ToHex("text/plain") + "=" + ToHex("copied just now"));
}

// A clipboard owner that never answers (a hung program) holds each of Qt's conversions for Qt's own
// timeout; the read gives up, says why, and keeps nothing, so nothing would be put back.
TEST_F(X11PasteKeysTest, AnOwnerThatNeverAnswersFailsTheRead) {
    StartXlibTarget({});
    StartDriver({"--read-limit-ms=300"});
    FTarget.WriteLine("OWN");
    ASSERT_TRUE(FTarget.ReadLineStartingWith("OWNED", kReply));
    EXPECT_EQ(DriverLine("READ"),
              "READ 0 " +
                  ToHex(FormatText(LocalizedTextIn(ltErrorClipboardReadTimedOut, alEnglish), {"300"})));
    // The scan itself is not held up by the hung owner.
    const TPasteReply reply = Paste("after a hung owner", "ctrl+v", "ENTER", false, false);
    ASSERT_TRUE(reply.FOk) << reply.FStage << ": " << reply.FError;
    EXPECT_TRUE(FTarget.ReadLineStartingWith("SUBMIT 1 " + ToHex("after a hung owner") + " ", kReply));
}

INSTANTIATE_TEST_SUITE_P(
    Contents, X11RestoreTest,
    testing::Values(TRestoreCase{"Text", "earlier copy \xE6\xA2\x9D\nsecond line", "UTF8_STRING"},
                    TRestoreCase{"Image", SmallPng(), "image/png"},
                    TRestoreCase{"LargeImage", LargeImage(), "image/png"}, TRestoreCase{"Empty", "", ""}),
    [](const testing::TestParamInfo<TRestoreCase>& test) { return std::string(test.param.FName); });

// `auto` in xterm: its class says terminal and xterm, so the text goes on PRIMARY too and Shift+Insert
// pastes it. With bracketed paste turned on, each scan arrives as one bracketed paste, exactly (xterm
// hands a line break over as CR), CJK and control characters included, nothing of it typed.
TEST_F(X11PasteKeysTest, AutoPastesIntoXtermAsOneBracketedPaste) {
    const std::string recorded = (FFolder / "recorded").string();
    std::string error;
    ASSERT_TRUE(FTarget.Start({"xterm", "-u8", "-e", "/usr/bin/python3", QV_XTERM_RECORDER, recorded},
                              {"DISPLAY=" + FXvfb.Display(), "LC_ALL=C.UTF-8"}, error,
                              TChildProcess::TStderr::Discarded))
        << error;
    ASSERT_TRUE(FocusWindowOfProcess(FXvfb.Display(), FTarget.Pid(), kStartup, error)) << error;
    ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(recorded); }, kStartup))
        << "the recorder did not start in xterm";
    StartDriver();
    EXPECT_EQ(DriverLine("APPID"), "APPID " + ToHex("XTerm"));

    struct TTermCase {
        const char* FName;
        std::string FText;
        std::string FArrives; // between ESC[200~ and ESC[201~
    };
    const std::vector<TTermCase> cases{
        {"ascii", "0123456789 ABC-xyz", "0123456789 ABC-xyz"},
        {"cjk", "\xE6\xA2\x9D\xE7\xA2\xBC \xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88",
         "\xE6\xA2\x9D\xE7\xA2\xBC \xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88"},
        {"line break", "rm -rf nothing\nsecond line", "rm -rf nothing\rsecond line"},
        {"gs1 separator and tab", "(01)0950\x1d(10)AB\tC", "(01)0950\x1d(10)AB\tC"},
    };
    std::string expected;
    for (const TTermCase& c : cases) {
        SCOPED_TRACE(c.FName);
        const TPasteReply reply = Paste(c.FText, "auto", "NONE", false, true);
        ASSERT_TRUE(reply.FOk) << reply.FStage << ": " << reply.FError;
        EXPECT_TRUE(reply.FFetched);
        EXPECT_EQ(reply.FApplicationId, "XTerm");
        EXPECT_EQ(reply.FKeysWord, "Shift+Insert");
        expected += "\x1b[200~" + c.FArrives + "\x1b[201~";
        EXPECT_TRUE(WaitFor([&] { return ReadFile(recorded).size() >= expected.size(); }, kReply));
        EXPECT_EQ(ToHex(ReadFile(recorded)), ToHex(expected));
    }
}

} // namespace
} // namespace qv::test
