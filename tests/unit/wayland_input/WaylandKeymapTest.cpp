#include <gtest/gtest.h>

#include <xkbcommon/xkbcommon-keysyms.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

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
    friend void PrintTo(const TLookupCase& c, std::ostream* os) {
        *os << c.Layout;
        if (*c.Variant != '\0') {
            *os << '(' << c.Variant << ')';
        }
        *os << " keysym 0x" << std::hex << c.Keysym;
    }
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

// What a client that receives `keymapText` reads when the keys `held` are down and `key` is
// pressed: the text xkbcommon makes of it, as foot and GTK do.
std::string TextOfKey(const std::string& keymapText, const std::vector<std::uint32_t>& held,
                      std::uint32_t key) {
    xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES);
    xkb_keymap* keymap = xkb_keymap_new_from_buffer(context, keymapText.data(), keymapText.size(),
                                                    XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS);
    std::string text = "(the keymap does not compile)";
    if (keymap != nullptr) {
        xkb_state* state = xkb_state_new(keymap);
        for (std::uint32_t down : held) {
            xkb_state_update_key(state, down, XKB_KEY_DOWN);
        }
        char utf8[64] = {};
        xkb_state_key_get_utf8(state, key, utf8, sizeof utf8);
        text = utf8;
        xkb_state_unref(state);
        xkb_keymap_unref(keymap);
    }
    xkb_context_unref(context);
    return text;
}

// Keysyms the US keymap lacks: a named Latin one, a Cyrillic one, a CJK and an emoji Unicode keysym.
const std::vector<std::uint32_t> kAdded = {XKB_KEY_eacute, XKB_KEY_Cyrillic_ya, 0x1006F22, 0x101F600};
const char* const kAddedText[] = {"\xC3\xA9", "\xD1\x8F", "\xE6\xBC\xA2", "\xF0\x9F\x98\x80"};

// The keymap for a text: each added keysym types its character on a key of its own with no modifier,
// and every key of the keymap it stands in for is where it was, so the paste keys still work.
TEST(TypingKeymapTest, AddedKeysymsTypeTheirCharactersAndTheOldKeysStay) {
    auto base = Compile("us", "");
    ASSERT_TRUE(base);
    std::string error;
    auto typing = base->WithAddedKeysyms(kAdded, error);
    ASSERT_TRUE(typing) << error;
    const std::string text = typing->AsText();
    std::vector<std::uint32_t> used;
    for (std::size_t i = 0; i < kAdded.size(); ++i) {
        SCOPED_TRACE(kAddedText[i]);
        EXPECT_FALSE(base->Find(kAdded[i]));
        const std::optional<TKeyPosition> key = typing->Find(kAdded[i]);
        ASSERT_TRUE(key);
        EXPECT_EQ(key->LevelModifiers, 0u);
        EXPECT_EQ(TextOfKey(text, {}, key->Keycode), kAddedText[i]);
        used.push_back(key->Keycode);
    }
    std::sort(used.begin(), used.end());
    EXPECT_EQ(std::unique(used.begin(), used.end()), used.end()) << "two keysyms share a key";
    // X clients under XWayland know keycodes up to 255 only: the first spare keys are below.
    EXPECT_LE(used.back(), 255u);
    for (std::uint32_t keysym : {XKB_KEY_v, XKB_KEY_V, XKB_KEY_Return, XKB_KEY_Tab, XKB_KEY_Control_L,
                                 XKB_KEY_Shift_L, XKB_KEY_Insert, XKB_KEY_a, XKB_KEY_space}) {
        EXPECT_EQ(typing->Find(keysym), base->Find(keysym)) << std::hex << keysym;
    }
    EXPECT_NE(text.find(std::string(kTypingLayoutName)), std::string::npos);
    EXPECT_EQ(base->AsText().find(std::string(kTypingLayoutName)), std::string::npos);
}

// Spare keys type nothing in the keymap they come from: giving one a keysym takes no character away.
TEST(TypingKeymapTest, SpareKeysTypeNothing) {
    for (const auto& [layout, variant] :
         {std::pair{"us", ""}, std::pair{"us", "dvorak"}, std::pair{"de", ""}}) {
        auto keymap = Compile(layout, variant);
        ASSERT_TRUE(keymap);
        const std::string text = keymap->AsText();
        const std::vector<std::uint32_t> spare = keymap->SpareKeys();
        // A typing keymap adds up to 64 keysyms, all on keys that XWayland's clients know (<= 255).
        EXPECT_GE(
            std::count_if(spare.begin(), spare.end(), [](std::uint32_t keycode) { return keycode <= 255; }),
            64)
            << layout << " " << variant;
        EXPECT_TRUE(std::is_sorted(spare.begin(), spare.end()));
        for (std::uint32_t keycode : spare) {
            EXPECT_EQ(TextOfKey(text, {}, keycode), "") << layout << " " << variant << " key " << keycode;
        }
    }
}

