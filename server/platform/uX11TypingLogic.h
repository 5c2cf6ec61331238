// Plain decisions of typing a text on X11, free of Xlib so that they are tested without a display:
// which keysym each character becomes, and which key codes press them.
//
// Every character is typed as itself whatever the layout. A keysym that the current mapping yields
// on some key code, with no modifier or with Shift in the keyboard's present state, is typed on that
// key (no mapping change, which every client would have to fetch). Any other keysym goes on a spare
// key code (one the mapping leaves without any keysym): the spare codes are mapped to the keysyms of
// a batch, the batch is typed, and only then may the codes be mapped to the next batch's keysyms.
// A client looks a key's keysym up when it handles the key event, not when the server sent it, so a
// code must not change while a client may still be behind on the keys typed with it; the backend
// lets the clients catch up between batches and before it puts the mapping back.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "uPasteKeys.h"

namespace qv {

inline constexpr std::uint32_t kX11KeysymTab = 0xff09;
inline constexpr std::uint32_t kX11KeysymReturn = 0xff0d;
// Keysyms 0x01000000 + code point stand for any Unicode character that has no named keysym.
inline constexpr std::uint32_t kX11UnicodeKeysymBase = 0x01000000;

// The keysyms that type `text` (UTF-8), then the submit key. A Tab becomes the Tab key, a line break
// (LF, CR or CR LF) one Return. Any other character becomes its named keysym where X11 has one (the
// Latin-1 ones are their code point, "а" is Cyrillic_a), else its Unicode keysym. Control characters
// other than Tab and line breaks (and DEL) always take their Unicode keysym, never the BackSpace,
// Escape or Delete key: a control character in a barcode must not delete text or close a dialog; a
// terminal receives the character itself. Ill-formed UTF-8 types U+FFFD for each ill-formed
// subsequence, as the log shows it.
std::vector<std::uint32_t> TypedKeysyms(std::string_view text, TSubmitKey submit);

// One key press (and its release), with Shift held around it or not.
struct TX11TypedPress {
    unsigned Keycode = 0;
    bool Shift = false;
    bool operator==(const TX11TypedPress&) const = default;
};

// Keys typed with one mapping of the spare key codes. Mapping lists the spare codes whose keysym
// this batch needs (code, keysym); codes not listed keep whatever they had.
struct TX11TypingBatch {
    std::vector<std::pair<unsigned, std::uint32_t>> Mapping;
    std::vector<TX11TypedPress> Keys;
    bool operator==(const TX11TypingBatch&) const = default;
};

// Where the current mapping already yields a keysym (and with Shift or not); nothing when it does
// not.
using TX11ExistingKey = std::function<std::optional<TX11TypedPress>(std::uint32_t keysym)>;

// The batches that type `keysyms` in order. Keysyms the mapping has go on their own keys; the others
// share the spare codes, each distinct keysym of a batch on a code of its own (a keysym that comes
// again in the same batch is pressed on the same code), and a new batch starts when a keysym needs a
// code and every spare code is taken. Nothing when some keysym needs a spare code and there is none.
// An empty list of keysyms gives no batch.
std::optional<std::vector<TX11TypingBatch>> PlanTyping(const std::vector<std::uint32_t>& keysyms,
                                                       const TX11ExistingKey& existing,
                                                       const std::vector<unsigned>& spareKeycodes);

} // namespace qv
