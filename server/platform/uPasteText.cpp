#include "uPasteText.h"

namespace qv {

std::string RemoveUnsafePasteCharacters(std::string_view text, std::size_t& dropped) {
    constexpr char kNul = '\x00';
    constexpr char kEscape = '\x1B';
    // A C1 control U+0080..U+009F is the two bytes C2 80..C2 9F in UTF-8.
    constexpr unsigned char kC1Lead = 0xC2;
    const auto isC1Trail = [](unsigned char c) { return c >= 0x80 && c <= 0x9F; };

    dropped = 0;
    std::string kept;
    kept.reserve(text.size());
    for (std::size_t at = 0; at < text.size(); ++at) {
        const char c = text[at];
        if (c == kNul || c == kEscape) {
            ++dropped;
            continue;
        }
        if (static_cast<unsigned char>(c) == kC1Lead && at + 1 < text.size() &&
            isC1Trail(static_cast<unsigned char>(text[at + 1]))) {
            ++dropped;
            ++at;
            continue;
        }
        kept.push_back(c);
    }
    return kept;
}

} // namespace qv
