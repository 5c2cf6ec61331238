/*
 * Checks the QR encoder by reading finished symbols back module by module: chosen version, size,
 * quiet zone, finder patterns, format information and refused input. Two coordinate systems meet
 * here: IsBlack counts from the outer edge of the quiet zone, while the pattern checks count from
 * the symbol's own corner and add kQRQuietZone. The expected format words are computed in the test
 * itself, so the encoder is not checked against its own tables. Payloads arrive as UTF-8 but take
 * one byte per ISO-8859-1 character in the symbol, which is why some limits count characters
 * rather than input bytes.
 */
#include "uQRCode.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace qv {
namespace {

// One printer serves both case structs. The constraint restricts it to types with a name member,
// so other types keep GoogleTest's own printing.
template <typename Case>
requires requires(const Case& c) {
    c.name;
}
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

// Repeats a whole unit, not a single char, so a two-byte UTF-8 character stays intact: 17 times
// U+00E9 gives 34 input bytes but 17 characters.
std::string Repeat(std::string_view unit, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i)
        out.append(unit);
    return out;
}

// A pairing payload as the pairing window builds it: tag, server id, address, port, pairing id,
// pairing secret, expiry. 168 characters.
const std::string kPairingPayload =
    "QV3PAIR|3f2a9c0d81e64b7fa05c2d19e8b47a60|192.168.10.20|8888|9b1e4c7a2f0d83e65a71c4b90d2e6f38|"
    "5c8e1a4f7b2d9063e1f4a8c27d5b0e9134a6c8f2e07b5d91c3a8f6e24b7d0a19|1767225720";

// Reads one copy of the 15-bit format information. Copy 0 runs around the top left finder,
// copy 1 down the top right and across the bottom left one; positions are in symbol modules.
int ReadFormatBits(const TQRCode& code, int copy) {
    const auto dark = [&](int row, int column) {
        return code.IsBlack(row + kQRQuietZone, column + kQRQuietZone);
    };
    const int n = code.SymbolSize();
    int bits = 0;
    // Bits are shifted in from the right, so the first module read ends up as bit 14 and the last
    // as bit 0. Both copies must be walked in matching order for their values to be equal.
    const auto push = [&](bool bit) { bits = (bits << 1) | (bit ? 1 : 0); };
    if (copy == 0) {
        for (int c = 0; c <= 5; ++c)
            push(dark(8, c));
        // Column 6 is skipped here, and row 6 in the loop below, because the timing patterns run
        // there. The three parts give 6 + 3 + 6 = 15 bits.
        push(dark(8, 7));
        push(dark(8, 8));
        push(dark(7, 8));
        for (int r = 5; r >= 0; --r)
            push(dark(r, 8));
    } else {
        // Seven modules going up column 8, then eight along row 8, again 15 bits. The walk stops
        // at row n - 7 because the module above it, at row n - 8, is the fixed dark module and
        // holds no format bit.
        for (int r = n - 1; r >= n - 7; --r)
            push(dark(r, 8));
        for (int c = n - 8; c < n; ++c)
            push(dark(8, c));
    }
    return bits;
}

// The format information word of error correction level bits `level` and mask `mask`: a BCH(15,5)
// code with generator 0x537, masked with 0x5412.
int FormatWord(int level, int mask) {
    // For level 1 and mask 0, data is 8 and the remainder starts as 0x2000. Bit 13 is set, giving
    // 0x2000 ^ 0x29B8 = 0x09B8; then bit 11 gives 0x09B8 ^ 0x0A6E = 0x03D6. Joined with the data
    // this is 0x23D6, and the final mask makes it 0x77C4.
    const int data = (level << 3) | mask;
    int remainder = data << 10;
    for (int bit = 14; bit >= 10; --bit)
        if (remainder & (1 << bit))
            remainder ^= 0x537 << (bit - 10);
    return ((data << 10) | remainder) ^ 0x5412;
}

struct VersionCase {
    const char* name;
    std::string payload;
    int version;
};

class SmallestVersion : public ::testing::TestWithParam<VersionCase> {};

