#include "uTypedText.h"

#include <algorithm>
#include <cstdint>

#include "uSecretText.h"
#include "uText.h"

namespace qv {
namespace {

// One code point of well-formed UTF-8 at `at`, which moves past it.
char32_t NextCodePoint(std::string_view utf8, std::size_t& at) {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(utf8[i]); };
    const std::uint8_t lead = byte(at);
    std::size_t length = 1;
    char32_t value = lead;
    if (lead >= 0xF0) {
        length = 4;
        value = lead & 0x07U;
    } else if (lead >= 0xE0) {
        length = 3;
        value = lead & 0x0FU;
    } else if (lead >= 0xC0) {
        length = 2;
        value = lead & 0x1FU;
    }
    for (std::size_t i = 1; i < length; ++i) {
        value = (value << 6U) | (byte(at + i) & 0x3FU);
    }
    at += length;
    return value;
}

void AppendUtf16(std::u16string& out, char32_t codePoint) {
    if (codePoint < 0x10000) {
        out.push_back(static_cast<char16_t>(codePoint));
        return;
    }
    const char32_t offset = codePoint - 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (offset >> 10U)));
    out.push_back(static_cast<char16_t>(0xDC00 + (offset & 0x3FFU)));
}

bool IsHighSurrogate(char16_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}

// Cuts one run of text into pieces of at most maxUnits units, a surrogate pair kept whole.
void AppendTextPieces(std::vector<TTypedPiece>& pieces, std::u16string_view run, std::size_t maxUnits) {
    while (!run.empty()) {
        std::size_t take = std::min(run.size(), maxUnits);
        if (take < run.size() && IsHighSurrogate(run[take - 1])) {
            --take; // its low half would start the next piece
        }
        pieces.push_back({TTypedKind::tkText, std::u16string(run.substr(0, take))});
        run.remove_prefix(take);
    }
}

// The key that sends a submit key: Return or Tab, nothing for skNone.
std::vector<TTypedPiece> SubmitPieces(TSubmitKey submit) {
    switch (submit) {
    case TSubmitKey::skReturn:
        return {{TTypedKind::tkReturn, {}}};
    case TSubmitKey::skTab:
        return {{TTypedKind::tkTab, {}}};
    case TSubmitKey::skNone:
        break;
    }
    return {};
}

} // namespace

std::u16string Utf16FromUtf8Lenient(std::string_view utf8) {
    std::string text = DecodeUtf8Lenient(utf8);
    std::u16string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        AppendUtf16(out, NextCodePoint(text, at));
    }
    WipeText(text);
    return out;
}

void WipeUtf16(std::u16string& text) noexcept {
    text.resize(text.capacity());
    volatile char16_t* units = text.data();
    for (std::size_t i = 0; i < text.size(); ++i) {
        units[i] = u'\0';
    }
    text.clear();
}

void WipeTypedPieces(std::vector<TTypedPiece>& pieces) noexcept {
    for (TTypedPiece& piece : pieces) {
        WipeUtf16(piece.Text);
    }
    pieces.clear();
}

std::vector<TTypedPiece> TypedPieces(std::string_view utf8, std::size_t maxUnits) {
    maxUnits = std::max<std::size_t>(maxUnits, 2);
    std::u16string text = Utf16FromUtf8Lenient(utf8);
    std::vector<TTypedPiece> pieces;
    std::size_t runStart = 0;
    for (std::size_t at = 0; at < text.size(); ++at) {
        const char16_t unit = text[at];
        if (unit != u'\t' && unit != u'\n' && unit != u'\r') {
            continue;
        }
        AppendTextPieces(pieces, std::u16string_view(text).substr(runStart, at - runStart), maxUnits);
        if (unit == u'\t') {
            pieces.push_back({TTypedKind::tkTab, {}});
        } else {
            pieces.push_back({TTypedKind::tkReturn, {}});
            if (unit == u'\r' && at + 1 < text.size() && text[at + 1] == u'\n') {
                ++at; // CR LF is one line break
            }
        }
        runStart = at + 1;
    }
    AppendTextPieces(pieces, std::u16string_view(text).substr(runStart), maxUnits);
    WipeUtf16(text);
    return pieces;
}

bool SendTypedPieces(const std::vector<TTypedPiece>& pieces, TSubmitKey submit, const TTypedPoster& post) {
    const auto send = [&](const TTypedPiece& piece) {
        const bool pressed = post(piece, true);
        const bool released = post(piece, false);
        return pressed && released;
    };
    for (const TTypedPiece& piece : pieces) {
        if (!send(piece)) {
            return false;
        }
    }
    for (const TTypedPiece& piece : SubmitPieces(submit)) {
        if (!send(piece)) {
            return false;
        }
    }
    return true;
}

} // namespace qv
