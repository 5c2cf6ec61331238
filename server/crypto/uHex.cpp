#include "uCryptoBytes.h"
#include "uQVCrypto.h"

namespace qv {
namespace {

// Hex digits and their values are computed with arithmetic and masks instead of table look-ups or
// branches on the value, because keys and secrets pass through here: the time taken and the memory
// touched depend only on the length.

char HexDigit(unsigned nibble) {
    // nibble 0..9 -> '0'..'9', 10..15 -> 'a'..'f'; (9 - nibble) >> 8 is all ones exactly when nibble > 9.
    const unsigned above9 = ((9u - nibble) >> 8) & 0xFFu;
    return static_cast<char>('0' + nibble + (above9 & static_cast<unsigned>('a' - '0' - 10)));
}

// Value 0..15 of a hex digit of either case, or a value with bit 8 set for anything else.
unsigned HexValue(unsigned char c) {
    const unsigned ch = c;
    // Masks are all ones (within 16 bits) when the character lies in the range, zero otherwise.
    const unsigned isDigit = (((ch - '0') | ('9' - ch)) >> 8) ^ 0xFFFFu;
    const unsigned lower = ch | 0x20u; // folds A-F onto a-f; other characters stay outside a-f
    const unsigned isLetter = (((lower - 'a') | ('f' - lower)) >> 8) ^ 0xFFFFu;
    const unsigned value = (isDigit & (ch - '0')) | (isLetter & (lower - 'a' + 10));
    const unsigned invalid = ~(isDigit | isLetter) & 0x100u;
    return (value & 0x0Fu) | invalid;
}

} // namespace

namespace detail {

std::string HexOf(std::span<const std::uint8_t> bytes) {
    std::string hex(bytes.size() * 2, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        hex[2 * i] = HexDigit(bytes[i] >> 4);
        hex[2 * i + 1] = HexDigit(bytes[i] & 0x0Fu);
    }
    return hex;
}

} // namespace detail

std::string BytesToHex(const TBytes& bytes) {
    return detail::HexOf(bytes);
}

bool HexToBytes(std::string_view hex, TBytes& out) {
    out.clear();
    if (hex.empty() || hex.size() % 2 != 0)
        return false;
    out.resize(hex.size() / 2);
    unsigned invalid = 0;
    for (std::size_t i = 0; i < out.size(); ++i) {
        const unsigned hi = HexValue(static_cast<unsigned char>(hex[2 * i]));
        const unsigned lo = HexValue(static_cast<unsigned char>(hex[2 * i + 1]));
        invalid |= hi | lo;
        out[i] = static_cast<std::uint8_t>((hi << 4) | (lo & 0x0Fu));
    }
    if ((invalid & 0x100u) != 0) {
        detail::SecureWipe(out.data(), out.size());
        out.clear();
        return false;
    }
    return true;
}

} // namespace qv
