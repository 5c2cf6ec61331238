// The key strokes of one paste, shared by every backend: which key follows the paste for a submit
// action, the order of the events and what happens when one of them cannot be sent. Backends only
// turn a logical stroke into their native event. No Qt, no platform headers.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "uPasteMethod.h"

namespace qv {

// What follows the paste shortcut.
enum class TSubmitKey : unsigned char { skNone, skReturn, skTab };

// "ENTER" -> skReturn, "TAB" -> skTab, ASCII letter case ignored; anything else ("NONE", the
// empty text, an unknown word, a non-ASCII look-alike) -> skNone: paste only.
TSubmitKey SubmitKeyForAction(std::string_view submitAction);

// A logical key stroke. ksPaste is the whole paste shortcut (Command+V on macOS, Ctrl+V on X11, or
// the other chord the paste was asked for, which the backend's poster knows): its press and release
// carry the modifiers with them.
enum class TKeyStroke : unsigned char { ksPaste, ksReturn, ksTab };

// The stroke that sends the submit key, if any.
std::optional<TKeyStroke> SubmitStroke(TSubmitKey submit);

// Posts one event; down = press, !down = release. True when the event went out.
using TKeyPoster = std::function<bool(TKeyStroke stroke, bool down)>;

// Whether the submit key may follow the paste: the backends wait here for the target to fetch the
// clipboard and answer false when it never did, so that no Return or Tab goes to an application
// that did not take the text.
using TAfterPaste = std::function<bool()>;

// Sends one paste: paste press, then paste release (sent even when the press failed). Only when
// both went out: afterPaste (if given), and only when it answers true, for Return or Tab its press
// and release, the release again sent regardless of the press. The events go out back to back in
// this order. True when every event was posted and afterPaste (if given) answered true.
bool SendPasteKeys(TSubmitKey submit, const TKeyPoster& post, const TAfterPaste& afterPaste = {});

// macOS virtual key codes and CGEventFlags of the strokes. The V key is the ANSI position code
// whatever keyboard layout is active; Return and Tab carry no modifier at all, so keys the user
// holds do not turn them into another shortcut.
inline constexpr std::uint16_t kMacKeyV = 9;
inline constexpr std::uint16_t kMacKeyReturn = 36;
inline constexpr std::uint16_t kMacKeyTab = 48;
inline constexpr std::uint16_t kMacKeyHelp = 114;          // kVK_Help, where PC keyboards have Insert
inline constexpr std::uint64_t kMacFlagCommand = 0x100000; // kCGEventFlagMaskCommand, bit 20
inline constexpr std::uint64_t kMacFlagShift = 0x20000;    // kCGEventFlagMaskShift, bit 17

struct TMacKeyEvent {
    std::uint16_t KeyCode;
    std::uint64_t Flags; // set on both the key-down and the key-up event
};
TMacKeyEvent MacKeyEventFor(TKeyStroke stroke);
// The paste chord of a shortcut: Command+V, Command+Shift+V, Shift+Help.
TMacKeyEvent MacPasteKeyEvent(TPasteShortcut shortcut);

} // namespace qv