TEST_P(SmallestVersion, ChoosesTheSmallestVersionHoldingTheBytesAtLevelL) {
    TQRCode code;
    std::string error;
    ASSERT_TRUE(EncodeQRCode(GetParam().payload, code, error)) << error;
    EXPECT_EQ(error, "");
    EXPECT_EQ(code.Version(), GetParam().version);
    // A symbol grows by four modules per version. Version 8 gives 17 + 32 = 49, and the quiet zone
    // on both sides adds 8, so Rows() is 57.
    EXPECT_EQ(code.SymbolSize(), 17 + 4 * GetParam().version);
    EXPECT_EQ(code.Rows(), code.SymbolSize() + 8);
    EXPECT_EQ(code.Columns(), code.Rows());
}

// Byte capacities at level L: 17, 32, 53, ..., 154 (version 7), 192 (8), ..., 2953 (40). A level
// above L holds fewer bytes, so hitting each boundary also pins the level.
INSTANTIATE_TEST_SUITE_P(
    Table, SmallestVersion,
    ::testing::Values(
        VersionCase{"OneByte", "Q", 1}, VersionCase{"Version1Full", Repeat("a", 17), 1},
        VersionCase{"Version2First", Repeat("a", 18), 2}, VersionCase{"Version2Full", Repeat("a", 32), 2},
        VersionCase{"Version3First", Repeat("a", 33), 3}, VersionCase{"Version7Full", Repeat("a", 154), 7},
        VersionCase{"Version8First", Repeat("a", 155), 8}, VersionCase{"PairingPayload", kPairingPayload, 8},
        VersionCase{"Version8Full", Repeat("a", 192), 8}, VersionCase{"Version9First", Repeat("a", 193), 9},
        VersionCase{"Version40Full", Repeat("a", kQRMaxPayloadBytes), 40},
        // Digits only would fit a smaller numeric-mode symbol; byte mode keeps them at 8 bits.
        VersionCase{"DigitsStayInByteMode", Repeat("7", 18), 2},
        // U+00E9 is two bytes of UTF-8 but one byte in the symbol.
        VersionCase{"Latin1CharactersAreOneByte", Repeat("\xC3\xA9", 17), 1},
        VersionCase{"Latin1CharactersOverflow", Repeat("\xC3\xA9", 18), 2},
        VersionCase{"NulIsAByte", std::string(17, '\0'), 1}),
    [](const auto& test) { return test.param.name; });

TEST(QRCode, PairingPayloadHas57ModulesWithALightQuietZone) {
    // The 57 below depends on this length: 168 bytes lie between 155 and 192, the range of version
    // 8. A changed payload fails here first, before the size checks become confusing.
    ASSERT_EQ(kPairingPayload.size(), 168u);
    TQRCode code;
    std::string error;
    ASSERT_TRUE(EncodeQRCode(kPairingPayload, code, error)) << error;
    ASSERT_EQ(code.Rows(), 57);
    ASSERT_EQ(code.Columns(), 57);
    for (int i = 0; i < 57; ++i) {
        // Each pass checks one line of the border on all four sides, with 56 as the last row and
        // column index.
        for (int q = 0; q < kQRQuietZone; ++q) {
            EXPECT_FALSE(code.IsBlack(q, i));
            EXPECT_FALSE(code.IsBlack(56 - q, i));
            EXPECT_FALSE(code.IsBlack(i, q));
            EXPECT_FALSE(code.IsBlack(i, 56 - q));
        }
    }
    // Coordinates outside the code read as light, negative or too large alike, so callers may
    // probe past the edge.
    EXPECT_FALSE(code.IsBlack(-1, 10));
    EXPECT_FALSE(code.IsBlack(10, 57));
    EXPECT_FALSE(code.IsBlack(1000, -1000));
}

