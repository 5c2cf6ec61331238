// Keys by keysym in an xkbcommon keymap: the one the backend owns and uploads to its virtual
// keyboard, or the seat's keymap that the compositor sends (KWin interprets fake-input keys with it).
// No Qt, no libwayland: xkbcommon compiles keymaps without a display, so this is tested on its own.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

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

} // namespace qv
