#include "uQVCrypto.h"

#include <array>
#include <utility>

namespace qv {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr std::uint8_t kInvalid = 0xFF;

// Both alphabets decode: "-" and "_" are the URL-safe stand-ins for "+" and "/", and a text in the
// standard alphabet is what the url form turns into before decoding, so peers may send either.
constexpr std::array<std::uint8_t, 256> MakeDecodeTable() {
    std::array<std::uint8_t, 256> table{};
    for (auto& v : table)
        v = kInvalid;
    for (std::uint8_t i = 0; i < 64; ++i)
        table[static_cast<unsigned char>(kAlphabet[i])] = i;
    table['+'] = 62;
    table['/'] = 63;
    return table;
}
constexpr auto kDecode = MakeDecodeTable();

} // namespace

std::string Base64UrlEncode(const TBytes& bytes) {
    std::string text;
    text.reserve((bytes.size() * 4 + 2) / 3);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t v = static_cast<std::uint32_t>(bytes[i]) << 16 |
                                static_cast<std::uint32_t>(bytes[i + 1]) << 8 | bytes[i + 2];
        text += kAlphabet[(v >> 18) & 63];
        text += kAlphabet[(v >> 12) & 63];
        text += kAlphabet[(v >> 6) & 63];
        text += kAlphabet[v & 63];
    }
    const std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        std::uint32_t v = static_cast<std::uint32_t>(bytes[i]) << 16;
        if (rest == 2)
            v |= static_cast<std::uint32_t>(bytes[i + 1]) << 8;
        text += kAlphabet[(v >> 18) & 63];
        text += kAlphabet[(v >> 12) & 63];
        if (rest == 2)
            text += kAlphabet[(v >> 6) & 63];
    }
    return text;
}

// Accepted: characters of either alphabet, then at most the "=" that complete the last group of four
// (none, or exactly as many as a padded encoding has; fewer are fine since padding is optional).
// Refused: any other character (white space included), "=" anywhere but at the end, a last group of
// a single character (length 1 mod 4 without padding), and padding after a complete group. Unused low
// bits of the last character are ignored, as standard Base64 decoders do.
bool Base64UrlDecodeBytes(std::string_view text, TBytes& out) {
    out.clear();
    std::size_t dataLength = text.size();
    while (dataLength > 0 && text[dataLength - 1] == '=')
        --dataLength;
    const std::size_t padding = text.size() - dataLength;
    const std::size_t tail = dataLength % 4;
    if (tail == 1)
        return false;
    if (padding > 0 && (tail == 0 || tail + padding > 4))
        return false;

    out.resize(dataLength / 4 * 3 + (tail == 0 ? 0 : tail - 1));
    // Whole groups of four characters give three bytes. Invalid characters map to 0xFF, so the OR of
    // all looked-up values has bit 7 set exactly when one was met; checked once at the end.
    const auto value = [&](std::size_t i) -> std::uint32_t {
        return kDecode[static_cast<unsigned char>(text[i])];
    };
    std::uint32_t seen = 0;
    std::size_t in = 0, at = 0;
    for (; in + 4 <= dataLength; in += 4, at += 3) {
        const std::uint32_t a = value(in), b = value(in + 1), c = value(in + 2), d = value(in + 3);
        seen |= a | b | c | d;
        const std::uint32_t v = a << 18 | b << 12 | c << 6 | d;
        out[at] = static_cast<std::uint8_t>(v >> 16);
        out[at + 1] = static_cast<std::uint8_t>(v >> 8);
        out[at + 2] = static_cast<std::uint8_t>(v);
    }
    if (tail >= 2) {
        const std::uint32_t a = value(in), b = value(in + 1), c = tail == 3 ? value(in + 2) : 0;
        seen |= a | b | c;
        const std::uint32_t v = a << 18 | b << 12 | c << 6;
        out[at] = static_cast<std::uint8_t>(v >> 16);
        if (tail == 3)
            out[at + 1] = static_cast<std::uint8_t>(v >> 8);
    }
    if ((seen & 0x80u) != 0) {
        out.clear();
        return false;
    }
    return true;
}

} // namespace qv
