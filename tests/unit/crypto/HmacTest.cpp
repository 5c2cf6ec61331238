/*
 * Checks HMAC-SHA-256 over hex keys and the two keys derived from a shared secret. Published
 * vectors fix the results, bad keys must raise EConvertError, and further tests pin how keys of
 * different lengths enter the MAC and that messages are taken byte for byte. The derivation tests
 * compute the expected keys with OpenSSL: the secret is the HMAC key and a fixed label is the
 * message. The derived authentication key then serves, as hex, as the key of a further MAC.
 */
#include "CryptoTestSupport.h"
#include "uText.h"

#include <gtest/gtest.h>

#include <ostream>

namespace qv {
namespace {

using test::Hex;

std::string Repeat(std::string_view unit, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i)
        out += unit;
    return out;
}

struct THmacVector {
    const char* name;
    std::string keyHex;
    std::string message;
    std::string macHex; // case 5 gives only the first 128 bits
    friend void PrintTo(const THmacVector& c, std::ostream* os) { *os << c.name; }
};

// RFC 4231 section 4, test cases 1 to 7, HMAC-SHA-256 results; keys passed as the hex of their bytes.
const THmacVector kRfc4231[] = {
    {"case1", Repeat("0b", 20), "Hi There",
     "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
    {"case2", "4a656665", "what do ya want for nothing?",
     "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
    {"case3", Repeat("aa", 20), std::string(50, '\xdd'),
     "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
    {"case4", "0102030405060708090a0b0c0d0e0f10111213141516171819", std::string(50, '\xcd'),
     "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
    {"case5_truncated", Repeat("0c", 20), "Test With Truncation", "a3b6167473100ee06e0c796c2955552b"},
    {"case6_key_longer_than_block", Repeat("aa", 131),
     "Test Using Larger Than Block-Size Key - Hash Key First",
     "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
    {"case7_long_key_and_data", Repeat("aa", 131),
     "This is a test using a larger than block-size key and a larger than block-size data. The key needs to "
     "be "
     "hashed before being used by the HMAC algorithm.",
     "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
};

class HmacVectorTest : public ::testing::TestWithParam<THmacVector> {};

TEST_P(HmacVectorTest, MatchesTheRfcResult) {
    const auto& v = GetParam();
    const std::string mac = HmacSha256Hex(v.keyHex, v.message);
    ASSERT_EQ(mac.size(), 64u);
    // Compares as many digits as the vector supplies. Case 5 has 32 of them, 128 of the 256 bits;
    // the size check above makes sure that the full result was still returned.
    EXPECT_EQ(mac.substr(0, v.macHex.size()), v.macHex);
    // Hex keys are read in either case; the result is always lowercase.
    EXPECT_EQ(HmacSha256Hex(AsciiUpperCase(v.keyHex), v.message), mac);
}

INSTANTIATE_TEST_SUITE_P(Rfc4231, HmacVectorTest, ::testing::ValuesIn(kRfc4231),
                         [](const auto& test) { return std::string(test.param.name); });

class HmacBadKeyTest : public ::testing::TestWithParam<std::string> {};

TEST_P(HmacBadKeyTest, RaisesTheConversionError) {
    // A try block instead of EXPECT_THROW, because the message text is checked as well as the
    // exception type.
    try {
        (void)HmacSha256Hex(GetParam(), "message");
        FAIL() << "no exception for key \"" << GetParam() << "\"";
    } catch (const EConvertError& e) {
        EXPECT_STREQ(e.what(), "Invalid hexadecimal HMAC key");
    }
}

// Each key fails by its length, by a character, or by both. The last one is 64 valid digits
// followed by q, so a parser that stopped after a full 32-byte key would wrongly accept it.
// Spaces, a line feed and a 0x prefix are not skipped either.
INSTANTIATE_TEST_SUITE_P(Keys, HmacBadKeyTest,
                         ::testing::Values("", "a", "abc", "0g", "g0", "zz", " 0b", "0b ", "0b\n", "0x0b",
                                           std::string("0\0", 2), Repeat("ab", 32) + "q"));

// Keys longer than the 64-byte block are replaced by their digest; a key of exactly 64 bytes is not.
TEST(HmacKeyLengthTest, KeysBeyondOneBlockAreHashedFirst) {
    test::TRandom random(0x4b);
    // 65 is the shortest length over one block, where a wrong comparison at the limit would show.
    for (std::size_t keyLength : {65u, 100u, 131u}) {
        const TBytes key = random.Data(keyLength);
        const std::string digestKeyHex = BytesToHex(Sha256Digest(key));
        EXPECT_EQ(HmacSha256Hex(BytesToHex(key), "payload"), HmacSha256Hex(digestKeyHex, "payload"))
            << keyLength;
    }
    // At exactly 64 bytes the key is used as it is, so keying with its digest must give a
    // different MAC. This fails if the limit is tested with >= instead of >.
    const TBytes blockKey = random.Data(64);
    EXPECT_NE(HmacSha256Hex(BytesToHex(blockKey), "payload"),
              HmacSha256Hex(BytesToHex(Sha256Digest(blockKey)), "payload"));
}

// Zero padding makes a short key and the same key with trailing zero bytes equivalent, as RFC 2104 says;
// a key differing in one bit anywhere gives another result.
TEST(HmacKeyLengthTest, ShortKeysAreZeroPaddedAndEveryKeyBitCounts) {
    EXPECT_EQ(HmacSha256Hex("0b0b", "m"), HmacSha256Hex("0b0b0000", "m"));
    const std::string key = Repeat("5a", 32);
    const std::string mac = HmacSha256Hex(key, "m");
    // Walks over the 64 hex digits, not the 32 bytes, so that the high and the low half of each
    // key byte are both changed once.
    for (std::size_t i = 0; i < key.size(); ++i) {
        std::string changed = key;
        // The key alternates between 5 and a. 5 to 4 is 0101 to 0100 and a to b is 1010 to 1011,
        // so each change flips the lowest bit of one digit and the key stays valid hex.
        changed[i] = changed[i] == '5' ? '4' : 'b';
        EXPECT_NE(HmacSha256Hex(changed, "m"), mac) << "hex digit " << i;
    }
}

TEST(HmacMessageTest, MessageIsTakenAsItsUtf8Bytes) {
    const std::string key = Repeat("11", 32);
    // Holds UTF-8 sequences of two, three and four bytes next to ASCII, so a conversion to another
    // encoding before hashing would change the MAC.
    const std::string text = "Caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80";
    EXPECT_EQ(HmacSha256Hex(key, text), BytesToHex(test::OpenSslHmacSha256(Hex(key), test::Bytes(text))));
    EXPECT_NE(HmacSha256Hex(key, "abc"), HmacSha256Hex(key, "abd"));
    EXPECT_NE(HmacSha256Hex(key, "abc"), HmacSha256Hex(key, "abc\n"));
}

// The labels are the messages of the key derivation. Changing one character gives other keys than
// a peer that still uses the old text, and the two sides no longer agree.
TEST(KeyDerivationTest, LabelsAreFixedAsciiOfTheAgreedLengths) {
    EXPECT_EQ(AuthKeyLabel, "QV3-AUTH-KEY");
    EXPECT_EQ(EncKeyLabel, "QV3-ENC-KEY");
    EXPECT_EQ(AuthKeyLabel.size(), 12u);
    EXPECT_EQ(EncKeyLabel.size(), 11u);
}

TEST(KeyDerivationTest, KeysAreTheMacsOfTheLabelsUnderTheSecret) {
    // The second half has uppercase letters, so the comparison with the lowercased secret below
    // really covers both cases.
    const std::string secret = "00112233445566778899aabbccddeeff00112233445566778899AABBCCDDEEFF";
    const TBytes secretBytes = Hex(secret);
    const TBytes auth = test::OpenSslHmacSha256(secretBytes, test::Bytes(AuthKeyLabel));
    const TBytes enc = test::OpenSslHmacSha256(secretBytes, test::Bytes(EncKeyLabel));

    EXPECT_EQ(DeriveAuthKeyHex(secret), BytesToHex(auth));
    EXPECT_EQ(DeriveEncKey(secret), enc);
    EXPECT_EQ(DeriveAuthKeyHex(AsciiLowerCase(secret)), DeriveAuthKeyHex(secret));
    EXPECT_NE(TBytes(auth), enc);

    // A proof is keyed with the 32 bytes behind the 64 hex characters of the authentication key.
    const std::string canonical = "QV3\nPING\nserver\ndevice\n7\nchallenge";
    EXPECT_EQ(HmacSha256Hex(DeriveAuthKeyHex(secret), canonical),
              BytesToHex(test::OpenSslHmacSha256(auth, test::Bytes(canonical))));
}

// A secret that cannot be read as hex, the empty one included, raises instead of yielding a key
// that no peer shares.
TEST(KeyDerivationTest, NonHexSecretRaises) {
    EXPECT_THROW((void)DeriveAuthKeyHex("not hex"), EConvertError);
    EXPECT_THROW((void)DeriveEncKey(""), EConvertError);
}

} // namespace
} // namespace qv
