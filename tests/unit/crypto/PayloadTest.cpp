/*
 * Checks payload encryption and decryption against a second implementation built on OpenSSL. Both
 * directions derive the encryption key from the hex secret, run ChaCha20 with the hex nonce from
 * block counter 1 and carry the result as base64url text. The two functions report bad input
 * differently: DecryptPayloadBytes returns false and empties its output, while EncryptPayload
 * raises EConvertError. Well-formed input under the wrong secret or nonce is no error and just
 * gives other bytes.
 */
#include "CryptoTestSupport.h"
#include "uText.h"

#include <gtest/gtest.h>

#include <ostream>

namespace qv {
namespace {

using test::Hex;

// The secret is 64 hex digits for 32 bytes, the nonce 24 digits for 12 bytes. kFailures copies
// both strings during static initialization, so they have to stay defined above it.
const std::string kSecret = "8c11014585e52b5800fa1720fefa3c741bdc3746a92ad58fc810ef7aa8ca678e";
const std::string kNonce = "0102030405060708090a0b0c";

// The phone's way, built from OpenSSL alone: HMAC of the label under the secret as the key, then
// ChaCha20 from counter 1, then base64url without padding.
std::string PhoneCiphertext(const std::string& secretHex, const std::string& nonceHex, const TBytes& plain) {
    const TBytes key = test::OpenSslHmacSha256(Hex(secretHex), test::Bytes(EncKeyLabel));
    return Base64UrlEncode(test::OpenSslChaCha20(key, Hex(nonceHex), 1, plain));
}

TEST(DecryptPayloadBytesTest, ReadsWhatAnIndependentPhoneEncrypted) {
    // The last text is 6144 bytes, 96 ChaCha20 blocks of 64 bytes, so the block counter has to
    // advance correctly; the others fit in a single block.
    const std::string texts[] = {
        "4006381333931",
        "https://example.invalid/path?q=1",
        "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E \xF0\x9F\x98\x80 caf\xC3\xA9",
        std::string(6144, 'x'),
    };
    for (const auto& plain : texts) {
        std::string text = "stale";
        ASSERT_TRUE(
            DecryptPayloadBytes(kSecret, kNonce, PhoneCiphertext(kSecret, kNonce, test::Bytes(plain)), text));
        EXPECT_EQ(text, plain);
    }
}

TEST(DecryptPayloadBytesTest, HexFieldsInUppercaseAndPaddedCiphertextAreAccepted) {
    // Two bytes encode to three base64url characters, so the one "=" added below completes the
    // group of four.
    const std::string cipher = PhoneCiphertext(kSecret, kNonce, test::Bytes("ab"));
    std::string text;
    ASSERT_TRUE(DecryptPayloadBytes(AsciiUpperCase(kSecret), AsciiUpperCase(kNonce), cipher + "=", text));
    EXPECT_EQ(text, "ab");
}

// A failure also leaves an empty text, so the return value alone tells an empty payload from a
// refused one.
TEST(DecryptPayloadBytesTest, EmptyCiphertextIsAnEmptyText) {
    std::string text = "stale";
    EXPECT_TRUE(DecryptPayloadBytes(kSecret, kNonce, "", text));
    EXPECT_EQ(text, "");
}

// The plaintext comes back as the phone encrypted it, bytes that are not UTF-8 included: reading it
// as text belongs to the layer above.
TEST(DecryptPayloadBytesTest, BytesThatAreNotUtf8ComeBackAsTheyAre) {
    // The literals below are split after \xFF because a hex escape takes in all hex digits that
    // follow, and the letter b would become part of it.
    std::string plain;
    ASSERT_TRUE(DecryptPayloadBytes(kSecret, kNonce,
                                    PhoneCiphertext(kSecret, kNonce,
                                                    test::Bytes("a\xFF"
                                                                "b\xC3")),
                                    plain));
    EXPECT_EQ(plain, "a\xFF"
                     "b\xC3");
}

struct TFailureCase {
    const char* name;
    std::string secret, nonce, ciphertext;
    friend void PrintTo(const TFailureCase& c, std::ostream* os) { *os << c.name; }
};

// Each row spoils one field and keeps the other two valid, so the failure can come from that field
// alone. "AAAA" is valid base64url for three bytes. The nonce has rows that are valid hex but 8 or
// 13 bytes long, since exactly 12 are required.
const TFailureCase kFailures[] = {
    {"secret_not_hex", std::string(63, 'a') + "z", kNonce, "AAAA"},
    {"secret_odd_length", std::string(63, 'a'), kNonce, "AAAA"},
    {"secret_empty", "", kNonce, "AAAA"},
    {"nonce_not_hex", kSecret, "0155214303010077251s7w3c", "AAAA"},
    {"nonce_empty", kSecret, "", "AAAA"},
    {"nonce_eight_bytes", kSecret, "0102030405060708", "AAAA"},
    {"nonce_thirteen_bytes", kSecret, "01372684c5a2445c5f6e353b65", "AAAA"},
    {"ciphertext_one_char", kSecret, kNonce, "A"},
    {"ciphertext_bad_character", kSecret, kNonce, "AA*A"},
    {"ciphertext_padding_in_middle", kSecret, kNonce, "AA==AA"},
};

class DecryptPayloadBytesFailureTest : public ::testing::TestWithParam<TFailureCase> {};

TEST_P(DecryptPayloadBytesFailureTest, FalseWithEmptyTextAndNoException) {
    const auto& c = GetParam();
    std::string text = "stale";
    // Starts as true, so a call that throws before assigning cannot pass the check for false.
    bool ok = true;
    EXPECT_NO_THROW(ok = DecryptPayloadBytes(c.secret, c.nonce, c.ciphertext, text));
    EXPECT_FALSE(ok);
    EXPECT_EQ(text, "");
}

INSTANTIATE_TEST_SUITE_P(Inputs, DecryptPayloadBytesFailureTest, ::testing::ValuesIn(kFailures),
                         [](const auto& test) { return std::string(test.param.name); });

// The return value says that the fields were well formed, not that the secret was right. Whether a
// payload is genuine has to be settled by other means, such as a MAC.
TEST(DecryptPayloadBytesTest, WrongSecretOrNonceGivesAnotherTextNotAFailure) {
    const std::string cipher = PhoneCiphertext(kSecret, kNonce, test::Bytes("0123456789"));
    std::string other = kSecret;
    // The first digit of kSecret is 8, so 9 changes a single bit of the key.
    other[0] = '9';
    std::string text;
    ASSERT_TRUE(DecryptPayloadBytes(other, kNonce, cipher, text));
    EXPECT_NE(text, "0123456789");
    ASSERT_TRUE(DecryptPayloadBytes(kSecret, "011c7290f03b3a8890205e94", cipher, text));
    EXPECT_NE(text, "0123456789");
}

TEST(EncryptPayloadTest, RoundTripsThroughDecryptAndMatchesThePhone) {
    test::TRandom random(0xe2c);
    // 64 and 65 bytes lie on either side of one ChaCha20 block, and 0 must give an empty
    // ciphertext that still decrypts.
    for (std::size_t n : {0u, 1u, 64u, 65u, 300u, 6144u}) {
        const TBytes plain = random.Data(n);
        const std::string nonce = BytesToHex(random.Data(12));
        const std::string cipher = EncryptPayload(kSecret, nonce, test::View(plain));
        EXPECT_EQ(cipher, PhoneCiphertext(kSecret, nonce, plain)) << n;
        std::string text;
        ASSERT_TRUE(DecryptPayloadBytes(kSecret, nonce, cipher, text));
        EXPECT_EQ(text, std::string(test::View(plain))) << n;
    }
}

TEST(EncryptPayloadTest, BadSecretOrNonceRaises) {
    try {
        (void)EncryptPayload("xyz", kNonce, "text");
        FAIL() << "no exception";
    } catch (const EConvertError& e) {
        // The secret is used as an HMAC key to derive the encryption key, which is why a bad
        // secret is reported in these words.
        EXPECT_STREQ(e.what(), "Invalid hexadecimal HMAC key");
    }
    for (const std::string nonce : {"", "0102", "01372684c5a2445c5f6e353b65", "0102030405060708090a0b0x"}) {
        EXPECT_THROW((void)EncryptPayload(kSecret, nonce, "text"), EConvertError) << nonce;
    }
}

} // namespace
} // namespace qv
