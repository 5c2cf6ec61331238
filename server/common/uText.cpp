#include "uText.h"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace qv {
namespace {

constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

// Length of the well-formed UTF-8 sequence at the start of `s`, or the length of its maximal
// ill-formed subpart (at least 1) with `valid` false. `codePoint` is set for valid sequences.
std::size_t ScanSequence(std::string_view s, bool& valid, char32_t& codePoint) {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
    // `s` must not be empty: the callers test for that before each call.
    const std::uint8_t lead = byte(0);
    valid = false;
    if (lead < 0x80) {
        valid = true;
        codePoint = lead;
        return 1;
    }
    std::size_t need;
    std::uint8_t lo = 0x80, hi = 0xBF; // allowed range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 2;
        if (lead == 0xE0)
            lo = 0xA0; // no overlongs
        if (lead == 0xED)
            hi = 0x9F; // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 3;
        if (lead == 0xF0)
            lo = 0x90; // no overlongs
        if (lead == 0xF4)
            hi = 0x8F; // nothing above U+10FFFF
    } else {
        // A stray continuation byte, C0, C1 or F5 to FF is an ill-formed part of one byte.
        return 1;
    }
    // Keeps the payload bits of the lead: the mask is 1F, 0F or 07 for one, two or three further
    // bytes. E2 82 AC gives 2, then 82, then 20AC (hex).
    char32_t cp = lead & (0x3F >> need);
    for (std::size_t i = 1; i <= need; ++i) {
        if (i >= s.size())
            return i;
        const std::uint8_t b = byte(i);
        const std::uint8_t min = (i == 1) ? lo : 0x80;
        const std::uint8_t max = (i == 1) ? hi : 0xBF;
        // The offending byte is not counted, so the next scan starts at it: in E2 41 only E2 is
        // ill-formed and the 'A' survives.
        if (b < min || b > max)
            return i;
        cp = (cp << 6) | (b & 0x3F);
    }
    valid = true;
    codePoint = cp;
    return need + 1;
}

bool IsAsciiSpaceOrControl(char c) {
    // Without the cast, UTF-8 bytes from 0x80 up would be negative where char is signed, and Trim
    // would cut them off.
    return static_cast<unsigned char>(c) <= 0x20;
}

} // namespace

bool IsValidUtf8(std::string_view bytes) {
    bool valid;
    char32_t cp;
    while (!bytes.empty()) {
        const std::size_t n = ScanSequence(bytes, valid, cp);
        if (!valid)
            return false;
        bytes.remove_prefix(n);
    }
    return true;
}

std::string DecodeUtf8Lenient(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    // Well-formed runs are copied whole; request lines are mostly ASCII.
    std::size_t runStart = 0;
    std::size_t at = 0;
    bool valid;
    char32_t cp;
    while (at < bytes.size()) {
        if (static_cast<std::uint8_t>(bytes[at]) < 0x80) {
            ++at;
            continue;
        }
        const std::size_t n = ScanSequence(bytes.substr(at), valid, cp);
        if (!valid) {
            // For the bytes 61 FF 62 this appends "a" and U+FFFD and moves runStart to 2; the
            // append after the loop adds "b".
            out.append(bytes.substr(runStart, at - runStart));
            out.append(kReplacementCharacter);
            runStart = at + n;
        }
        at += n;
    }
    out.append(bytes.substr(runStart));
    return out;
}

std::size_t Utf16Length(std::string_view utf8) {
    std::size_t units = 0;
    bool valid;
    char32_t cp;
    while (!utf8.empty()) {
        const std::size_t n = ScanSequence(utf8, valid, cp);
        // `cp` is set only for a valid sequence, so `valid` has to be tested first.
        units += (valid && cp > 0xFFFF) ? 2 : 1;
        utf8.remove_prefix(n);
    }
    return units;
}

