// Base64url decoding against a plain reference of the documented steps (map "-" and "_" onto "+" and
// "/", pad with "=" to a multiple of four, decode standard Base64 strictly), and the round trip of
// encoding arbitrary bytes.
#include "FuzzCheck.h"
#include "uPayloadText.h"
#include "uQVCrypto.h"
#include "uText.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

int Value(char c) {
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

bool ReferenceDecode(std::string_view text, qv::TBytes& out) {
    out.clear();
    std::string s(text);
    for (auto& c : s)
        c = c == '-' ? '+' : c == '_' ? '/' : c;
    while (s.size() % 4 != 0)
        s += '=';
    for (std::size_t group = 0; group < s.size(); group += 4) {
        const bool last = group + 4 == s.size();
        int v[4];
        int pads = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = s[group + static_cast<std::size_t>(i)];
            if (c == '=') {
                // Padding only at the end of the last group, never in its first two places.
                if (!last || i < 2)
                    return false;
                ++pads;
                v[i] = 0;
            } else {
                if (pads > 0)
                    return false;
                v[i] = Value(c);
                if (v[i] < 0)
                    return false;
            }
        }
        const std::uint32_t bits = static_cast<std::uint32_t>(v[0] << 18 | v[1] << 12 | v[2] << 6 | v[3]);
        out.push_back(static_cast<std::uint8_t>(bits >> 16));
        if (pads < 2)
            out.push_back(static_cast<std::uint8_t>(bits >> 8));
        if (pads < 1)
            out.push_back(static_cast<std::uint8_t>(bits));
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    qv::TBytes decoded = {0x5a};
    const bool ok = qv::Base64UrlDecodeBytes(text, decoded);
    qv::TBytes expected;
    const bool expectedOk = ReferenceDecode(text, expected);
    QV_FUZZ_CHECK(ok == expectedOk);
    QV_FUZZ_CHECK(decoded == (ok ? expected : qv::TBytes{}));

    if (ok) {
        // The canonical encoding of what was read reads back the same.
        qv::TBytes again;
        QV_FUZZ_CHECK(qv::Base64UrlDecodeBytes(qv::Base64UrlEncode(decoded), again));
        QV_FUZZ_CHECK(again == decoded);
    }

    std::string asText = "stale";
    const bool textOk = qv::Base64UrlDecodeText(text, asText);
    const bool wellFormed =
        ok &&
        qv::IsValidUtf8(std::string_view(reinterpret_cast<const char*>(decoded.data()), decoded.size()));
    QV_FUZZ_CHECK(textOk == wellFormed);
    QV_FUZZ_CHECK(textOk ? asText == std::string(decoded.begin(), decoded.end()) : asText.empty());

    // Any bytes survive encoding and decoding; the encoding is unpadded and URL-safe.
    const qv::TBytes bytes(data, data + size);
    const std::string encoded = qv::Base64UrlEncode(bytes);
    QV_FUZZ_CHECK(encoded.size() == (4 * size + 2) / 3);
    QV_FUZZ_CHECK(encoded.find_first_of("+/=") == std::string::npos);
    qv::TBytes back;
    QV_FUZZ_CHECK(qv::Base64UrlDecodeBytes(encoded, back));
    QV_FUZZ_CHECK(back == bytes);
    return 0;
}
