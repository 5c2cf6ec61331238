// Text helpers shared by every Qt-free unit. All text in the core is UTF-8 in std::string;
// the protocol counts lengths in UTF-16 code units, as the phone does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qv {

// True when the bytes are well-formed UTF-8 (no overlongs, no surrogates, nothing above U+10FFFF).
bool IsValidUtf8(std::string_view bytes);

// Decodes bytes as UTF-8 for display and length checks. Well-formed input comes back unchanged;
// each ill-formed subsequence becomes one U+FFFD, following the Unicode "maximal subpart" practice,
// so a received field never holds bytes that are not text.
std::string DecodeUtf8Lenient(std::string_view bytes);

// Length in UTF-16 code units of UTF-8 text: a code point above U+FFFF counts 2. Ill-formed
// sequences count as the U+FFFD that DecodeUtf8Lenient puts in their place.
std::size_t Utf16Length(std::string_view utf8);

// The longest text from outside that ShownText shows whole, in code points of what it shows (the
// escapes counted, the isolation marks not).
inline constexpr std::size_t kShownTextMaxCodePoints = 200;

// Text from outside (a phone's name, an update server's status or reason phrase, a system's error
// text, an exception's message) as it may be shown in one log line or label, so that it can
// neither forge a line of the server's own nor hide what it says:
// - line breaks and paragraph breaks (CR, LF, VT, FF, U+0085, U+2028, U+2029) and every other
//   control character (U+0000-U+001F, U+007F-U+009F) are shown as visible escapes: "\r", "\n",
//   "\t", else "\x1B" for one below U+0080 and "\u2029" above;
// - the bidirectional controls (U+202A-U+202E, U+2066-U+2069, U+200E, U+200F, U+061C) are shown
//   as escapes too, so they act on nothing; a text that holds a right-to-left letter or had such a
//   control is isolated between U+2068 (FSI) and U+2069 (PDI), so it cannot move what follows it;
// - beyond `maxCodePoints` the text is cut, on a code point, and ends with "…" (U+2026);
// - ill-formed UTF-8 is shown as U+FFFD, as DecodeUtf8Lenient does.
// Plain text of any script without these comes back unchanged.
std::string ShownText(std::string_view outside, std::size_t maxCodePoints = kShownTextMaxCodePoints);

// Lowers A-Z only; every other byte (including UTF-8 sequences) is kept.
std::string AsciiLowerCase(std::string_view text);
std::string AsciiUpperCase(std::string_view text);

// Removes leading and trailing characters <= U+0020 (spaces and control characters).
std::string_view Trim(std::string_view text);

// Removes leading and trailing spaces and tabs only.
std::string_view TrimBlanks(std::string_view text);

// Case-insensitive comparison of A-Z only.
bool AsciiEqualsIgnoreCase(std::string_view a, std::string_view b);

// UTF-16 without its byte-order mark, little- or big-endian, as UTF-8; an unpaired surrogate or an
// odd last byte becomes U+FFFD.
std::string DecodeUtf16(std::string_view bytes, bool bigEndian);

// Plain decimal digits only (no sign, no spaces, leading zeros allowed), value within
// [minValue, maxValue]; overflow is checked before the arithmetic. False (value 0) otherwise.
bool ParseDecimal(std::string_view text, std::int64_t minValue, std::int64_t maxValue, std::int64_t& value);

} // namespace qv
