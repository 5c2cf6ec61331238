// How an X11 CLIPBOARD owner answers a SelectionRequest, without a connection: which targets it
// offers, which of them carry the text and in which encoding, and which answers are a fetch of the
// text (the proof that a paste took it) rather than a question about it. A concealed text also
// carries the password-manager hint, which clipboard managers read to leave the text unrecorded;
// reading the hint is no fetch of the text.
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
    std::uint32_t PasswordHint = 0;  // x-kde-passwordManagerHint
};

// The hint's target and the value that asks clipboard managers not to keep the text.
inline constexpr const char* kPasswordHintTarget = "x-kde-passwordManagerHint";
inline constexpr std::string_view kPasswordHintSecret = "secret";

// What the owner holds besides the text itself.
struct TX11Offer {
    bool Latin1Text = false; // the text fits Latin-1 (see Latin1FromUtf8)
    bool Concealed = false;  // the password-manager hint is offered
};

enum class TX11Answer : unsigned char {
    xaTargets,   // the list of targets (type ATOM)
    xaTimestamp, // the time of our claim (type INTEGER)
    xaUtf8,      // the text as it is, typed as the target asked
    xaLatin1,    // the text in Latin-1, typed STRING
    xaHint,      // "secret", typed as the hint's target
    xaRefuse,    // property None: the requestor may ask for another target
};

// STRING is refused when the text does not fit Latin-1, so that a requestor falls back to a UTF-8
// target instead of getting a mangled text; the hint is refused when the text is not concealed.
TX11Answer ChooseX11Answer(std::uint32_t target, const TX11TextAtoms& atoms, const TX11Offer& offer);

// The targets offered in answer to TARGETS, in order of preference.
std::vector<std::uint32_t> OfferedX11Targets(const TX11TextAtoms& atoms, const TX11Offer& offer);

// Targets that describe a selection or act on it rather than hold its data (TARGETS, TIMESTAMP,
// MULTIPLE, SAVE_TARGETS, DELETE, ...): a reader that keeps every format of a clipboard skips them.
bool IsX11MetaTarget(std::string_view targetName);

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
