// The portal's Clipboard interface against the test's own portal (FakePortal.cpp): asking for the
// clipboard before Start, the whole paste of a scan with the target's fetch through the portal, the
// manager hint, the clipboard put back after a scan, the choice between the portal's clipboard and
// XWayland's, and the keysyms of paste shortcuts and typing.
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "PortalTestFixture.h"
#include "uPortalClipboard.h"
#include "wayland/uWaylandPlatformInput.h"

namespace qv {
namespace {

using test::ToHex;

const std::string kCjk = "\xE6\xB8\xAC\xE8\xA9\xA6 4006381333931";
const std::string kTextTypes = "text/plain;charset=utf-8,text/plain,UTF8_STRING";

class PortalClipboard : public PortalKeySender {
protected:
    // A sender granted by a portal started with `options`.
    std::unique_ptr<TPortalKeySender> Granted(const std::vector<std::string>& options) {
        StartPortal(options);
        if (HasFatalFailure()) {
            return nullptr;
        }
        auto sender = std::make_unique<TPortalKeySender>(Bus(), FStore, FOptions);
        sender->RequestPermission();
        EXPECT_TRUE(WaitFor([&] { return Settled(*sender); }));
        EXPECT_EQ(sender->State(), TPortalState::psGranted);
        return sender;
    }