TEST(TypingKeymapTest, MoreKeysymsThanSpareKeysAreRefused) {
    auto base = Compile("us", "");
    ASSERT_TRUE(base);
    std::vector<std::uint32_t> many;
    for (std::uint32_t i = 0; i <= base->SpareKeys().size(); ++i) {
        many.push_back(0x1004E00 + i); // CJK ideographs from U+4E00
    }
    std::string error;
    EXPECT_FALSE(base->WithAddedKeysyms(many, error));
    EXPECT_FALSE(error.empty());
    many.pop_back();
    auto full = base->WithAddedKeysyms(many, error);
    ASSERT_TRUE(full) << error;
    EXPECT_TRUE(full->Find(many.back()));
}

struct TModifierCase {
    const char* Layout;
    std::uint32_t Keysym;
    const char* Typed;
    friend void PrintTo(const TModifierCase& c, std::ostream* os) { *os << c.Layout << ' ' << c.Typed; }
};

// Fake input has no modifier requests: a character on a higher level is typed with the layout's
// own modifier keys held, which must make exactly that character.
const TModifierCase kModifierCases[] = {
    {"us", XKB_KEY_V, "V"},
    {"us", XKB_KEY_exclam, "!"},
    {"de", XKB_KEY_at, "@"},                  // AltGr+Q
    {"de", XKB_KEY_EuroSign, "\xE2\x82\xAC"}, // AltGr+E
    {"fr", XKB_KEY_1, "1"},                   // Shift on AZERTY's digit row
    {"us", XKB_KEY_v, "v"},                   // no modifier at all
};

class ModifierKeysTest : public testing::TestWithParam<TModifierCase> {};

TEST_P(ModifierKeysTest, HeldModifierKeysTypeTheLevel) {
    const TModifierCase& c = GetParam();
    auto keymap = Compile(c.Layout, "");
    ASSERT_TRUE(keymap);
    const std::optional<TKeyPosition> key = keymap->Find(c.Keysym);
    ASSERT_TRUE(key);
    const auto held = keymap->KeysForModifiers(key->LevelModifiers);
    ASSERT_TRUE(held);
    EXPECT_EQ(held->empty(), key->LevelModifiers == 0);
    EXPECT_EQ(TextOfKey(keymap->AsText(), *held, key->Keycode), c.Typed);
}

INSTANTIATE_TEST_SUITE_P(Layouts, ModifierKeysTest, testing::ValuesIn(kModifierCases));

TEST(ModifierKeysTest, ALevelNoModifierKeyMakesIsRefused) {
    auto keymap = Compile("us", "");
    ASSERT_TRUE(keymap);
    const TModifierState control = keymap->Press(keymap->Find(XKB_KEY_Control_L)->Keycode, true);
    keymap->ResetState();
    ASSERT_NE(control.Depressed, 0u);
    EXPECT_FALSE(keymap->KeysForModifiers(control.Depressed));
    const TModifierState shift = keymap->Press(keymap->Find(XKB_KEY_Shift_L)->Keycode, true);
    EXPECT_FALSE(keymap->KeysForModifiers(control.Depressed | shift.Depressed));
}

struct TTextCase {
    const char* Name;
    std::string Text;
    std::vector<TTypedKey> Keys;
    friend void PrintTo(const TTextCase& c, std::ostream* os) { *os << c.Name; }
};

const TTextCase kTextCases[] = {
    {"Ascii", "aZ 1", {{XKB_KEY_a, 'a'}, {XKB_KEY_Z, 'Z'}, {XKB_KEY_space, ' '}, {XKB_KEY_1, '1'}}},
    {"TabKey", "a\tb", {{XKB_KEY_a, 'a'}, {XKB_KEY_Tab, '\t'}, {XKB_KEY_b, 'b'}}},
    {"CrLfIsOneReturn", "a\r\nb", {{XKB_KEY_a, 'a'}, {XKB_KEY_Return, '\r'}, {XKB_KEY_b, 'b'}}},
    {"LfAndCrAlone",
     "\n\r\r\n\n",
     {{XKB_KEY_Return, '\n'}, {XKB_KEY_Return, '\r'}, {XKB_KEY_Return, '\r'}, {XKB_KEY_Return, '\n'}}},
    {"TrailingCr", "a\r", {{XKB_KEY_a, 'a'}, {XKB_KEY_Return, '\r'}}},
    {"NamedLatin", "\xC3\xA9", {{XKB_KEY_eacute, 0xE9}}},
    {"Cjk", "\xE6\xBC\xA2\xE5\xAD\x97", {{0x1006F22, 0x6F22}, {0x1005B57, 0x5B57}}},
    {"Emoji", "\xF0\x9F\x98\x80", {{0x101F600, 0x1F600}}},
    {"GroupSeparator", "\x1D", {{0x100001D, 0x1D}}},
    {"ControlsAsThemselvesNotEditingKeys", "\x08\x7F", {{0x1000008, 0x08}, {0x100007F, 0x7F}}},
    {"Empty", "", {}},
};

