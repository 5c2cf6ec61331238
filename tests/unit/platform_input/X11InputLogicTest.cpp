#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "uX11InputLogic.h"

namespace qv {
namespace {

TX11Keymap Keys(std::initializer_list<unsigned> down) {
    TX11Keymap keymap{};
    for (const unsigned keycode : down) {
        SetX11KeyDown(keymap, keycode, true);
    }
    return keymap;
}

TEST(X11KeymapTest, BitsFollowXQueryKeymapLayout) {
    TX11Keymap keymap{};
    SetX11KeyDown(keymap, 50, true); // byte 6, bit 2
    EXPECT_EQ(keymap[6], 0x04);
    EXPECT_TRUE(X11KeyIsDown(keymap, 50));
    EXPECT_FALSE(X11KeyIsDown(keymap, 51));
    SetX11KeyDown(keymap, 255, true);
    EXPECT_EQ(keymap[31], 0x80);
    SetX11KeyDown(keymap, 50, false);
    EXPECT_EQ(keymap[6], 0x00);
    // Out of range keycodes are never down and never written.
    SetX11KeyDown(keymap, 256, true);
    EXPECT_FALSE(X11KeyIsDown(keymap, 256));
    EXPECT_TRUE(X11KeyIsDown(keymap, 255));
}

// A usual modifier mapping (evdev keycodes): Shift 50/62, Lock 66, Control 37/105, Mod1 64/108,
// Mod2 77 (Num Lock), Mod4 133/134, Mod5 92 (ISO_Level3_Shift).
const std::vector<unsigned> kModifierKeys{50, 62, 66, 0, 37, 105, 64, 108, 77, 0, 133, 134, 92, 0};
const std::vector<unsigned> kLockKeys{66, 77};

struct THeldCase {
    const char* FName;
    TX11Keymap FCore;
    std::vector<unsigned> FExpected;
};

void PrintTo(const THeldCase& c, std::ostream* os) {
    *os << c.FName;
}

class HeldModifierKeysTest : public testing::TestWithParam<THeldCase> {};

TEST_P(HeldModifierKeysTest, ReleasesHeldModifiersButNotLocks) {
    EXPECT_EQ(HeldModifierKeys(GetParam().FCore, kModifierKeys, kLockKeys), GetParam().FExpected);
}

INSTANTIATE_TEST_SUITE_P(
    States, HeldModifierKeysTest,
    testing::Values(THeldCase{"Nothing", Keys({}), {}}, THeldCase{"ShiftLeft", Keys({50}), {50}},
                    THeldCase{"ShiftAndAltSorted", Keys({64, 50}), {50, 64}},
                    THeldCase{"BothControls", Keys({105, 37}), {37, 105}},
                    THeldCase{"SuperAndAltGr", Keys({133, 92}), {92, 133}},
                    // A held lock key toggles again on a synthetic press: left alone.
                    THeldCase{"CapsAndNumLockKeysHeld", Keys({66, 77}), {}},
                    // A letter held while the scan arrives is no modifier: not ours to touch.
                    THeldCase{"LetterHeld", Keys({55}), {}},
                    THeldCase{"ShiftWithLetterAndLock", Keys({55, 62, 66}), {62}}),
    [](const testing::TestParamInfo<THeldCase>& test) { return std::string(test.param.FName); });

TEST(HeldModifierKeysTest, KeyInTwoRowsReportedOnce) {
    // Some layouts map one key into two rows (e.g. Alt in Mod1 and Meta in Mod1 again).
    const std::vector<unsigned> map{64, 0, 64, 204, 0};
    EXPECT_EQ(HeldModifierKeys(Keys({64, 204}), map, {}), (std::vector<unsigned>{64, 204}));
}

TEST(StaleXTestKeysTest, OnlyKeysTheXTestDeviceHoldsAlone) {
    // 37: held by the XTEST device while the combined state is up (stale);
    // 50: held by both (another program holds Shift on purpose); 64: user only.
    EXPECT_EQ(StaleXTestKeys(Keys({50, 64}), Keys({37, 50})), (std::vector<unsigned>{37}));
    EXPECT_TRUE(StaleXTestKeys(Keys({50}), Keys({})).empty());
}

struct TRestoreCase {
    const char* FName;
    std::vector<unsigned> FReleased;
    TX11Keymap FXTestBefore;
    std::vector<TX11DeviceKeys> FPhysicalNow;
    bool FDevicesKnown;
    std::vector<TX11KeyRestore> FExpected;
};

void PrintTo(const TRestoreCase& c, std::ostream* os) {
    *os << c.FName;
}

class PlanModifierRestoreTest : public testing::TestWithParam<TRestoreCase> {};

TEST_P(PlanModifierRestoreTest, PutsBackWhatIsStillHeld) {
    const TRestoreCase& c = GetParam();
    EXPECT_EQ(PlanModifierRestore(c.FReleased, c.FXTestBefore, c.FPhysicalNow, c.FDevicesKnown), c.FExpected);
}

INSTANTIATE_TEST_SUITE_P(
    Plans, PlanModifierRestoreTest,
    testing::Values(
        TRestoreCase{"NothingReleased", {}, Keys({}), {{7, Keys({50})}}, true, {}},
        TRestoreCase{"StillHeldOnKeyboard", {50}, Keys({}), {{7, Keys({50})}}, true, {{50, 7}}},
        // The user let go during the paste: restoring would leave Shift stuck.
        TRestoreCase{"LetGoMeanwhile", {50}, Keys({}), {{7, Keys({})}}, true, {}},
        TRestoreCase{
            "SecondKeyboardHoldsIt", {37}, Keys({}), {{7, Keys({})}, {9, Keys({37})}}, true, {{37, 9}}},
        TRestoreCase{"SomeKeysLetGo", {37, 50, 64}, Keys({}), {{7, Keys({50})}}, true, {{50, 7}}},
        // Another program held it through XTest: press it again the same way.
        TRestoreCase{"SyntheticHoldRestoredThroughXTest",
                     {64},
                     Keys({64}),
                     {{7, Keys({})}},
                     true,
                     {{64, kX11CoreXTest}}},
        // Physical hold wins over an XTest hold: the user's release must clear it.
        TRestoreCase{"PhysicalAndSynthetic", {64}, Keys({64}), {{7, Keys({64})}}, true, {{64, 7}}},
        TRestoreCase{"NoXInputRestoresEverythingThroughXTest",
                     {50, 64},
                     Keys({}),
                     {},
                     false,
                     {{50, kX11CoreXTest}, {64, kX11CoreXTest}}}),
    [](const testing::TestParamInfo<TRestoreCase>& test) { return std::string(test.param.FName); });

TEST(WaylandSessionTest, DetectsFromEnvironment) {
    struct TCase {
        const char* FSessionType;
        const char* FWaylandDisplay;
        bool FExpected;
    };
    for (const TCase& c :
         {TCase{nullptr, nullptr, false}, TCase{"x11", nullptr, false}, TCase{"tty", "", false},
          TCase{"wayland", nullptr, true}, TCase{"Wayland", nullptr, true}, TCase{"x11", "wayland-0", true},
          TCase{nullptr, "wayland-1", true}, TCase{"", "", false}, TCase{"waylandx", nullptr, false}}) {
        EXPECT_EQ(IsWaylandSession(c.FSessionType, c.FWaylandDisplay), c.FExpected)
            << (c.FSessionType ? c.FSessionType : "(unset)") << " / "
            << (c.FWaylandDisplay ? c.FWaylandDisplay : "(unset)");
    }
}

TEST(SameX11ClientTest, ComparesClientBits) {
    constexpr std::uint32_t mask = 0x1fffff;
    EXPECT_TRUE(SameX11Client(0x00a00001, 0x00a1ffff, mask));
    EXPECT_FALSE(SameX11Client(0x00a00001, 0x00c00001, mask));
    EXPECT_TRUE(SameX11Client(0x00400000, 0x00400000, mask));
}

struct TFetchCase {
    const char* FName;
    std::uint32_t FRequestor;
    bool FMeta;
    std::vector<std::uint32_t> FFocus;
    bool FExpected;
};

void PrintTo(const TFetchCase& c, std::ostream* os) {
    *os << c.FName;
}

class IsTargetFetchTest : public testing::TestWithParam<TFetchCase> {};

TEST_P(IsTargetFetchTest, MatchesFocusedClient) {
    const TFetchCase& c = GetParam();
    EXPECT_EQ(IsTargetFetch(c.FRequestor, c.FMeta, c.FFocus, 0x1fffff), c.FExpected);
}

INSTANTIATE_TEST_SUITE_P(
    Requests, IsTargetFetchTest,
    testing::Values(
        // Qt asks from a helper window of its own, not from the focused widget's window.
        TFetchCase{"DataFromFocusedClientHelperWindow", 0x00a00007, false, {0x00a00042}, true},
        TFetchCase{"TargetsQueryIsNoFetch", 0x00a00007, true, {0x00a00042}, false},
        TFetchCase{"ClipboardManagerIsNoFetch", 0x00e00003, false, {0x00a00042}, false},
        // A window manager that focuses its frame: the client's window is the frame's child.
        TFetchCase{"FocusOnFrameClientIsChild", 0x00a00007, false, {0x00200010, 0x00a00042}, true},
        TFetchCase{"NoFocusAnyClient", 0x00e00003, false, {}, true},
        TFetchCase{"PointerRootAnyClient", 0x00e00003, false, {kX11PointerRoot}, true},
        TFetchCase{"NoFocusStillNotMeta", 0x00e00003, true, {}, false}),
    [](const testing::TestParamInfo<TFetchCase>& test) { return std::string(test.param.FName); });

struct TWmClassCase {
    const char* FName;
    std::string FProperty; // the bytes of WM_CLASS as the server holds them
    std::string FExpected;
};

void PrintTo(const TWmClassCase& c, std::ostream* os) {
    *os << c.FName;
}

class WmClassNameTest : public testing::TestWithParam<TWmClassCase> {};

TEST_P(WmClassNameTest, TakesTheClassPart) {
    EXPECT_EQ(WmClassName(GetParam().FProperty), GetParam().FExpected);
}

INSTANTIATE_TEST_SUITE_P(
    Values, WmClassNameTest,
    testing::Values(TWmClassCase{"InstanceAndClass", std::string("xterm\0XTerm\0", 12), "XTerm"},
                    // Xlib writes the terminating NUL; a client writing the bytes itself may not.
                    TWmClassCase{"NoFinalNul", std::string("kitty\0kitty", 11), "kitty"},
                    TWmClassCase{"EmptyInstance", std::string("\0Alacritty\0", 11), "Alacritty"},
                    TWmClassCase{"OnlyInstance", "urxvt", "urxvt"},
                    TWmClassCase{"EmptyClassKeepsInstance", std::string("st\0\0", 4), "st"},
                    TWmClassCase{"Empty", "", ""}, TWmClassCase{"BothEmpty", std::string("\0\0", 2), ""}),
    [](const testing::TestParamInfo<TWmClassCase>& test) { return std::string(test.param.FName); });

TEST(ClipboardContentFormatTest, KeepsDataButNotTheProtocolsOrQtsOwn) {
    for (const char* format : {"text/plain", "image/png", "text/uri-list", "x-kde-passwordManagerHint",
                               "UTF8_STRING", "application/x-qtcreator-thing"}) {
        EXPECT_TRUE(IsClipboardContentFormat(format)) << format;
    }
    for (const char* format :
         {"", "TARGETS", "MULTIPLE", "TIMESTAMP", "SAVE_TARGETS", "DELETE", "INSERT_SELECTION",
          "INSERT_PROPERTY", "application/x-qt-image", "application/x-qt-windows-mime;value=\"x\""}) {
        EXPECT_FALSE(IsClipboardContentFormat(format)) << format;
    }
}

} // namespace
} // namespace qv