std::string AsciiLowerCase(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string AsciiUpperCase(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return out;
}

std::string_view Trim(std::string_view text) {
    while (!text.empty() && IsAsciiSpaceOrControl(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsAsciiSpaceOrControl(text.back()))
        text.remove_suffix(1);
    return text;
}

std::string_view TrimBlanks(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return text;
}

namespace {

void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

bool IsBidiControl(char32_t cp) {
    return (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069) || cp == 0x200E || cp == 0x200F ||
           cp == 0x061C;
}

bool IsShownEscaped(char32_t cp) {
    return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029 || IsBidiControl(cp);
}

// Hebrew, Arabic, Syriac, Thaana, N'Ko and the rest of U+0590-U+08FF, their presentation forms, and
// the right-to-left scripts of the supplementary planes.
bool IsRightToLeftLetter(char32_t cp) {
    return (cp >= 0x0590 && cp <= 0x08FF) || (cp >= 0xFB1D && cp <= 0xFDFF) ||
           (cp >= 0xFE70 && cp <= 0xFEFF) || (cp >= 0x10800 && cp <= 0x10FFF) ||
           (cp >= 0x1E800 && cp <= 0x1EFFF);
}

std::string EscapeOf(char32_t cp) {
    switch (cp) {
    case '\r':
        return "\\r";
    case '\n':
        return "\\n";
    case '\t':
        return "\\t";
    default:
        break;
    }
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string escape = cp < 0x80 ? "\\x" : "\\u";
    for (int shift = cp < 0x80 ? 4 : 12; shift >= 0; shift -= 4) {
        escape += kHex[(cp >> shift) & 0xF];
    }
    return escape;
}

} // namespace

std::string ShownText(std::string_view outside, std::size_t maxCodePoints) {
    std::string shown;
    shown.reserve(std::min<std::size_t>(outside.size(), 4 * maxCodePoints) + 8);
    std::size_t codePoints = 0;
    bool isolate = false;
    bool cut = false;
    bool valid;
    char32_t cp;
    while (!outside.empty()) {
        const std::size_t n = ScanSequence(outside, valid, cp);
        outside.remove_prefix(n);
        if (!valid) {
            cp = 0xFFFD;
        }
        isolate = isolate || IsBidiControl(cp) || IsRightToLeftLetter(cp);
        if (IsShownEscaped(cp)) {
            const std::string escape = EscapeOf(cp);
            if (codePoints + escape.size() > maxCodePoints) {
                cut = true;
                break;
            }
            shown += escape;
            codePoints += escape.size();
        } else {
            if (codePoints + 1 > maxCodePoints) {
                cut = true;
                break;
            }
            AppendUtf8(shown, cp);
            ++codePoints;
        }
    }
    if (cut) {
        shown += "\xE2\x80\xA6"; // U+2026
    }
    if (isolate) {
        return "\xE2\x81\xA8" + shown + "\xE2\x81\xA9"; // U+2068 ... U+2069
    }
    return shown;
}

bool AsciiEqualsIgnoreCase(std::string_view a, std::string_view b) {
    // Folding A-Z never changes a length, so texts of different sizes cannot match.
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

bool ParseDecimal(std::string_view text, std::int64_t minValue, std::int64_t maxValue, std::int64_t& value) {
    value = 0;
    if (text.empty())
        return false;
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    std::int64_t result = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        const int digit = c - '0';
        // Checked before the arithmetic, so a long field never overflows.
        if (result > (kMax - digit) / 10)
            return false;
        result = result * 10 + digit;
    }
    if (result < minValue || result > maxValue)
        return false;
    value = result;
    return true;
}

std::string DecodeUtf16(std::string_view bytes, bool bigEndian) {
    auto unit = [&](std::size_t i) -> char32_t {
        const auto b0 = static_cast<unsigned char>(bytes[i]);
        const auto b1 = static_cast<unsigned char>(bytes[i + 1]);
        return bigEndian ? static_cast<char32_t>((b0 << 8) | b1) : static_cast<char32_t>((b1 << 8) | b0);
    };
    std::string out;
    std::size_t i = 0;
    while (i + 1 < bytes.size()) {
        char32_t u = unit(i);
        i += 2;
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < bytes.size()) {
            const char32_t low = unit(i);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                i += 2;
                AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
                continue;
            }
        }
        AppendUtf8(out, (u >= 0xD800 && u <= 0xDFFF) ? char32_t{0xFFFD} : u);
    }
    if (i < bytes.size()) {
        AppendUtf8(out, 0xFFFD);
    }
    return out;
}

} // namespace qv