class KeysForTextTest : public testing::TestWithParam<TTextCase> {};

TEST_P(KeysForTextTest, EachCharacterBecomesItsKey) {
    std::size_t bad = 99;
    const auto keys = KeysForText(GetParam().Text, bad);
    ASSERT_TRUE(keys) << "refused at " << bad;
    EXPECT_EQ(*keys, GetParam().Keys);
}

INSTANTIATE_TEST_SUITE_P(Texts, KeysForTextTest, testing::ValuesIn(kTextCases),
                         [](const testing::TestParamInfo<TTextCase>& c) {
                             return std::string(c.param.Name);
                         });

// Text that is not UTF-8 is refused where it stops being UTF-8, before any key is planned.
TEST(KeysForTextTest, InvalidUtf8IsRefusedAtItsFirstByte) {
    const std::pair<std::string, std::size_t> cases[] = {
        {"ab\x80", 2}, // a continuation byte alone
        {"a\xC3", 1},  // cut short
        {"a\xC3"
         "b",
         1},                     // a lead byte without its continuation
        {"\xC0\xAF", 0},         // overlong '/'
        {"\xE0\x80\xAF", 0},     // overlong, three bytes
        {"x\xED\xA0\x80", 1},    // a UTF-16 surrogate
        {"\xF4\x90\x80\x80", 0}, // beyond U+10FFFF
        {"\xFF", 0},
    };
    for (const auto& [text, offset] : cases) {
        std::size_t bad = 99;
        EXPECT_FALSE(KeysForText(text, bad)) << testing::PrintToString(text);
        EXPECT_EQ(bad, offset) << testing::PrintToString(text);
    }
}

struct TPlanCase {
    const char* Name;
    std::string Text;
    std::size_t Room;
    std::vector<TTypingChunk> Chunks;
    friend void PrintTo(const TPlanCase& c, std::ostream* os) { *os << c.Name; }
};

constexpr std::uint32_t kE = XKB_KEY_eacute, kEGrave = XKB_KEY_egrave, kECirc = XKB_KEY_ecircumflex;
constexpr std::uint32_t kKan = 0x1006F22;

// Against a keymap that holds ASCII only: keys it lacks are added, at most `Room` to a keymap.
const TPlanCase kPlanCases[] = {
    {"AsciiNeedsNoNewKeymap", "ab\tc\n", 4, {{{}, 0, 5}}},
    {"EmptyTypesNothing", "", 4, {}},
    {"OneKeymapForAllThatFits",
     "a\xC3\xA9\xE6\xBC\xA2"
     "a\xC3\xA9",
     4,
     {{{kE, kKan}, 0, 5}}},
    {"RepeatsCostNothing", "\xC3\xA9\xC3\xA9\xC3\xA9", 1, {{{kE}, 0, 3}}},
    {"ChunksWhenTheRoomIsFull", "\xC3\xA9\xC3\xA8x\xC3\xAA", 2, {{{kE, kEGrave}, 0, 3}, {{kECirc}, 3, 1}}},
    {"BackAndForthWithRoomForOne",
     "\xC3\xA9\xE6\xBC\xA2\xC3\xA9",
     1,
     {{{kE}, 0, 1}, {{kKan}, 1, 1}, {{kE}, 2, 1}}},
    {"ZeroRoomStillTypesOneAtATime", "\xC3\xA9\xC3\xA8", 0, {{{kE}, 0, 1}, {{kEGrave}, 1, 1}}},
};

class PlanTypingTest : public testing::TestWithParam<TPlanCase> {};

TEST_P(PlanTypingTest, SplitsTheTextByTheKeymapsItNeeds) {
    const TPlanCase& c = GetParam();
    std::size_t bad = 0;
    const auto keys = KeysForText(c.Text, bad);
    ASSERT_TRUE(keys);
    std::vector<std::uint32_t> keysyms;
    for (const TTypedKey& key : *keys) {
        keysyms.push_back(key.Keysym);
    }
    const auto asciiOnly = [](std::uint32_t keysym) { return keysym < 0x80 || (keysym & 0xFF00) == 0xFF00; };
    EXPECT_EQ(PlanTyping(keysyms, asciiOnly, c.Room), c.Chunks);
}

INSTANTIATE_TEST_SUITE_P(Texts, PlanTypingTest, testing::ValuesIn(kPlanCases),
                         [](const testing::TestParamInfo<TPlanCase>& c) {
                             return std::string(c.param.Name);
                         });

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
