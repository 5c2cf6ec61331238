// Hex decoding against the character rules, the round trip of arbitrary bytes, and the HMAC key
// check that rests on the decoder.
#include "FuzzCheck.h"
#include "uQVCrypto.h"
#include "uText.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Puts one input to three uses. As text it must decode exactly when it is non-empty, even in
// length and all hex digits; as an HMAC key it must raise in exactly the other cases; as raw bytes
// it must survive encoding and decoding.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    bool allHex = true;
    for (char c : text) {
        allHex = allHex && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'));
    }
    const bool valid = !text.empty() && text.size() % 2 == 0 && allHex;

    // Filled beforehand, so that a failed decode has to empty it.
    qv::TBytes out = {1, 2};
    const bool ok = qv::HexToBytes(text, out);
    QV_FUZZ_CHECK(ok == valid);
    if (ok) {
        QV_FUZZ_CHECK(out.size() == size / 2);
        // "AB" decodes to one byte and comes back as "ab".
        QV_FUZZ_CHECK(qv::BytesToHex(out) == qv::AsciiLowerCase(text));
    } else {
        QV_FUZZ_CHECK(out.empty());
    }

    bool raised = false;
    try {
        (void)qv::HmacSha256Hex(text, "m");
    } catch (const qv::EConvertError&) {
        raised = true;
    }
    QV_FUZZ_CHECK(raised == !valid);

    const qv::TBytes bytes(data, data + size);
    const std::string hex = qv::BytesToHex(bytes);
    QV_FUZZ_CHECK(hex.size() == 2 * size);
    qv::TBytes back;
    // Zero bytes encode to an empty text, which the decoder refuses.
    QV_FUZZ_CHECK(qv::HexToBytes(hex, back) == (size > 0));
    QV_FUZZ_CHECK(back == (size > 0 ? bytes : qv::TBytes{}));
    return 0;
}
