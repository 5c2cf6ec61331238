// A text typed as key events that carry their characters as a Unicode string (macOS): the text
// is cut into runs of at most a few UTF-16 code units, since the system takes no more from one
// event, and a Tab or a line break becomes its own key, so that the target sees the keys a
// keyboard would send (a Tab moves to the next field, a line break is Return). No Qt, no platform
// headers.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "uPasteKeys.h"

namespace qv {

// The most UTF-16 code units that one key event carries.
inline constexpr std::size_t kTypedChunkMaxUnits = 20;

enum class TTypedKind : unsigned char { tkText, tkTab, tkReturn };

// One key press and release: a Unicode string, or the Tab or Return key.
struct TTypedPiece {
    TTypedKind Kind = TTypedKind::tkText;
    std::u16string Text; // tkText only: 1 to maxUnits code units, never half of a surrogate pair
    bool operator==(const TTypedPiece&) const = default;
};

// The UTF-16 form of UTF-8 text; each ill-formed subsequence becomes one U+FFFD, as in
// DecodeUtf8Lenient, so that what is typed or put on a pasteboard is always text.
std::u16string Utf16FromUtf8Lenient(std::string_view utf8);

// Overwrites the whole buffer of `text` and empties it, as WipeText does for UTF-8: a scanned text
// is private data and should not linger in freed memory.
void WipeUtf16(std::u16string& text) noexcept;
void WipeTypedPieces(std::vector<TTypedPiece>& pieces) noexcept;

// The pieces that type `utf8`, in order. Tab is the Tab key; LF, CR and CR LF are each one
// Return (LF CR is two: a CR after an LF starts a line break of its own). Every other character,
// control characters included, is part of a Unicode string. A run between keys is cut into
// pieces of at most `maxUnits` code units (at least 2, so that a surrogate pair fits), each as
// long as it can be without splitting a pair. The empty text has no piece.
std::vector<TTypedPiece> TypedPieces(std::string_view utf8, std::size_t maxUnits = kTypedChunkMaxUnits);

// Posts one event of a piece; down = press, !down = release. True when the event went out.
using TTypedPoster = std::function<bool(const TTypedPiece& piece, bool down)>;

// Types the pieces and then the submit key: for each, the press and the release, the release sent
// even when the press failed, so that no key stays held. The first piece that did not go out whole
// ends it: the rest of the text would arrive with a gap in it, and no Return or Tab follows a text
// that did not arrive. True when every event went out.
bool SendTypedPieces(const std::vector<TTypedPiece>& pieces, TSubmitKey submit, const TTypedPoster& post);

} // namespace qv
