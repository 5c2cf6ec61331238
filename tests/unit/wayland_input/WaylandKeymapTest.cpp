#include <gtest/gtest.h>

#include <xkbcommon/xkbcommon-keysyms.h>

#include <memory>
#include <optional>
#include <string>

#include "wayland/uWaylandKeymap.h"

namespace qv {
namespace {

std::unique_ptr<TXkbKeymap> Compile(const char* layout, const char* variant) {
    std::string error;
    auto keymap = TXkbKeymap::FromNames("evdev", "pc105", layout, variant, error);
    EXPECT_TRUE(keymap) << error;
    return keymap;
}

struct TLookupCase {
    const char* Layout;
    const char* Variant;
    std::uint32_t Keysym;
    std::optional<std::uint32_t> Keycode; // xkb keycode (evdev + 8); none: not in the keymap
    bool NeedsShift;
};

// Evdev codes from linux/input-event-codes.h (+8): KEY_V 47, KEY_DOT 52, KEY_K 37... The Dvorak rows
// are the point: the keysym, not the US position, decides the key, so Ctrl+V is not Ctrl+K.
const TLookupCase kLookups[] = {
    {"us", "", XKB_KEY_v, 47 + 8, false},
    {"us", "", XKB_KEY_V, 47 + 8, true},
    {"us", "", XKB_KEY_Return, 28 + 8, false}, // the main key, not the keypad's
    {"us", "", XKB_KEY_Tab, 15 + 8, false},
    {"us", "", XKB_KEY_Control_L, 29 + 8, false},
    // The other paste chords: Ctrl+Shift+V (terminals), Shift+Insert (xterm's PRIMARY).
    {"us", "", XKB_KEY_Shift_L, 42 + 8, false},
    {"us", "", XKB_KEY_Insert, 110 + 8, false},
    {"us", "", XKB_KEY_Cyrillic_ya, std::nullopt, false},
    {"us", "dvorak", XKB_KEY_v, 52 + 8, false}, // US '.' position
    {"us", "dvorak", XKB_KEY_Return, 28 + 8, false},
    {"us", "dvorak", XKB_KEY_Control_L, 29 + 8, false},
    {"us", "dvorak", XKB_KEY_Shift_L, 42 + 8, false},
    {"us", "dvorak", XKB_KEY_Insert, 110 + 8, false},
    {"fr", "", XKB_KEY_a, 16 + 8, false}, // AZERTY: 'a' where US has 'q'
    {"ru", "", XKB_KEY_v, std::nullopt, false},
};

class KeymapLookupTest : public testing::TestWithParam<TLookupCase> {};

TEST_P(KeymapLookupTest, FindsTheKeyThatTypesTheKeysym) {
    const TLookupCase& c = GetParam();
    auto keymap = Compile(c.Layout, c.Variant);
    ASSERT_TRUE(keymap);
    const std::optional<TKeyPosition> key = keymap->Find(c.Keysym);
    ASSERT_EQ(key.has_value(), c.Keycode.has_value()) << std::hex << c.Keysym;
    if (key) {
        EXPECT_EQ(key->Keycode, *c.Keycode);
        EXPECT_EQ(key->LevelModifiers != 0, c.NeedsShift);
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, KeymapLookupTest, testing::ValuesIn(kLookups));

// The seat's keymap reaches us as text: a keymap read back from its text finds the same keys.
TEST(KeymapTextTest, TextRoundTripKeepsTheKeys) {
    auto dvorak = Compile("us", "dvorak");
    ASSERT_TRUE(dvorak);
    const std::string text = dvorak->AsText();
    ASSERT_FALSE(text.empty());
    std::string error;
    auto parsed = TXkbKeymap::FromText(text, error);
    ASSERT_TRUE(parsed) << error;
    for (std::uint32_t keysym : {XKB_KEY_v, XKB_KEY_Return, XKB_KEY_Tab, XKB_KEY_Control_L}) {
        EXPECT_EQ(parsed->Find(keysym), dvorak->Find(keysym)) << std::hex << keysym;
    }
    EXPECT_FALSE(TXkbKeymap::FromText("xkb_keymap { nonsense", error));
    EXPECT_FALSE(error.empty());
}

// The virtual keyboard reports modifiers itself: pressing Control_L must make Control depressed, and
// releasing it must clear it, or Ctrl+V arrives as a plain "v" (or Control stays stuck).
TEST(KeymapStateTest, ControlKeyDrivesTheControlModifier) {
    auto keymap = Compile("us", "");
    ASSERT_TRUE(keymap);
    const std::uint32_t control = keymap->Find(XKB_KEY_Control_L)->Keycode;
    const std::uint32_t v = keymap->Find(XKB_KEY_v)->Keycode;
    const TModifierState down = keymap->Press(control, true);
    EXPECT_NE(down.Depressed, 0u);
    EXPECT_EQ(keymap->Press(v, true), down); // a letter changes no modifier
    EXPECT_EQ(keymap->Press(v, false), down);
    EXPECT_EQ(keymap->Press(control, false), TModifierState{});
    keymap->Press(control, true);
    keymap->ResetState();
    EXPECT_EQ(keymap->Press(v, true), TModifierState{});
}

// Ctrl+Shift+V with Shift lost is Ctrl+V, which a terminal takes as a control character: each held
// modifier key must show in the state until its own release, whatever order the others go up in.
TEST(KeymapStateTest, ControlAndShiftHeldTogetherAreBothReported) {
    auto keymap = Compile("us", "");
    ASSERT_TRUE(keymap);
    const std::uint32_t control = keymap->Find(XKB_KEY_Control_L)->Keycode;
    const std::uint32_t shift = keymap->Find(XKB_KEY_Shift_L)->Keycode;
    const TModifierState controlOnly = keymap->Press(control, true);
    const TModifierState both = keymap->Press(shift, true);
    EXPECT_NE(both.Depressed & ~controlOnly.Depressed, 0u) << "Shift added no modifier";
    EXPECT_EQ(both.Depressed & controlOnly.Depressed, controlOnly.Depressed) << "Shift dropped Control";
    const TModifierState shiftOnly = keymap->Press(control, false);
    EXPECT_EQ(shiftOnly.Depressed, both.Depressed & ~controlOnly.Depressed);
    EXPECT_EQ(keymap->Press(shift, false), TModifierState{});
}

} // namespace
} // namespace qv
