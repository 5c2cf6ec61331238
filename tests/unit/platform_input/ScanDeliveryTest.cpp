// One scan delivered by the settings against the recording backend: which calls go out, in which
// order and with which marks, and what the report says for the log and the history.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "uLocalization.h"
#include "uRecordingPlatformInput.h"
#include "uScanDelivery.h"

namespace qv {
namespace {

using TCallKind = TRecordingPlatformInput::TCallKind;

std::string ShortcutName(TPasteShortcut shortcut) {
    TPasteMethod method;
    method.Shortcut = shortcut;
    return PasteMethodWord(method, false);
}

// One call as a line: what it was, with what, and whether it worked.
std::string Describe(const TRecordingPlatformInput::TCall& call) {
    const std::string result = call.Succeeded ? "" : " (failed)";
    switch (call.Kind) {
    case TCallKind::ckFocusedApplicationId:
        return "focus";
    case TCallKind::ckReadClipboard:
        return "read" + result;
    case TCallKind::ckSetClipboardText:
        return "set " + call.Text + " unmarked" + result;
    case TCallKind::ckSetClipboardTextMarked:
        return "set " + call.Text + (call.Marks.AlsoPrimary ? " primary" : "") +
               (call.Marks.Concealed ? " concealed" : "") + result;
    case TCallKind::ckPasteAndSubmit:
        return "paste Ctrl+V " + call.SubmitAction + result;
    case TCallKind::ckPasteWithShortcut:
        return "paste " + ShortcutName(call.Shortcut) + " " + call.SubmitAction + result;
    case TCallKind::ckTypeAndSubmit:
        return "type " + call.Text + " " + call.SubmitAction + result;
    case TCallKind::ckRestoreClipboard:
        switch (call.Restore) {
        case TClipboardRestore::crRestored:
            return "restore";
        case TClipboardRestore::crChanged:
            return "restore: changed";
        case TClipboardRestore::crFailed:
            break;
        }
        return "restore (failed)";
    }
    return "?";
}

// What the user had on the clipboard before the scan: an image and its text.
TClipboardContents UsersClipboard() {
    TClipboardContents contents;
    contents.Formats = {{"image/png", std::string("\x89PNG\r\n\x1A\n\0\0", 10)},
                        {"text/plain", "the user's"}};
    return contents;
}

TDeliverySettings Settings(TPasteKeys keys, bool restore = false, bool hide = true,
                           std::vector<TApplicationPasteKeys> rules = {}) {
    return {keys, std::move(rules), restore, hide};
}

struct TExpected {
    bool Delivered = true;
    bool NotTaken = false;
    bool ClipboardFailed = false;
    bool ReadFailed = false;
    std::optional<TClipboardRestore> Restore{};
    TPasteMethod Method{};
};

struct TDeliveryCase {
    const char* Name;
    TDeliverySettings Settings;
    const char* Focused;
    std::function<void(TRecordingPlatformInput&)> Backend; // the backend's answers
    std::vector<std::string> Calls;
    TExpected Expected;
    std::string ClipboardAfter; // the clipboard's text once the scan is through
    friend void PrintTo(const TDeliveryCase& c, std::ostream* os) { *os << c.Name; }
};

class ScanDeliveryTest : public testing::TestWithParam<TDeliveryCase> {
protected:
    void SetUp() override { SetCurrentLanguage(alEnglish); }
};

TEST_P(ScanDeliveryTest, CallsTheBackendInOrderAndReportsWhatHappened) {
    const TDeliveryCase& c = GetParam();
    TRecordingPlatformInput input;
    input.SetForeignClipboard(UsersClipboard());
    input.SetFocusedApplicationId(c.Focused);
    if (c.Backend) {
        c.Backend(input);
    }
    const TScanDeliveryReport report = DeliverScanText(input, "4711", "ENTER", c.Settings, false);

    std::vector<std::string> calls;
    for (const auto& call : input.Calls()) {
        calls.push_back(Describe(call));
    }
    EXPECT_EQ(calls, c.Calls);
    EXPECT_EQ(report.ApplicationId, c.Focused);
    EXPECT_EQ(report.Method, c.Expected.Method);
    EXPECT_EQ(report.Delivered, c.Expected.Delivered);
    EXPECT_EQ(report.Error.empty(), c.Expected.Delivered) << report.Error;
    EXPECT_EQ(report.NotTaken, c.Expected.NotTaken);
    EXPECT_EQ(report.ClipboardFailed, c.Expected.ClipboardFailed);
    EXPECT_EQ(report.ReadFailed, c.Expected.ReadFailed);
    EXPECT_EQ(report.ReadError.empty(), !c.Expected.ReadFailed) << report.ReadError;
    EXPECT_EQ(report.Restore, c.Expected.Restore);
    EXPECT_EQ(report.RestoreError.empty(), report.Restore != TClipboardRestore::crFailed)
        << report.RestoreError;
    EXPECT_EQ(report.Outcome.Typed, c.Expected.Delivered && c.Expected.Method.Type);
    EXPECT_EQ(input.ClipboardText(), c.ClipboardAfter);
}

constexpr TPasteMethod kCtrlV{};
constexpr TPasteMethod kCtrlShiftV{false, TPasteShortcut::psCtrlShiftV, false};
constexpr TPasteMethod kXterm{false, TPasteShortcut::psShiftInsert, true};
constexpr TPasteMethod kTyped{true, TPasteShortcut::psCtrlV, false};

const std::vector<std::string> kPlainPaste{"focus", "set 4711 concealed", "paste Ctrl+V ENTER"};
const std::vector<std::string> kRestoredPaste{"focus", "read", "set 4711 concealed", "paste Ctrl+V ENTER",
                                              "restore"};

INSTANTIATE_TEST_SUITE_P(
    Cases, ScanDeliveryTest,
    testing::Values(
        // The defaults: auto, hidden from clipboard managers, the scan left on the clipboard.
        TDeliveryCase{"DefaultsUnknownApplication", {}, "", nullptr, kPlainPaste, {}, "4711"},
        TDeliveryCase{"DefaultsEditor", {}, "org.gnome.TextEditor", nullptr, kPlainPaste, {}, "4711"},
        TDeliveryCase{"DefaultsTerminal",
                      {},
                      "gnome-terminal-server",
                      nullptr,
                      {"focus", "set 4711 concealed", "paste Ctrl+Shift+V ENTER"},
                      {.Method = kCtrlShiftV},
                      "4711"},
        TDeliveryCase{"DefaultsXtermAlsoOnPrimary",
                      {},
                      "xterm",
                      nullptr,
                      {"focus", "set 4711 primary concealed", "paste Shift+Insert ENTER"},
                      {.Method = kXterm},
                      "4711"},
        TDeliveryCase{"NotHidden",
                      Settings(TPasteKeys::pkAuto, false, false),
                      "",
                      nullptr,
                      {"focus", "set 4711", "paste Ctrl+V ENTER"},
                      {},
                      "4711"},
        // Typing leaves the clipboard alone, also when it is to be put back.
        TDeliveryCase{"Typed",
                      Settings(TPasteKeys::pkType, true),
                      "org.remmina.Remmina",
                      nullptr,
                      {"focus", "type 4711 ENTER"},
                      {.Method = kTyped},
                      "the user's"},
        TDeliveryCase{"TypingFails",
                      Settings(TPasteKeys::pkType),
                      "",
                      [](TRecordingPlatformInput& input) { input.FailTyping("no keymap"); },
                      {"focus", "type 4711 ENTER (failed)"},
                      {.Delivered = false, .Method = kTyped},
                      "the user's"},
        TDeliveryCase{"TypingWithoutPermission",
                      Settings(TPasteKeys::pkType),
                      "",
                      [](TRecordingPlatformInput& input) { input.SetPermission(false); },
                      {"focus", "type 4711 ENTER (failed)"},
                      {.Delivered = false, .Method = kTyped},
                      "the user's"},
        // A rule of the focused application wins over the global setting, and only there.
        TDeliveryCase{
            "RuleOfTheFocusedApplication",
            Settings(TPasteKeys::pkCtrlV, false, true, {{"VirtualBox Machine", TPasteKeys::pkType}}),
            "virtualbox machine",
            nullptr,
            {"focus", "type 4711 ENTER"},
            {.Method = kTyped},
            "the user's"},
        TDeliveryCase{
            "RuleOfAnotherApplication",
            Settings(TPasteKeys::pkCtrlV, false, true, {{"VirtualBox Machine", TPasteKeys::pkType}}),
            "xterm",
            nullptr,
            kPlainPaste,
            {},
            "4711"},
        TDeliveryCase{"RuleAutoInATerminal",
                      Settings(TPasteKeys::pkType, false, true, {{"kitty", TPasteKeys::pkAuto}}),
                      "kitty",
                      nullptr,
                      {"focus", "set 4711 concealed", "paste Ctrl+Shift+V ENTER"},
                      {.Method = kCtrlShiftV},
                      "4711"},
        // The user's clipboard put back once the paste was taken and Return went out.
        TDeliveryCase{"Restored",
                      Settings(TPasteKeys::pkAuto, true),
                      "",
                      nullptr,
                      kRestoredPaste,
                      {.Restore = TClipboardRestore::crRestored},
                      "the user's"},
        TDeliveryCase{"ChangedMeanwhile",
                      Settings(TPasteKeys::pkAuto, true),
                      "",
                      [](TRecordingPlatformInput& input) {
                          input.SetAfterPasteHook([&input] {
                              TClipboardContents other;
                              other.Formats = {{"text/plain", "copied meanwhile"}};
                              input.SetForeignClipboard(other);
                          });
                      },
                      {"focus", "read", "set 4711 concealed", "paste Ctrl+V ENTER", "restore: changed"},
                      {.Restore = TClipboardRestore::crChanged},
                      "copied meanwhile"},
        TDeliveryCase{"RestoreFails",
                      Settings(TPasteKeys::pkAuto, true),
                      "",
                      [](TRecordingPlatformInput& input) { input.FailRestoreClipboard("owner gone"); },
                      {"focus", "read", "set 4711 concealed", "paste Ctrl+V ENTER", "restore (failed)"},
                      {.Restore = TClipboardRestore::crFailed},
                      "4711"},
        TDeliveryCase{"ReadFailsTheScanStillGoesOut",
                      Settings(TPasteKeys::pkAuto, true),
                      "",
                      [](TRecordingPlatformInput& input) { input.FailReadClipboard("cannot read"); },
                      {"focus", "read (failed)", "set 4711 concealed", "paste Ctrl+V ENTER"},
                      {.ReadFailed = true},
                      "4711"},
        // A paste that was not taken or failed leaves the scan on the clipboard: no restore.
        TDeliveryCase{"NotTakenKeepsTheScan",
                      Settings(TPasteKeys::pkAuto, true),
                      "",
                      [](TRecordingPlatformInput& input) { input.SetFetchNotConfirmed(true); },
                      {"focus", "read", "set 4711 concealed", "paste Ctrl+V ENTER (failed)"},
                      {.Delivered = false, .NotTaken = true},
                      "4711"},
        TDeliveryCase{"KeysFailKeepTheScan",
                      Settings(TPasteKeys::pkAuto, true),
                      "",
                      [](TRecordingPlatformInput& input) { input.FailKeyEvents("XTest refused"); },
                      {"focus", "read", "set 4711 concealed", "paste Ctrl+V ENTER (failed)"},
                      {.Delivered = false},
                      "4711"},
        TDeliveryCase{"ClipboardRefusedNoKeys",
                      Settings(TPasteKeys::pkAuto, true),
                      "",
                      [](TRecordingPlatformInput& input) { input.FailClipboard("refused"); },
                      {"focus", "read", "set 4711 concealed (failed)"},
                      {.Delivered = false, .ClipboardFailed = true},
                      "the user's"},
        // A backend that has Ctrl+V only refuses a terminal's keys, and says which.
        TDeliveryCase{"ShortcutUnavailable",
                      Settings(TPasteKeys::pkAuto, true),
                      "konsole",
                      [](TRecordingPlatformInput& input) { input.SetShortcutsUnavailable(true); },
                      {"focus", "read", "set 4711 concealed", "paste Ctrl+Shift+V ENTER (failed)"},
                      {.Delivered = false, .Method = kCtrlShiftV},
                      "4711"}),
    [](const testing::TestParamInfo<TDeliveryCase>& test) { return std::string(test.param.Name); });

// What is put back is every format the clipboard held, and the paste saw the scan, not them.
TEST(ScanDeliveryRestoreTest, EveryFormatComesBackAfterThePasteSawTheScan) {
    TRecordingPlatformInput input;
    input.SetForeignClipboard(UsersClipboard());
    const TScanDeliveryReport report =
        DeliverScanText(input, "lot 4", "TAB", Settings(TPasteKeys::pkAuto, true), false);
    ASSERT_TRUE(report.Delivered) << report.Error;
    ASSERT_EQ(input.Pastes().size(), 1U);
    EXPECT_EQ(input.Pastes()[0].Text, "lot 4");
    EXPECT_EQ(input.Pastes()[0].SubmitKey, TSubmitKey::skTab);
    const std::vector<TClipboardFormat> formats = input.ClipboardFormats();
    const std::vector<TClipboardFormat> expected = UsersClipboard().Formats;
    ASSERT_EQ(formats.size(), expected.size());
    for (std::size_t i = 0; i < formats.size(); ++i) {
        EXPECT_EQ(formats[i].MimeType, expected[i].MimeType);
        EXPECT_EQ(formats[i].Data, expected[i].Data);
    }
}

// The error of keys that a backend cannot send names them, in the user's language.
TEST(ScanDeliveryRestoreTest, UnavailableKeysAreNamedInTheError) {
    SetCurrentLanguage(alEnglish);
    TRecordingPlatformInput input;
    input.SetShortcutsUnavailable(true);
    input.SetFocusedApplicationId("xterm");
    const TScanDeliveryReport report = DeliverScanText(input, "x", "NONE", {}, false);
    EXPECT_FALSE(report.Delivered);
    EXPECT_EQ(report.Error, FormatText(LocalizedText(ltErrorPasteKeysUnavailable), {"Shift+Insert"}));
    EXPECT_TRUE(input.Pastes().empty());
}

} // namespace
} // namespace qv