    // The portal's lines up to a marker of ours: what it did for everything we asked until now.
    std::vector<std::string> LinesUntilMark() {
        std::vector<std::string> seen;
        EXPECT_TRUE(FPortal.WriteLine("MARK"));
        EXPECT_EQ(Expect("MARK", &seen), "MARK");
        return seen;
    }
};

struct TRequestCase {
    const char* name;
    std::vector<std::string> portalOptions;
    std::vector<std::string> beforeStart; // the portal's lines between SelectDevices and Start
    bool enabled;
};
void PrintTo(const TRequestCase& c, std::ostream* os) {
    *os << c.name;
}

class ClipboardRequest : public PortalClipboard, public testing::WithParamInterface<TRequestCase> {};

TEST_P(ClipboardRequest, TheClipboardIsAskedForBeforeStartWhereThePortalHasItAndUsedOnlyWhenGiven) {
    const TRequestCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(StartPortal(c.portalOptions));
    TPortalKeySender sender(Bus(), FStore, FOptions);
    sender.RequestPermission();
    ASSERT_EQ(Expect("SELECT").rfind("SELECT", 0), 0U);
    std::vector<std::string> between;
    ASSERT_EQ(Expect("START", &between), "START token-used=0");
    EXPECT_EQ(between, c.beforeStart);
    ASSERT_TRUE(WaitFor([&] { return Settled(sender); }));
    ASSERT_EQ(sender.State(), TPortalState::psGranted);
    EXPECT_EQ(sender.ClipboardEnabled(), c.enabled);
    TPortalClipboard clipboard(sender);
    EXPECT_EQ(clipboard.Available(), c.enabled);
}

INSTANTIATE_TEST_SUITE_P(
    Portals, ClipboardRequest,
    testing::Values(TRequestCase{"without_the_interface", {"--version=2"}, {}, false},
                    TRequestCase{"given", {"--version=2", "--clipboard=1"}, {"REQUEST-CLIPBOARD"}, true},
                    TRequestCase{"withheld",
                                 {"--version=1", "--clipboard=1", "--clipboard-grant=0"},
                                 {"REQUEST-CLIPBOARD"},
                                 false}),
    [](const auto& test) { return std::string(test.param.name); });

struct TPasteCase {
    const char* name;
    std::string fetchOnPaste; // what the focused program fetches on the paste key; empty: nothing
    bool delivered;
};
void PrintTo(const TPasteCase& c, std::ostream* os) {
    *os << c.name;
}

class PortalPaste : public PortalClipboard, public testing::WithParamInterface<TPasteCase> {};

// The scan from offer to Return: the compositor's read of the new owner does not count; only the
// target's fetch after the paste keys lets Return go out.
TEST_P(PortalPaste, ReturnFollowsOnlyTheTargetsFetchOfTheTextAfterThePasteKeys) {
    const TPasteCase& c = GetParam();
    std::vector<std::string> options{"--version=2", "--clipboard=1"};
    if (!c.fetchOnPaste.empty()) {
        options.push_back("--fetch-on-paste=" + c.fetchOnPaste);
    }
    auto keys = Granted(options);
    ASSERT_TRUE(keys && !HasFailure());
    TPortalKeySender& sender = *keys;
    auto owner = std::make_unique<TPortalRouteClipboard>(sender);
    TPortalRouteClipboard& clipboard = *owner;
    TWaylandPlatformInput::TOptions inputOptions;
    inputOptions.FetchLimit = 500ms;
    TWaylandPlatformInput input(TPasteRoute::prWaylandPortal, std::move(owner), std::move(keys),
                                inputOptions);
    LinesUntilMark(); // the grant's lines

    std::string error;
    ASSERT_TRUE(input.SetClipboardText(kCjk, error)) << error;
    EXPECT_TRUE(clipboard.OfferedThroughPortal());
    EXPECT_EQ(LinesUntilMark(), (std::vector<std::string>{"SELECTION " + kTextTypes}));
    // The compositor reads every new owner at once: served, and no paste.
    ASSERT_TRUE(FPortal.WriteLine("TRANSFER text/plain;charset=utf-8"));
    EXPECT_EQ(Expect("WRITTEN"), "WRITTEN 1 text/plain;charset=utf-8 1 " + ToHex(kCjk));

    const bool ok = input.PasteAndSubmit("ENTER", error);
    EXPECT_EQ(ok, c.delivered) << error;
    const TPasteOutcome outcome = input.LastPasteOutcome();
    EXPECT_TRUE(outcome.PasteSent);
    EXPECT_EQ(outcome.FetchConfirmed, c.delivered);
    std::vector<std::string> expected{"KEY ffe3 1", "KEY 76 1", "KEY 76 0", "KEY ffe3 0"};
    if (c.fetchOnPaste == "text/plain;charset=utf-8") {
        expected.push_back("WRITTEN 2 text/plain;charset=utf-8 1 " + ToHex(kCjk));
    } else if (!c.fetchOnPaste.empty()) {
        expected.push_back("WRITTEN 2 " + c.fetchOnPaste + " 0 -");
    }
    if (c.delivered) {
        expected.insert(expected.end(), {"KEY ff0d 1", "KEY ff0d 0"});
    } else {
        EXPECT_EQ(error, PasteOutcomeError(outcome));
        EXPECT_FALSE(error.empty());
    }
    EXPECT_EQ(LinesUntilMark(), expected);
}

INSTANTIATE_TEST_SUITE_P(Targets, PortalPaste,
                         testing::Values(TPasteCase{"fetches_the_text", "text/plain;charset=utf-8", true},
                                         TPasteCase{"never_fetches", "", false},
                                         TPasteCase{"asks_for_a_type_we_do_not_hold", "image/png", false}),
                         [](const auto& test) { return std::string(test.param.name); });

TEST_F(PortalClipboard, AConcealedTextCarriesTheManagerHintWhoseReadIsNoFetch) {
    auto keys = Granted({"--version=2", "--clipboard=1"});
    ASSERT_TRUE(keys && !HasFailure());
    TPortalClipboard clipboard(*keys);
    LinesUntilMark();
    std::string error;
    ASSERT_TRUE(clipboard.OfferMarked(kCjk, TClipboardMarks{false, /*Concealed*/ true}, error)) << error;
    EXPECT_EQ(LinesUntilMark(),
              (std::vector<std::string>{"SELECTION " + kTextTypes + ",x-kde-passwordManagerHint"}));
    clipboard.ArmFetchWatch();
    ASSERT_TRUE(FPortal.WriteLine("TRANSFER x-kde-passwordManagerHint"));
    EXPECT_FALSE(clipboard.WaitForFetch(300ms));
    EXPECT_EQ(Expect("WRITTEN"), "WRITTEN 1 x-kde-passwordManagerHint 1 " + ToHex("secret"));
    EXPECT_EQ(clipboard.FetchesSinceOffer(), 0);
}

std::string ImageBytes() {
    std::string bytes("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
    for (int i = 0; i < 3000; ++i) {
        bytes += static_cast<char>((i * 37) & 0xFF);
    }
    return bytes;
}

struct TRestoreCase {
    const char* name;
    bool takenAfterScan; // another program copied something after the scan
    TClipboardRestore result;
};
void PrintTo(const TRestoreCase& c, std::ostream* os) {
    *os << c.name;
}

class PortalRestore : public PortalClipboard, public testing::WithParamInterface<TRestoreCase> {};

TEST_P(PortalRestore, TheEarlierClipboardIsReadThroughThePortalAndPutBackUnlessItChanged) {
    const TRestoreCase& c = GetParam();
    auto keys = Granted({"--version=2", "--clipboard=1"});
    ASSERT_TRUE(keys && !HasFailure());
    TPortalClipboard clipboard(*keys);
    const std::string image = ImageBytes();
    ASSERT_TRUE(FPortal.WriteLine("OWNER text/plain;charset=utf-8=" + ToHex("the user's text") +
                                  ",image/png=" + ToHex(image)));
    ASSERT_EQ(Expect("OWNED"), "OWNED");
    TClipboardContents before;
    std::string error;
    // Read once the portal's announcement has reached us.
    ASSERT_TRUE(WaitFor([&] { return clipboard.ReadClipboard(before, error); })) << error;
    ASSERT_EQ(before.Formats.size(), 2U);
    EXPECT_EQ(before.Formats[0].MimeType, "text/plain;charset=utf-8");
    EXPECT_EQ(before.Formats[0].Data, "the user's text");
    EXPECT_EQ(before.Formats[1].MimeType, "image/png");
    EXPECT_TRUE(before.Formats[1].Data == image);

    ASSERT_TRUE(clipboard.Offer("scan", error)) << error;
    if (c.takenAfterScan) {
        ASSERT_TRUE(FPortal.WriteLine("OWNER text/plain=" + ToHex("copied later")));
        ASSERT_EQ(Expect("OWNED"), "OWNED");
        ASSERT_TRUE(WaitFor([&] { return !clipboard.Owning(); }));
    }
    LinesUntilMark();
    EXPECT_EQ(clipboard.RestoreClipboard(before, error), c.result) << error;
    if (c.result != TClipboardRestore::crRestored) {
        EXPECT_EQ(LinesUntilMark(), std::vector<std::string>{})
            << "nothing announced over the other program's";
        return;
    }
    EXPECT_EQ(LinesUntilMark(), (std::vector<std::string>{"SELECTION text/plain;charset=utf-8,image/png"}));
    ASSERT_TRUE(FPortal.WriteLine("TRANSFER image/png"));
    EXPECT_EQ(Expect("WRITTEN"), "WRITTEN 1 image/png 1 " + ToHex(image));
    // The scan's types are no longer served.
    ASSERT_TRUE(FPortal.WriteLine("TRANSFER UTF8_STRING"));
    EXPECT_EQ(Expect("WRITTEN"), "WRITTEN 2 UTF8_STRING 0 -");
}

INSTANTIATE_TEST_SUITE_P(Changes, PortalRestore,
                         testing::Values(TRestoreCase{"unchanged", false, TClipboardRestore::crRestored},
                                         TRestoreCase{"taken_after_the_scan", true,
                                                      TClipboardRestore::crChanged}),
                         [](const auto& test) { return std::string(test.param.name); });

struct TChoiceCase {
    const char* name;
    std::vector<std::string> portalOptions;
    TClipboardMarks marks;
    bool throughPortal;
};
void PrintTo(const TChoiceCase& c, std::ostream* os) {
    *os << c.name;
}

class ClipboardChoice : public PortalClipboard, public testing::WithParamInterface<TChoiceCase> {
protected:
    void SetUp() override {
        PortalClipboard::SetUp();
        if (test::TXvfb::Find().empty()) {
            GTEST_SKIP() << "Xvfb is not installed";
        }
        std::string error;
        ASSERT_TRUE(FXvfb.Start({}, error)) << error;
        ::setenv("DISPLAY", FXvfb.Display().c_str(), 1);
    }
    void TearDown() override {
        FXvfb.Stop();
        PortalClipboard::TearDown();
    }
    test::TXvfb FXvfb;
};

// XWayland serves where the portal gave no clipboard, and for PRIMARY, which the portal lacks.
TEST_P(ClipboardChoice, ThePortalServesWhereItGaveTheClipboardAndXWaylandOtherwise) {
    const TChoiceCase& c = GetParam();
    auto keys = Granted(c.portalOptions);
    ASSERT_TRUE(keys && !HasFailure());
    TPortalRouteClipboard clipboard(*keys);
    LinesUntilMark();
    std::string error;
    ASSERT_TRUE(clipboard.OfferMarked(kCjk, c.marks, error)) << error;
    EXPECT_EQ(clipboard.OfferedThroughPortal(), c.throughPortal);
    const std::vector<std::string> lines = LinesUntilMark();
    EXPECT_EQ(lines.empty(), !c.throughPortal) << test::JoinedLines(lines, " | ");
}

INSTANTIATE_TEST_SUITE_P(
    Portals, ClipboardChoice,
    testing::Values(
        TChoiceCase{"clipboard_given", {"--version=2", "--clipboard=1"}, {}, true},
        TChoiceCase{"no_clipboard_interface", {"--version=2"}, {}, false},
        TChoiceCase{"clipboard_withheld", {"--version=2", "--clipboard=1", "--clipboard-grant=0"}, {}, false},
        TChoiceCase{"primary_for_xterm", {"--version=2", "--clipboard=1"}, {true, false}, false}),
    [](const auto& test) { return std::string(test.param.name); });

// Paste shortcuts and typed characters go out as the keysyms named: the portal takes Unicode
// keysyms (0x1000000 + code point) as they are, whatever the layout.
TEST_F(PortalClipboard, EveryKeysymOfShortcutsAndTypingReachesThePortalAsItIs) {
    auto keys = Granted({"--version=1"});
    ASSERT_TRUE(keys && !HasFailure());
    LinesUntilMark();
    const std::vector<std::pair<std::uint32_t, std::string>> keysyms{
        {0xffe3, "ffe3"},       // Control_L
        {0xffe1, "ffe1"},       // Shift_L
        {0x76, "76"},           // v
        {0xff63, "ff63"},       // Insert
        {0xff09, "ff09"},       // Tab
        {0xff0d, "ff0d"},       // Return
        {0x1006e2c, "1006e2c"}, // U+6E2C, a CJK character
        {0x101f600, "101f600"}, // an emoji, beyond the BMP
    };
    std::vector<std::string> expected;
    for (const auto& [keysym, hex] : keysyms) {
        EXPECT_TRUE(keys->SendKeysym(keysym, true)) << hex;
        EXPECT_TRUE(keys->SendKeysym(keysym, false)) << hex;
        expected.push_back("KEY " + hex + " 1");
        expected.push_back("KEY " + hex + " 0");
    }
    EXPECT_EQ(LinesUntilMark(), expected);
}

// Typing on the portal route: each character as its keysym (Unicode ones as they are), Tab and a
// line break as their keys, then the submit key; the clipboard is not touched.
TEST_F(PortalClipboard, TypedTextReachesThePortalKeyByKeyWithItsSubmitKey) {
    auto keys = Granted({"--version=2", "--clipboard=1"});
    ASSERT_TRUE(keys && !HasFailure());
    TPortalKeySender& sender = *keys;
    TWaylandPlatformInput input(TPasteRoute::prWaylandPortal, std::make_unique<TPortalRouteClipboard>(sender),
                                std::move(keys), TWaylandPlatformInput::TOptions{});
    LinesUntilMark();
    std::string error;
    ASSERT_TRUE(input.TypeAndSubmit("\xE6\xB8\xAC"
                                    "a\tB\n\xF0\x9F\x98\x80",
                                    "TAB", error))
        << error;
    EXPECT_TRUE(input.LastPasteOutcome().Typed);
    std::vector<std::string> expected;
    for (const char* hex : {"1006e2c", "61", "ff09", "42", "ff0d", "101f600", "ff09"}) {
        expected.push_back(std::string("KEY ") + hex + " 1");
        expected.push_back(std::string("KEY ") + hex + " 0");
    }
    EXPECT_EQ(LinesUntilMark(), expected);
}

} // namespace
} // namespace qv
