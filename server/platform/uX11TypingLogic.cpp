#include "uX11TypingLogic.h"

#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <cstddef>
#include <string>

#include "uText.h"

namespace qv {
namespace {

// Code points of well-formed UTF-8.
std::vector<char32_t> CodePoints(std::string_view utf8) {
    std::vector<char32_t> out;
    out.reserve(utf8.size());
    std::size_t at = 0;
    while (at < utf8.size()) {
        const auto lead = static_cast<unsigned char>(utf8[at]);
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        char32_t cp = length == 1   ? lead
                      : length == 2 ? lead & 0x1F
                      : length == 3 ? lead & 0x0F
                                    : lead & 0x07;
        for (std::size_t i = 1; i < length && at + i < utf8.size(); ++i) {
            cp = (cp << 6) | (static_cast<unsigned char>(utf8[at + i]) & 0x3F);
        }
        out.push_back(cp);
        at += length;
    }
    return out;
}

bool IsControl(char32_t cp) {
    return cp < 0x20 || (cp >= 0x7F && cp < 0xA0);
}

} // namespace

std::vector<std::uint32_t> TypedKeysyms(std::string_view text, TSubmitKey submit) {
    const std::vector<char32_t> codePoints = CodePoints(DecodeUtf8Lenient(text));
    std::vector<std::uint32_t> keysyms;
    keysyms.reserve(codePoints.size() + 1);
    for (std::size_t i = 0; i < codePoints.size(); ++i) {
        const char32_t cp = codePoints[i];
        if (cp == U'\t') {
            keysyms.push_back(kX11KeysymTab);
        } else if (cp == U'\r' || cp == U'\n') {
            keysyms.push_back(kX11KeysymReturn);
            if (cp == U'\r' && i + 1 < codePoints.size() && codePoints[i + 1] == U'\n') {
                ++i; // CR LF is one line break
            }
        } else if (IsControl(cp)) {
            keysyms.push_back(kX11UnicodeKeysymBase + static_cast<std::uint32_t>(cp));
        } else {
            // Named keysyms first: a layout that has the character (Cyrillic_a on a Russian keyboard)
            // has it under that name, and old clients know no other.
            const xkb_keysym_t keysym = xkb_utf32_to_keysym(static_cast<std::uint32_t>(cp));
            keysyms.push_back(
                keysym != XKB_KEY_NoSymbol ? keysym : kX11UnicodeKeysymBase + static_cast<std::uint32_t>(cp));
        }
    }
    if (submit == TSubmitKey::skReturn) {
        keysyms.push_back(kX11KeysymReturn);
    } else if (submit == TSubmitKey::skTab) {
        keysyms.push_back(kX11KeysymTab);
    }
    return keysyms;
}

std::optional<std::vector<TX11TypingBatch>> PlanTyping(const std::vector<std::uint32_t>& keysyms,
                                                       const TX11ExistingKey& existing,
                                                       const std::vector<unsigned>& spareKeycodes) {
    std::vector<TX11TypingBatch> batches;
    TX11TypingBatch batch;
    for (const std::uint32_t keysym : keysyms) {
        if (const std::optional<TX11TypedPress> own = existing(keysym)) {
            batch.Keys.push_back(*own);
            continue;
        }
        if (spareKeycodes.empty()) {
            return std::nullopt;
        }
        auto mapped = std::find_if(batch.Mapping.begin(), batch.Mapping.end(),
                                   [keysym](const auto& entry) { return entry.second == keysym; });
        if (mapped == batch.Mapping.end()) {
            if (batch.Mapping.size() == spareKeycodes.size()) {
                batches.push_back(std::move(batch));
                batch = {};
            }
            batch.Mapping.emplace_back(spareKeycodes[batch.Mapping.size()], keysym);
            mapped = batch.Mapping.end() - 1;
        }
        batch.Keys.push_back({mapped->first, false});
    }
    if (!batch.Keys.empty()) {
        batches.push_back(std::move(batch));
    }
    return batches;
}

} // namespace qv
