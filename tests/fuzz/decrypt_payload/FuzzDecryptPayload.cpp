// DecryptPayload on hostile fields never raises, empties the text on failure and yields well-formed
// UTF-8 on success; and it reads back whatever EncryptPayload produced from bytes of the input.
#include "FuzzCheck.h"
#include "uPayloadText.h"
#include "uQVCrypto.h"
#include "uText.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

// Up to three fields separated by "|", as they would arrive in a request line.
void SplitFields(std::string_view text, std::string_view (&fields)[3]) {
    for (int i = 0; i < 3; ++i) {
        const std::size_t bar = i < 2 ? text.find('|') : std::string_view::npos;
        fields[i] = text.substr(0, bar);
        text = bar == std::string_view::npos ? std::string_view() : text.substr(bar + 1);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    // Hostile fields.
    std::string_view fields[3];
    SplitFields(input, fields);
    std::string text = "stale";
    bool ok = false;
    try {
        ok = qv::DecryptPayload(fields[0], fields[1], fields[2], text);
    } catch (...) {
        QV_FUZZ_CHECK(false && "DecryptPayload raised");
    }
    if (ok) {
        qv::TBytes cipher;
        QV_FUZZ_CHECK(qv::Base64UrlDecodeBytes(fields[2], cipher));
        QV_FUZZ_CHECK(qv::IsValidUtf8(text));
        QV_FUZZ_CHECK(text.size() >= cipher.size()); // U+FFFD is never shorter than what it replaces
    } else {
        QV_FUZZ_CHECK(text.empty());
    }

    // Round trip: 32 bytes of secret and 12 of nonce from the input, the rest as the scan text.
    if (size >= 44) {
        const std::string secret = qv::BytesToHex(qv::TBytes(data, data + 32));
        const std::string nonce = qv::BytesToHex(qv::TBytes(data + 32, data + 44));
        const std::string_view plain = input.substr(44);
        const std::string cipher = qv::EncryptPayload(secret, nonce, plain);
        std::string back;
        QV_FUZZ_CHECK(qv::DecryptPayload(secret, nonce, cipher, back));
        QV_FUZZ_CHECK(back == qv::DecodeUtf8Lenient(plain));
        if (plain.size() >= 8) {
            // The nonce matters: another one gives another ciphertext (equal only with chance 2^-64).
            std::string otherNonce = nonce;
            otherNonce[0] = otherNonce[0] == '0' ? '1' : '0';
            QV_FUZZ_CHECK(qv::EncryptPayload(secret, otherNonce, plain) != cipher);
        }
    }
    return 0;
}
