// The texts inside the link's encodings: a base64url device name must be UTF-8 text, and a decrypted
// payload is read as text whatever bytes the phone sent.
#include "uPayloadText.h"
#include "uQVCrypto.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace qv {
namespace {

TBytes Bytes(std::string_view text) {
    return TBytes(text.begin(), text.end());
}

TEST(Base64UrlDecodeTextTest, RequiresWellFormedUtf8) {
    std::string text = "stale";
    EXPECT_TRUE(Base64UrlDecodeText(Base64UrlEncode(Bytes("Caf\xC3\xA9 \xF0\x9F\x98\x80")), text));
    EXPECT_EQ(text, "Caf\xC3\xA9 \xF0\x9F\x98\x80");

    EXPECT_TRUE(Base64UrlDecodeText("", text));
    EXPECT_EQ(text, "");

    const std::string illFormed[] = {"\xff", "a\xC3", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80"};
    for (const auto& bytes : illFormed) {
        text = "stale";
        EXPECT_FALSE(Base64UrlDecodeText(Base64UrlEncode(Bytes(bytes)), text))
            << Base64UrlEncode(Bytes(bytes));
        EXPECT_EQ(text, "");
    }
    text = "stale";
    EXPECT_FALSE(Base64UrlDecodeText("Zm9v!", text));
    EXPECT_EQ(text, "");
}

// The proof has vouched for the bytes, so text that is not UTF-8 is still delivered, with U+FFFD in
// place of each ill-formed sequence; well-formed text comes back unchanged.
TEST(DecryptPayloadTest, ReadsThePlaintextAsTextLeniently) {
    const std::string secret(64, 'a');
    const std::string nonce = "0102030405060708090a0b0c";
    struct TCase {
        std::string Sent;
        std::string Read;
    };
    const TCase cases[] = {
        {"4006381333931", "4006381333931"},
        {"Caf\xC3\xA9 \xF0\x9F\x98\x80", "Caf\xC3\xA9 \xF0\x9F\x98\x80"},
        {"a\xFF"
         "b\xC3",
         "a\xEF\xBF\xBD"
         "b\xEF\xBF\xBD"},
        {"", ""},
    };
    for (const TCase& c : cases) {
        std::string text = "stale";
        ASSERT_TRUE(DecryptPayload(secret, nonce, EncryptPayload(secret, nonce, c.Sent), text));
        EXPECT_EQ(text, c.Read);
    }
}

TEST(DecryptPayloadTest, FailureLeavesNoText) {
    std::string text = "stale";
    EXPECT_FALSE(DecryptPayload("not hex", "0102030405060708090a0b0c", "AAAA", text));
    EXPECT_EQ(text, "");
    text = "stale";
    EXPECT_FALSE(DecryptPayload(std::string(64, 'a'), "0102030405060708090a0b0c", "A", text));
    EXPECT_EQ(text, "");
}

} // namespace
} // namespace qv
