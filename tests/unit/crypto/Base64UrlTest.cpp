/*
 * Checks the URL-safe Base64 encoder and decoder against fixed vectors, against OpenSSL's standard
 * decoder and against each other. The encoder has one accepted form, without padding, while the
 * decoder is held to a wider set: either alphabet, with or without padding. Refused texts must
 * also leave the output empty.
 */
#include "CryptoTestSupport.h"

#include <gtest/gtest.h>

#include <ostream>

namespace qv {
namespace {

using test::Bytes;

// RFC 4648 section 10, without the padding, and bytes that need the two URL-safe characters.
TEST(Base64UrlEncodeTest, Rfc4648VectorsWithoutPadding) {
    // The bytes FB FF split into 111110, 111111 and 1111 filled up with 00, which are 62, 63 and
    // 60, hence "-_8".
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"f", "Zg"},
        {"fo", "Zm8"},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg"},
        {"fooba", "Zm9vYmE"},
        {"foobar", "Zm9vYmFy"},
        {"\xfb\xff", "-_8"},
        {"\xff\xff\xff", "____"},
        {std::string("\xf8\x00\x00", 3), "-AAA"},
    };
    for (const auto& [plain, encoded] : cases)
        EXPECT_EQ(Base64UrlEncode(Bytes(plain)), encoded) << encoded;
}

struct TDecodeCase {
    const char* name;
    std::string text;
    bool ok;
    std::string bytes;
    // Makes a failure message show the row's name instead of a dump of its fields.
    friend void PrintTo(const TDecodeCase& c, std::ostream* os) { *os << c.name; }
};

// Padding may be missing or incomplete but may not run past a multiple of four: "Zg=" passes,
// "Zm8==" does not. A single leftover character carries six bits, too few for a byte, so such
// lengths fail. In "Zh" the last four bits are 0001 and are dropped, which leaves "f".
const TDecodeCase kDecodeCases[] = {
    {"empty", "", true, ""},
    {"two_chars", "Zg", true, "f"},
    {"two_chars_one_pad", "Zg=", true, "f"},
    {"two_chars_two_pads", "Zg==", true, "f"},
    {"two_chars_three_pads", "Zg===", false, ""},
    {"three_chars", "Zm8", true, "fo"},
    {"three_chars_one_pad", "Zm8=", true, "fo"},
    {"three_chars_two_pads", "Zm8==", false, ""},
    {"full_group", "Zm9v", true, "foo"},
    {"full_group_then_pad", "Zm9v=", false, ""},
    {"url_safe_characters", "-_8", true, "\xfb\xff"},
    {"standard_characters", "+/8", true, "\xfb\xff"},
    {"one_char", "Z", false, ""},
    {"length_1_mod_4", "Zm9vY", false, ""},
    {"length_1_mod_4_padded", "Zm9vY===", false, ""},
    {"only_padding", "====", false, ""},
    {"single_pad", "=", false, ""},
    {"pad_in_the_middle", "Zg==Zg==", false, ""},
    {"pad_inside_group", "Z=g=", false, ""},
    {"space", "Zm9v Zg", false, ""},
    {"line_break", "Zm9v\n", false, ""},
    {"percent", "Zm9%", false, ""},
    {"dot", "Zm.v", false, ""},
    {"non_ascii", "Zm\xc3\xa9", false, ""},
    {"nul", std::string("Zm\0v", 4), false, ""},
    {"nonzero_unused_bits", "Zh", true, "f"},
};

class Base64UrlDecodeTest : public ::testing::TestWithParam<TDecodeCase> {};

TEST_P(Base64UrlDecodeTest, DecodesOrFailsWithEmptyOutput) {
    const auto& c = GetParam();
    // Starts non-empty so that a refused text passes only if the decoder clears the output.
    TBytes out = {1, 2, 3};
    EXPECT_EQ(Base64UrlDecodeBytes(c.text, out), c.ok);
    EXPECT_EQ(out, Bytes(c.bytes));
}

INSTANTIATE_TEST_SUITE_P(Texts, Base64UrlDecodeTest, ::testing::ValuesIn(kDecodeCases),
                         [](const auto& test) { return std::string(test.param.name); });

// Three characters with "-" and "_" decode like the standard text with "+" and "/" and one "=".
TEST(Base64UrlDecodeTest, UrlTextEqualsStandardDecodingWithPadding) {
    const char* texts[] = {"-_8", "a-b", "_-A", "--_"};
    for (const char* url : texts) {
        std::string standard = url;
        for (auto& c : standard)
            c = c == '-' ? '+' : c == '_' ? '/' : c;
        standard += '=';
        unsigned char decoded[4];
        // EVP_DecodeBlock counts the padded position as a zero value and still reports three bytes
        // for a group of four characters.
        ASSERT_EQ(EVP_DecodeBlock(decoded, reinterpret_cast<const unsigned char*>(standard.data()), 4), 3);
        TBytes out;
        ASSERT_TRUE(Base64UrlDecodeBytes(url, out)) << url;
        EXPECT_EQ(out, TBytes(decoded, decoded + 2)) << url; // the padded group carries two bytes
    }
}

TEST(Base64UrlRoundTripTest, EncodeThenDecodeGivesTheBytes) {
    test::TRandom random(0xb64);
    for (std::size_t n = 0; n <= 300; ++n) {
        const TBytes bytes = random.Data(n);
        const std::string text = Base64UrlEncode(bytes);
        // This is 4n/3 rounded up, the length without padding: 1, 2 and 3 bytes give 2, 3 and 4
        // characters.
        ASSERT_EQ(text.size(), (4 * n + 2) / 3) << n;
        ASSERT_EQ(text.find_first_of("+/="), std::string::npos) << text;
        TBytes back;
        ASSERT_TRUE(Base64UrlDecodeBytes(text, back)) << text;
        ASSERT_EQ(back, bytes) << text;
        if (n % 3 != 0) { // the padded form reads the same
            // One byte left over takes two signs and two bytes take one; full groups are skipped
            // because padding after them is refused.
            const std::string padded = text + std::string(3 - n % 3, '=');
            ASSERT_TRUE(Base64UrlDecodeBytes(padded, back)) << padded;
            ASSERT_EQ(back, bytes) << padded;
        }
    }
}

} // namespace
} // namespace qv