TEST(QRCode, FinderPatternsSitJustInsideTheQuietZone) {
    TQRCode code;
    std::string error;
    ASSERT_TRUE(EncodeQRCode(kPairingPayload, code, error)) << error;
    const int n = code.SymbolSize();
    // Row and column of the top left, top right and bottom left finder; the bottom right corner
    // has none.
    const int corners[][2] = {{0, 0}, {0, n - 7}, {n - 7, 0}};
    for (const auto& corner : corners) {
        // Running from -1 to 7 takes in the light separator around the 7 by 7 finder. Where that
        // border falls outside the symbol, as row -1 does at the top left corner, the module is
        // skipped.
        for (int r = -1; r <= 7; ++r) {
            for (int c = -1; c <= 7; ++c) {
                const int row = corner[0] + r, column = corner[1] + c;
                if (row < 0 || column < 0 || row >= n || column >= n)
                    continue;
                const bool inside = r >= 0 && r <= 6 && c >= 0 && c <= 6;
                const bool ring = inside && (r == 0 || r == 6 || c == 0 || c == 6);
                const bool centre = r >= 2 && r <= 4 && c >= 2 && c <= 4;
                // Dark are the outer ring and the 3 by 3 centre. All else in reach, such as module
                // 1,1 between them or the separator, must be light.
                EXPECT_EQ(code.IsBlack(row + kQRQuietZone, column + kQRQuietZone), ring || centre)
                    << "finder at " << corner[0] << "," << corner[1] << " module " << r << "," << c;
            }
        }
    }
}

TEST(QRCode, FormatInformationSaysLevelLInBothCopies) {
    for (const std::string& payload : {kPairingPayload, std::string("QV3"), Repeat("x", 400)}) {
        TQRCode code;
        std::string error;
        ASSERT_TRUE(EncodeQRCode(payload, code, error)) << error;
        const int first = ReadFormatBits(code, 0);
        EXPECT_EQ(ReadFormatBits(code, 1), first);
        // The mask is the encoder's choice, so all 32 pairs of level and mask are tried against
        // the word that was read. If none matches, both stay at -1 and the two checks fail.
        int level = -1, mask = -1;
        for (int l = 0; l < 4; ++l)
            for (int m = 0; m < 8; ++m)
                if (FormatWord(l, m) == first)
                    level = l, mask = m;
        EXPECT_EQ(level, 1) << "level bits 01 stand for L";
        EXPECT_GE(mask, 0);
    }
}

struct RefusalCase {
    const char* name;
    std::string payload;
    std::string error;
};

class Refusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(Refusal, LeavesTheCodeUnchangedAndSaysWhy) {
    TQRCode code;
    std::string error;
    // A small valid code is made first, so that there is something a refused call could damage: 6
    // bytes fit version 1, which has 21 + 8 = 29 rows.
    ASSERT_TRUE(EncodeQRCode("before", code, error));
    const int rows = code.Rows();
    EXPECT_FALSE(EncodeQRCode(GetParam().payload, code, error));
    EXPECT_EQ(error, GetParam().error);
    EXPECT_EQ(code.Rows(), rows);
}

// The Latin-1 case is one character over the limit, though its UTF-8 form is twice as long.
// Ill-formed UTF-8, here a lead byte with nothing after it, gets the same message as a character
// above U+00FF.
INSTANTIATE_TEST_SUITE_P(
    Table, Refusal,
    ::testing::Values(RefusalCase{"Empty", "", "The QR code text is empty"},
                      RefusalCase{"OneByteOverVersion40", Repeat("a", kQRMaxPayloadBytes + 1),
                                  "The QR code text is too long for a QR code"},
                      RefusalCase{"Latin1OverVersion40", Repeat("\xC3\xA9", kQRMaxPayloadBytes + 1),
                                  "The QR code text is too long for a QR code"},
                      RefusalCase{"CharacterAboveLatin1", "QV3PAIR|\xE6\x89\x8B",
                                  "The QR code text holds a character outside ISO-8859-1"},
                      RefusalCase{"IllFormedUtf8", "QV3PAIR|\xC3",
                                  "The QR code text holds a character outside ISO-8859-1"}),
    [](const auto& test) { return test.param.name; });

// A default-constructed code can be queried before anything is encoded: version 0 lies outside the
// real range of 1 to 40, and IsBlack answers false with no modules present.
TEST(QRCode, EmptyCodeHasNoModules) {
    const TQRCode code;
    EXPECT_EQ(code.Version(), 0);
    EXPECT_EQ(code.Rows(), 0);
    EXPECT_FALSE(code.IsBlack(0, 0));
}

} // namespace
} // namespace qv
