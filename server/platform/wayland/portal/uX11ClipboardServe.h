// How an X11 CLIPBOARD owner answers a SelectionRequest, without a connection: which targets it
// offers, which of them carry the text and in which encoding, and which answers are a fetch of the
// text (the proof that a paste took it) rather than a question about it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

struct TX11TextAtoms {
    std::uint32_t Targets = 0;
    std::uint32_t Timestamp = 0;
    std::uint32_t Utf8String = 0;    // UTF8_STRING
    std::uint32_t TextPlainUtf8 = 0; // text/plain;charset=utf-8
    std::uint32_t String = 0;        // STRING: ISO Latin-1 by the X11 conventions
};

enum class TX11Answer : unsigned char {
    xaTargets,   // the list of targets (type ATOM)
    xaTimestamp, // the time of our claim (type INTEGER)
    xaUtf8,      // the text as it is, typed as the target asked
    xaLatin1,    // the text in Latin-1, typed STRING
    xaRefuse,    // property None: the requestor may ask for another target
};

// `latin1Text`: whether the text fits Latin-1 (see Latin1FromUtf8); STRING is refused otherwise,
// so that a requestor falls back to a UTF-8 target instead of getting a mangled text.
TX11Answer ChooseX11Answer(std::uint32_t target, const TX11TextAtoms& atoms, bool latin1Text);

// The targets offered in answer to TARGETS, in order of preference.
std::vector<std::uint32_t> OfferedX11Targets(const TX11TextAtoms& atoms, bool latin1Text);

// Whether this answer hands over the text.
bool IsX11Fetch(TX11Answer answer);

// The property the answer goes into: the requested one, or the target itself for an old client
// that named no property (None).
std::uint32_t X11AnswerProperty(std::uint32_t property, std::uint32_t target);

// Whether a request with time stamp `requestTime` (0 = CurrentTime) may be served by a claim made
// at `claimTime`: a request older than our claim was meant for the previous owner.
bool X11RequestAfterClaim(std::uint32_t requestTime, std::uint32_t claimTime);

// The text in ISO Latin-1, or nothing when it is not valid UTF-8 or holds a character above U+00FF.
std::optional<std::string> Latin1FromUtf8(std::string_view utf8);

} // namespace qv
