// Keys by keysym in an xkbcommon keymap: the one the backend owns and uploads to its virtual
// keyboard, or the seat's keymap that the compositor sends (KWin interprets fake-input keys with it).
// No Qt, no libwayland: xkbcommon compiles keymaps without a display, so this is tested on its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct xkb_context;
struct xkb_keymap;
struct xkb_state;

namespace qv {

// Where a keysym sits: the xkb keycode (evdev code + 8) and the modifiers that select its level
// (empty for the first level, Shift for an upper-case letter on most layouts).
struct TKeyPosition {
    std::uint32_t Keycode = 0;
    std::uint32_t LevelModifiers = 0;

    bool operator==(const TKeyPosition&) const = default;
};

inline constexpr std::uint32_t kEvdevKeycodeOffset = 8;

// The serialised modifier state a virtual keyboard reports along with its keys.
struct TModifierState {
    std::uint32_t Depressed = 0;
    std::uint32_t Latched = 0;
    std::uint32_t Locked = 0;
    std::uint32_t Group = 0;

    bool operator==(const TModifierState&) const = default;
};

class TXkbKeymap {
public:
    // A full keymap from RMLVO names (e.g. "evdev", "pc105", "us", ""), or null with `error` set.
    static std::unique_ptr<TXkbKeymap> FromNames(const std::string& rules, const std::string& model,
                                                 const std::string& layout, const std::string& variant,
                                                 std::string& error);
    // A keymap in the text format v1, as a compositor sends it; null with `error` set.
    static std::unique_ptr<TXkbKeymap> FromText(const std::string& text, std::string& error);
    ~TXkbKeymap();
    TXkbKeymap(const TXkbKeymap&) = delete;
    TXkbKeymap& operator=(const TXkbKeymap&) = delete;

    // The key that types `keysym` in the first layout: the lowest level wins, then the lowest
    // keycode (so Return is the main key, not the keypad's Enter, when both carry it).
    std::optional<TKeyPosition> Find(std::uint32_t keysym) const;

    // The keymap in the text format v1, for uploading (without a terminating NUL).
    std::string AsText() const;

    // The keys that type nothing a text could hold (no keysym at all, or only XF86 function keys
    // such as volume or mail), lowest keycode first: where typing puts the keysyms it lacks.
    std::vector<std::uint32_t> SpareKeys() const;
    // This keymap with each of `keysyms` on the first level of a spare key of its own, its layout
    // named kTypingLayoutName. Null with `error` set when there are more keysyms than spare keys or
    // the result does not compile.
    std::unique_ptr<TXkbKeymap> WithAddedKeysyms(const std::vector<std::uint32_t>& keysyms,
                                                 std::string& error) const;
    // The modifier keys to hold so that exactly `modifiers` (a level's, as Find answers) are
    // depressed: Shift_L, ISO_Level3_Shift (AltGr), ISO_Level5_Shift. Nothing when no combination of
    // them makes those modifiers (a level only Control or Lock selects).
    std::optional<std::vector<std::uint32_t>> KeysForModifiers(std::uint32_t modifiers) const;

    // Tracks key presses and releases and answers the modifier state they make (Control_L down ->
    // the Control modifier depressed).
    TModifierState Press(std::uint32_t keycode, bool down);
    // Forgets every pressed key.
    void ResetState();

private:
    TXkbKeymap(xkb_context* context, xkb_keymap* keymap);

    xkb_context* FContext;
    xkb_keymap* FKeymap;
    xkb_state* FState;
};

// The name of the layout of a keymap made by WithAddedKeysyms, as the compositor shows it while
// the text is typed.
inline constexpr std::string_view kTypingLayoutName = "Quorvane Server typing";

// One character of a typed text: the keysym that types it and the character (for messages).
struct TTypedKey {
    std::uint32_t Keysym = 0;
    char32_t CodePoint = 0;

    bool operator==(const TTypedKey&) const = default;
};

// The keys that type `text`: a Tab as the Tab key, each line break (LF, CR or CR LF) as one Return,
// every other character as its keysym (the named one where xkb has one, e.g. eacute, else the
// Unicode keysym 0x01000000 + the code point). Nothing, with `badOffset` at the first byte that
// is not valid UTF-8 (a stray continuation byte, an overlong form, a surrogate, a cut sequence).
std::optional<std::vector<TTypedKey>> KeysForText(std::string_view text, std::size_t& badOffset);

// One stretch of a typed text and the keymap it is typed with: the uploaded one as it is
// (AddedKeysyms empty) or the uploaded one with AddedKeysyms on spare keys.
struct TTypingChunk {
    std::vector<std::uint32_t> AddedKeysyms;
    std::size_t First = 0; // index of its first keysym
    std::size_t Count = 0;

    bool operator==(const TTypingChunk&) const = default;
};

// Splits the keysyms of a text into chunks, in order, so that each keymap adds at most `room` keysyms (at
// least one) that `inKeymap` says the uploaded keymap lacks: as few keymap changes as the order allows. A
// keysym already added in a chunk costs nothing more there.
std::vector<TTypingChunk> PlanTyping(const std::vector<std::uint32_t>& keysyms,
                                     const std::function<bool(std::uint32_t)>& inKeymap, std::size_t room);

} // namespace qv
