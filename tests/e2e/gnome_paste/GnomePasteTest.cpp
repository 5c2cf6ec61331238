// Scans into a native GTK entry (zenity, on Wayland) in a GNOME session of the test's own, through
// the portal route as the Wayland backend composes it (PortalPasteDriver.cpp). The test plays the
// user: it answers the portal's dialog through AT-SPI, and holds and reads the clipboard with xclip
// (on XWayland) and wl-paste.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "uChildProcess.h"
#include "uGnomeSession.h"
#include "uLocalization.h"

namespace qv::test {
namespace {

using namespace std::chrono_literals;

// The user's clipboard, held and read by X11 programs of the session (xclip on XWayland).
bool ClipboardToolsInstalled() {
    return std::system("command -v xclip >/dev/null && command -v wl-paste >/dev/null") == 0;
}

std::string SessionHome(const TGnomeSession& session) {
    for (const std::string& entry : session.Environment()) {
        if (entry.rfind("HOME=", 0) == 0) {
            return entry.substr(5);
        }
    }
    return {};
}

// A PNG's signature and bytes of every value after it, NULs and line breaks included.
std::string EarlierImage() {
    std::string image("\x89PNG\r\n\x1a\n", 8);
    for (int i = 0; i < 2000; ++i) {
        image += static_cast<char>((i * 37 + 11) & 0xFF);
    }
    return image;
}

// The image in a file the session's user can read; empty on failure.
std::string WriteImageFile(const std::string& home, const std::string& image) {
    const std::string path = home + "/earlier.png";
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        return {};
    }
    const bool written = std::fwrite(image.data(), 1, image.size(), file) == image.size();
    std::fclose(file);
    ::chmod(path.c_str(), 0644);
    return written ? path : std::string();
}

std::vector<std::string> ClipboardTargets(TGnomeSession& session) {
    std::vector<std::string> output;
    session.Run({"xclip", "-o", "-selection", "clipboard", "-t", "TARGETS"}, 10s, output);
    return output;
}

// Hex of what the clipboard gives for `target` now.
std::string ClipboardHex(TGnomeSession& session, const std::string& target) {
    std::vector<std::string> output;
    session.Run({"sh", "-c",
                 "xclip -o -selection clipboard -t '" + target + "' | od -An -tx1 -v | tr -d ' \\n'; echo"},
                10s, output);
    return output.empty() ? std::string() : output.back();
}

bool Has(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Another program holding the image on the clipboard: started, and waited for until it owns it.
bool HoldImage(TGnomeSession& session, TChildProcess& holder, const std::string& file, std::string& error) {
    if (!session.Spawn(holder, {"xclip", "-quiet", "-selection", "clipboard", "-t", "image/png", "-i", file},
                       {}, error)) {
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!Has(ClipboardTargets(session), "image/png")) {
        if (std::chrono::steady_clock::now() > deadline) {
            error = "xclip did not take the clipboard";
            return false;
        }
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

// What a Wayland program of the session is offered now.
std::vector<std::string> WaylandTypes(TGnomeSession& session) {
    std::vector<std::string> types;
    if (!session.Run({"wl-paste", "--list-types"}, 10s, types)) {
        types.insert(types.begin(), "(wl-paste failed)");
    }
    return types;
}

class GnomePaste : public testing::Test {
protected:
    void SetUp() override {
        const std::string missing = TGnomeSession::MissingProgram();
        if (!missing.empty()) {
            GTEST_SKIP() << "not installed: " << missing;
        }
        std::string error;
        ASSERT_TRUE(FSession.Start(error)) << error;
        ASSERT_TRUE(
            FSession.Spawn(FDriver, {QV_PORTAL_PASTE_DRIVER}, {}, error, TChildProcess::TStderr::Inherited))
            << error;
        ASSERT_EQ(FDriver.ReadLine(20s), "READY");
    }

    void TearDown() override {
        if (FDriver.Running()) {
            FDriver.WriteLine("QUIT");
            FDriver.WaitForEnd(5s);
        }
        FDriver.Stop();
        FTarget.Stop();
        FSession.Stop();
    }

    // A new zenity entry, shown, and focused when the seat has a keyboard.
    void StartTarget(bool focused) {
        FTarget.Stop();
        std::string error;
        ASSERT_TRUE(FSession.Spawn(FTarget, {"zenity", "--entry", "--title=Quorvane target"},
                                   {"GDK_BACKEND=wayland"}, error))
            << error;
        std::vector<std::string> output;
        ASSERT_TRUE(FSession.WaitForField("zenity", focused, output)) << JoinedLines(output, "  ");
    }

    // ASK, then the states the permission goes through up to `last`.
    void Ask(bool allow, const std::string& last) {
        ASSERT_TRUE(FDriver.WriteLine("ASK"));
        ASSERT_EQ(FDriver.ReadLine(10s), "ASKED");
        ASSERT_EQ(FDriver.ReadLine(10s), "STATE asking");
        std::vector<std::string> output;
        ASSERT_TRUE(FSession.AnswerPortalDialog(allow, output)) << JoinedLines(output, "  ");
        std::vector<std::string> states;
        ASSERT_TRUE(FDriver.ReadLineStartingWith("STATE " + last, 20s, &states)) << JoinedLines(states, "  ");
    }

    std::string Scan(const std::string& text, const std::string& action) {
        FDriver.WriteLine("SCAN " + ToHex(text) + " " + action);
        std::vector<std::string> skipped;
        return FDriver.ReadLineStartingWith("SCAN ", 20s, &skipped)
            .value_or("(no reply) " + JoinedLines(skipped));
    }

    TGnomeSession FSession;
    TChildProcess FDriver;
    TChildProcess FTarget;
};

struct TScanCase {
    const char* name;
    std::string text;
};

// The keys are only Control+V and Return, so texts outside the keyboard's keymap arrive too.
const std::vector<TScanCase> kScans{
    {"gs1", "(01)09501101530003(17)140704(10)AB-123"},
    {"accented", "Caf\xC3\xA9 cr\xC3\xA8me \xC3\xA0 la fran\xC3\xA7"
                 "aise"},
    {"cjk_and_emoji", "\xE6\xB8\xAC\xE8\xA9\xA6 \xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88 \xF0\x9F\x93\xA6"},
};

TEST_F(GnomePaste, AfterTheGrantEachScanArrivesWholeBeforeItsReturn) {
    ASSERT_NO_FATAL_FAILURE(Ask(true, "granted"));
    for (const TScanCase& scan : kScans) {
        SCOPED_TRACE(scan.name);
        ASSERT_NO_FATAL_FAILURE(StartTarget(true));
        // The fetch that counts is the target's, after the keys: the compositor's own read of the
        // new owner comes before them.
        const std::string reply = Scan(scan.text, "ENTER");
        ASSERT_EQ(reply.rfind("SCAN 1 ", 0), 0U) << reply;
        RecordProperty(std::string("timings_us_") + scan.name, reply.substr(7));
        // zenity prints its field when Return activates it, so the text was whole before Return.
        EXPECT_EQ(FTarget.ReadLine(10s), scan.text);
        EXPECT_TRUE(ExitedWith(FTarget.WaitForEnd(10s), 0));
    }
}

TEST_F(GnomePaste, WithoutAGrantNothingIsAskedByItselfAndAScanFailsWithWhatToDo) {
    ASSERT_NO_FATAL_FAILURE(StartTarget(false));
    const std::string notAsked = Scan("0123456789", "ENTER");
    EXPECT_EQ(notAsked, "SCAN 0 ready " + ToHex(LocalizedTextIn(ltPortalNotAsked, alEnglish)));

    ASSERT_NO_FATAL_FAILURE(Ask(false, "refused"));
    const std::string refused = Scan("0123456789", "ENTER");
    EXPECT_EQ(refused, "SCAN 0 ready " + ToHex(LocalizedTextIn(ltPortalRefused, alEnglish)));
    // Asked again and granted, the same field gets the next scan, and only it: the refused ones
    // left neither text nor a Return behind. The scan goes out the moment the grant arrives, as a
    // phone's scan may, with the dialog just closed: the sender's first keys of a new session are
    // the ones the compositor loses, and they must not be this paste's.
    ASSERT_NO_FATAL_FAILURE(Ask(true, "settling"));
    const std::string granted = Scan("0123456789", "ENTER");
    ASSERT_EQ(granted.rfind("SCAN 1 ", 0), 0U) << granted;
    EXPECT_EQ(FTarget.ReadLine(10s), "0123456789");
}

// GNOME's compositor reads every new clipboard owner at once; that read must not pass for the
// target's. A dialog without a text field never fetches: no Return (it would close the dialog),
// and the text stays on the clipboard for a paste by hand into the next field.
TEST_F(GnomePaste, ATargetThatNeverFetchesGetsNoReturnAndTheTextStaysForAPasteByHand) {
    ASSERT_NO_FATAL_FAILURE(Ask(true, "granted"));
    std::string error;
    TChildProcess info;
    ASSERT_TRUE(FSession.Spawn(info, {"zenity", "--info", "--text=Nothing to paste into"},
                               {"GDK_BACKEND=wayland"}, error))
        << error;
    std::vector<std::string> output;
    ASSERT_TRUE(FSession.WaitForActiveWindow("zenity", output)) << JoinedLines(output, "  ");

    const std::string text = "kept on the clipboard \xE2\x9C\x93";
    const std::string reply = Scan(text, "ENTER");
    EXPECT_EQ(reply, "SCAN 0 fetch " +
                         ToHex(FormatText(LocalizedTextIn(ltErrorTargetDidNotFetch, alEnglish), {"500"})));
    // Had Return gone out, the dialog would have closed by the time the next window is up.
    ASSERT_NO_FATAL_FAILURE(StartTarget(true));
    EXPECT_EQ(DescribeWaitStatus(info.WaitForEnd(std::chrono::milliseconds(0))),
              DescribeWaitStatus(std::nullopt));

    // The owner still serves between pastes (its socket notifier, no wait of ours running).
    FDriver.WriteLine("PASTE");
    ASSERT_EQ(FDriver.ReadLine(10s), "PASTE 1");
    EXPECT_TRUE(FSession.WaitForFieldText("zenity", text, output)) << JoinedLines(output, "  ");
}

// The user's clipboard on GNOME: an image another program holds is read before a concealed scan,
// the scan carries the manager hint as GNOME passes it on, and the image comes back byte for byte
// after the scan; a clipboard another program took after the scan is left alone.
TEST_F(GnomePaste, TheEarlierClipboardComesBackAfterAConcealedScanUnlessAnotherProgramTookIt) {
    if (!ClipboardToolsInstalled()) {
        GTEST_SKIP() << "not installed: xclip (xclip) or wl-paste (wl-clipboard)";
    }
    ASSERT_NO_FATAL_FAILURE(Ask(true, "granted"));
    const std::string image = EarlierImage();
    const std::string imageFile = WriteImageFile(SessionHome(FSession), image);
    ASSERT_FALSE(imageFile.empty());
    TChildProcess holder;
    std::string error;
    ASSERT_TRUE(HoldImage(FSession, holder, imageFile, error)) << error;

    ASSERT_TRUE(FDriver.WriteLine("READ"));
    EXPECT_EQ(FDriver.ReadLineStartingWith("READ ", 10s), "READ 1 image/png=" + ToHex(image));
    ASSERT_NO_FATAL_FAILURE(StartTarget(true));
    const std::string text = "4006381333931";
    const std::string reply = Scan(text, "ENTER concealed");
    ASSERT_EQ(reply.rfind("SCAN 1 ", 0), 0U) << reply;
    EXPECT_EQ(FTarget.ReadLine(10s), text);
    // The holder lost the clipboard to the scan and ended, as a program that quit would.
    EXPECT_TRUE(holder.WaitForEnd(10s).has_value());

    // What a Wayland program of the session is offered: the text and the hint.
    const std::vector<std::string> types = WaylandTypes(FSession);
    RecordProperty("wayland_types", JoinedLines(types, " | "));
    EXPECT_TRUE(Has(types, "x-kde-passwordManagerHint")) << JoinedLines(types, "  ");
    EXPECT_TRUE(Has(types, "text/plain;charset=utf-8")) << JoinedLines(types, "  ");
    EXPECT_EQ(ClipboardHex(FSession, "x-kde-passwordManagerHint"), ToHex("secret"));

    ASSERT_TRUE(FDriver.WriteLine("RESTORE"));
    EXPECT_EQ(FDriver.ReadLineStartingWith("RESTORE ", 10s), "RESTORE restored");
    EXPECT_EQ(ClipboardHex(FSession, "image/png"), ToHex(image));
    EXPECT_FALSE(Has(ClipboardTargets(FSession), "UTF8_STRING"));

    // Another scan, then the user copies something else before the scan is done with.
    ASSERT_NO_FATAL_FAILURE(StartTarget(true));
    ASSERT_EQ(Scan(text, "ENTER").rfind("SCAN 1 ", 0), 0U);
    EXPECT_EQ(FTarget.ReadLine(10s), text);
    TChildProcess other;
    ASSERT_TRUE(HoldImage(FSession, other, imageFile, error)) << error;
    ASSERT_TRUE(FDriver.WriteLine("RESTORE"));
    EXPECT_EQ(FDriver.ReadLineStartingWith("RESTORE ", 10s), "RESTORE changed");
    EXPECT_TRUE(other.Running()) << "the other program still holds the clipboard";
    other.Stop();
}

// xterm runs under XWayland: GNOME names it the active window to X11 programs, which gives the
// route the focused application's id, and its paste key Shift+Insert reads PRIMARY, which the scan
// is put on as well. A native Wayland window has no id on this route.
TEST_F(GnomePaste, XtermUnderXWaylandIsNamedAndTakesTheScanFromPrimaryOnShiftInsert) {
    if (std::system("command -v xterm >/dev/null") != 0) {
        GTEST_SKIP() << "not installed: xterm (xterm)";
    }
    ASSERT_NO_FATAL_FAILURE(Ask(true, "granted"));
    const auto focused = [&] {
        FDriver.WriteLine("FOCUSED");
        return FDriver.ReadLineStartingWith("FOCUSED ", 10s).value_or("(no reply)");
    };
    ASSERT_NO_FATAL_FAILURE(StartTarget(true));
    EXPECT_EQ(focused(), "FOCUSED -");

    const std::string home = SessionHome(FSession);
    ASSERT_FALSE(home.empty());
    const std::string got = home + "/xterm-read.txt";
    // The shell in xterm records the line it reads; the file appears whole (renamed into place).
    TChildProcess xterm;
    std::string error;
    ASSERT_TRUE(FSession.Spawn(xterm,
                               {"xterm", "-e", "sh", "-c",
                                "IFS= read -r line; printf '%s\\n' \"$line\" > '" + got + ".part' && mv '" +
                                    got + ".part' '" + got + "'"},
                               {}, error))
        << error;
    std::string named;
    for (const auto deadline = std::chrono::steady_clock::now() + 15s;
         named != "FOCUSED " + ToHex("XTerm") && std::chrono::steady_clock::now() < deadline;) {
        named = focused();
        if (named != "FOCUSED " + ToHex("XTerm")) {
            std::this_thread::sleep_for(100ms); // mapped and focused by the compositor in its time
        }
    }
    ASSERT_EQ(named, "FOCUSED " + ToHex("XTerm"));

    const std::string text = "(01)09501101530003";
    const std::string reply = Scan(text, "ENTER primary shift+insert");
    ASSERT_EQ(reply.rfind("SCAN 1 ", 0), 0U) << reply;
    std::vector<std::string> output;
    std::string read;
    for (const auto deadline = std::chrono::steady_clock::now() + 10s;
         read != text && std::chrono::steady_clock::now() < deadline;) {
        output.clear();
        if (FSession.Run({"cat", got}, 5s, output) && !output.empty()) {
            read = output.back();
        } else {
            std::this_thread::sleep_for(100ms);
        }
    }
    EXPECT_EQ(read, text) << JoinedLines(output, "  ");
    EXPECT_TRUE(ExitedWith(xterm.WaitForEnd(10s), 0));
}

// The backend the server itself chooses in this session (qv_paste_driver --backend=default): the
// portal route, its permission asked by the window's check (prompt: the dialog may show), and the
// grant kept for the next start in the home folder.
class GnomeServerBackend : public testing::Test {
protected:
    void SetUp() override {
        const std::string missing = TGnomeSession::MissingProgram();
        if (!missing.empty()) {
            GTEST_SKIP() << "not installed: " << missing;
        }
        std::string error;
        ASSERT_TRUE(FSession.Start(error)) << error;
        for (const std::string& entry : FSession.Environment()) {
            if (entry.rfind("HOME=", 0) == 0) {
                FHome = entry.substr(5);
            }
        }
        ASSERT_FALSE(FHome.empty());
        ASSERT_NO_FATAL_FAILURE(StartDriver());
    }

    void TearDown() override {
        StopDriver();
        FTarget.Stop();
        FSession.Stop();
    }

    void StartDriver() {
        std::string error;
        ASSERT_TRUE(FSession.Spawn(FDriver, {QV_PASTE_DRIVER, "--backend=default"}, {}, error,
                                   TChildProcess::TStderr::Inherited))
            << error;
        ASSERT_EQ(FDriver.ReadLine(20s), "READY");
    }

    void StopDriver() {
        if (FDriver.Running()) {
            FDriver.WriteLine("QUIT");
            FDriver.WaitForEnd(5s);
        }
        FDriver.Stop();
    }

    std::string Command(const std::string& line, const std::string& replyPrefix) {
        FDriver.WriteLine(line);
        std::vector<std::string> skipped;
        return FDriver.ReadLineStartingWith(replyPrefix, 20s, &skipped)
            .value_or("(no reply) " + JoinedLines(skipped));
    }

    // Checks (as the window does when shown) until the check says granted, at most `limit`; the
    // replies on the way.
    bool CheckUntilGranted(std::chrono::milliseconds limit, std::vector<std::string>& replies) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            const std::string reply = Command("CHECK", "CHECK ");
            if (reply == "CHECK 1") {
                return true;
            }
            if (replies.empty() || replies.back() != reply) {
                replies.push_back(reply);
            }
            // The grant arrives as a D-Bus signal the driver serves between commands.
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }

    void StartTarget(bool focused) {
        FTarget.Stop();
        std::string error;
        ASSERT_TRUE(FSession.Spawn(FTarget, {"zenity", "--entry", "--title=Quorvane target"},
                                   {"GDK_BACKEND=wayland"}, error))
            << error;
        std::vector<std::string> output;
        ASSERT_TRUE(FSession.WaitForField("zenity", focused, output)) << JoinedLines(output, "  ");
    }

    TGnomeSession FSession;
    TChildProcess FDriver;
    TChildProcess FTarget;
    std::string FHome;
};

TEST_F(GnomeServerBackend, ThePortalRouteAsksWhenCheckedAsksAgainAfterARefusalAndKeepsAGrant) {
    EXPECT_EQ(Command("ROUTE", "ROUTE "), "ROUTE " + ToHex(LocalizedTextIn(ltRouteWaylandPortal, alEnglish)));

    // Nobody asked yet: the scan fails with what to do.
    ASSERT_NO_FATAL_FAILURE(StartTarget(false));
    const std::string before = Command("SCAN " + ToHex("0123456789") + " ENTER", "SCAN ");
    EXPECT_EQ(before.rfind("SCAN 0 paste " + ToHex(LocalizedTextIn(ltPortalNotAsked, alEnglish)), 0), 0U)
        << before;

    // The window's check asks; the user refuses: the scan fails with what to do.
    const std::string asking = "CHECK 0 " + ToHex(LocalizedTextIn(ltPortalAsking, alEnglish));
    EXPECT_EQ(Command("CHECK", "CHECK "), asking);
    std::vector<std::string> output;
    ASSERT_TRUE(FSession.AnswerPortalDialog(false, output)) << JoinedLines(output, "  ");
    const std::string refusedReason = ToHex(LocalizedTextIn(ltPortalRefused, alEnglish));
    std::string refused;
    for (const auto deadline = std::chrono::steady_clock::now() + 20s;
         std::chrono::steady_clock::now() < deadline &&
         refused.rfind("SCAN 0 paste " + refusedReason, 0) != 0;) {
        refused = Command("SCAN " + ToHex("0123456789") + " ENTER", "SCAN ");
        if (refused.rfind("SCAN 0 paste " + ToHex(LocalizedTextIn(ltPortalAsking, alEnglish)), 0) == 0) {
            std::this_thread::sleep_for(100ms); // the refusal is still on its way
        }
    }
    EXPECT_EQ(refused.rfind("SCAN 0 paste " + refusedReason, 0), 0U) << refused;

    // Shown again, the window asks again; this time the user allows.
    EXPECT_EQ(Command("CHECK", "CHECK "), asking);
    ASSERT_TRUE(FSession.AnswerPortalDialog(true, output)) << JoinedLines(output, "  ");
    std::vector<std::string> replies;
    ASSERT_TRUE(CheckUntilGranted(20s, replies)) << JoinedLines(replies, "  ");

    const std::string text = "(01)09501101530003(17)140704(10)AB-123";
    const std::string reply = Command("SCAN " + ToHex(text) + " ENTER", "SCAN ");
    ASSERT_EQ(reply.rfind("SCAN 1 ", 0), 0U) << reply;
    EXPECT_EQ(FTarget.ReadLine(10s), text);
    EXPECT_TRUE(ExitedWith(FTarget.WaitForEnd(10s), 0));

    // Portal version 1 (this machine's GNOME 43) keeps no grant and hands out no token: nothing is
    // kept, and the next start asks again. Later versions hand one out: kept where only the user
    // can read it, and the next start is granted without a dialog.
    const std::string tokenFile = FHome + "/.quorvane_server_portal.ini";
    struct stat st {};
    const bool kept = ::stat(tokenFile.c_str(), &st) == 0;
    RecordProperty("grant_kept", kept ? "yes" : "no");
    if (kept) {
        EXPECT_EQ(st.st_mode & 0777, 0600U);
    }
    StopDriver();
    ASSERT_NO_FATAL_FAILURE(StartDriver());
    if (!kept) {
        EXPECT_EQ(Command("CHECK", "CHECK "), "CHECK 0 " + ToHex(LocalizedTextIn(ltPortalAsking, alEnglish)));
        ASSERT_TRUE(FSession.AnswerPortalDialog(true, output)) << JoinedLines(output, "  ");
    }
    replies.clear();
    ASSERT_TRUE(CheckUntilGranted(20s, replies)) << JoinedLines(replies, "  ");
    ASSERT_NO_FATAL_FAILURE(StartTarget(true));
    const std::string again = Command("SCAN " + ToHex(text) + " ENTER", "SCAN ");
    ASSERT_EQ(again.rfind("SCAN 1 ", 0), 0U) << again;
    EXPECT_EQ(FTarget.ReadLine(10s), text);
}

// The server's own backend on GNOME (qv_clipboard_driver --backend=default: the portal route as the
// program builds it) with the settings' calls: the marked offer, the paste by the resolved keys, the
// focused application's id, and the clipboard read and put back.
TEST_F(GnomeServerBackend, TheServersBackendMarksTheScanNamesTheTargetAndPutsTheClipboardBack) {
    if (!ClipboardToolsInstalled()) {
        GTEST_SKIP() << "not installed: xclip (xclip) or wl-paste (wl-clipboard)";
    }
    StopDriver();
    std::string error;
    ASSERT_TRUE(FSession.Spawn(FDriver, {QV_CLIPBOARD_DRIVER, "--backend=default"}, {}, error,
                               TChildProcess::TStderr::Inherited))
        << error;
    ASSERT_EQ(FDriver.ReadLine(20s), "READY");
    EXPECT_EQ(Command("CHECK", "CHECK "), "CHECK 0 " + ToHex(LocalizedTextIn(ltPortalAsking, alEnglish)));
    std::vector<std::string> output;
    ASSERT_TRUE(FSession.AnswerPortalDialog(true, output)) << JoinedLines(output, "  ");
    std::vector<std::string> replies;
    ASSERT_TRUE(CheckUntilGranted(20s, replies)) << JoinedLines(replies, "  ");

    const std::string image = EarlierImage();
    const std::string imageFile = WriteImageFile(FHome, image);
    ASSERT_FALSE(imageFile.empty());
    TChildProcess holder;
    ASSERT_TRUE(HoldImage(FSession, holder, imageFile, error)) << error;
    EXPECT_EQ(Command("READ", "READ "), "READ 1 " + ToHex("image/png") + "=" + ToHex(image));

    ASSERT_NO_FATAL_FAILURE(StartTarget(true));
    // A native Wayland window: no id on this route, and `auto` pastes with Ctrl+V.
    const std::string text = "(01)09501101530003(17)140704";
    const std::vector<std::string> pasted =
        SplitWords(Command("PASTE " + ToHex(text) + " auto ENTER 0 1", "PASTE "));
    ASSERT_EQ(pasted.size(), 6U) << JoinedLines(pasted, " ");
    EXPECT_EQ(pasted[1], "1") << JoinedLines(pasted, " ");
    EXPECT_EQ(pasted[2], "1") << "fetched";
    EXPECT_EQ(pasted[4], ToHex("")) << "no application id";
    EXPECT_EQ(pasted[5], ToHex("Ctrl+V"));
    EXPECT_EQ(FTarget.ReadLine(10s), text);
    const std::vector<std::string> types = WaylandTypes(FSession);
    EXPECT_TRUE(Has(types, "x-kde-passwordManagerHint")) << JoinedLines(types, "  ");

    EXPECT_EQ(Command("RESTORE", "RESTORE "), "RESTORE restored " + ToHex(""));
    EXPECT_EQ(ClipboardHex(FSession, "image/png"), ToHex(image));
}

} // namespace
} // namespace qv::test
