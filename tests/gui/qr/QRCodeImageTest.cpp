/*
 * Checks the drawing of a pairing QR code from two independent sides. The layout cases test only
 * the arithmetic that turns a symbol width and an area into a cell size and a bitmap size. The
 * drawing cases then render a real payload, compare each pixel with the modules of a separately
 * encoded symbol, and save the bitmap as a PNG for the external zbarimg reader. The last tests
 * cover an area too small for the symbol, text that cannot be encoded, and the cleared image.
 */
#include "uQRCodeImage.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>

namespace qv {
namespace {

// googletest finds this through argument-dependent lookup and prints a failing case by its name
// instead of its raw bytes. The constraint keeps the template away from types without a name
// member.
template <typename Case>
requires requires(const Case& c) {
    c.name;
}
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

// A pairing payload as the pairing window builds it (168 characters).
const std::string kPairingPayload =
    "QV3PAIR|3f2a9c0d81e64b7fa05c2d19e8b47a60|192.168.10.20|8888|9b1e4c7a2f0d83e65a71c4b90d2e6f38|"
    "5c8e1a4f7b2d9063e1f4a8c27d5b0e9134a6c8f2e07b5d91c3a8f6e24b7d0a19|1767225720";

// Runs zbarimg on the file and returns what it decoded (empty when it found nothing). `timeout`
// bounds the wait, so a hanging reader fails the test instead of stalling it.
std::string DecodeWithZbar(const QString& path) {
    // Error output is discarded and the exit status is not looked at, so a reader that fails to
    // start also shows up as an empty result.
    const std::string command = "timeout 60 zbarimg --quiet --raw '" + path.toStdString() + "' 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return {};
    std::string out;
    char buffer[512];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, n);
    pclose(pipe);
    // zbarimg ends its output with a newline; one is removed so that the result can equal the
    // payload exactly.
    if (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

// The column count includes the quiet zone of four modules on each side: version 1 has 21 + 8 = 29
// columns, version 40 has 177 + 8 = 185.
struct LayoutCase {
    const char* name;
    int columns;
    int side;
    int cell;
    int size;
};

class Layout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(Layout, WholePixelCellInsideTheMargins) {
    const TQRImageLayout layout = ComputeQRImageLayout(GetParam().columns, GetParam().side);
    EXPECT_EQ(layout.Cell, GetParam().cell);
    EXPECT_EQ(layout.Size, GetParam().size);
}

// The cell is the whole part of (side - 16) / columns, but at least 1, and the size is columns *
// cell + 16. With a side of 186, 170 / 57 gives 2 and a size of 130; one pixel more gives 171 / 57
// = 3 and 187. Because of the minimum, the size can exceed the side, as with 40 giving 73.
INSTANTIATE_TEST_SUITE_P(
    Table, Layout,
    ::testing::Values(LayoutCase{"WindowArea", 57, 166, 2, 130}, // (166 - 16) / 57 = 2.63
                      LayoutCase{"Area300", 57, 300, 4, 244},    // (300 - 16) / 57 = 4.98
                      LayoutCase{"ExactFit", 57, 16 + 57 * 3, 3, 187},
                      LayoutCase{"OnePixelShortOfTheNextCell", 57, 16 + 57 * 3 - 1, 2, 130},
                      LayoutCase{"OnePixelPerColumn", 57, 73, 1, 73},
                      LayoutCase{"TooSmallStillOnePixel", 57, 40, 1, 73}, LayoutCase{"NoArea", 57, 0, 1, 73},
                      LayoutCase{"NegativeArea", 57, -20, 1, 73}, LayoutCase{"Version1", 29, 166, 5, 161},
                      LayoutCase{"Version40", 185, 166, 1, 201}),
    [](const auto& test) { return test.param.name; });

// Every pixel of the bitmap against the module it belongs to: the margin and the quiet zone white,
// each module a cell x cell square of its colour.
void ExpectPaintedModules(const QImage& image, const TQRCode& code, int cell) {
    // A failed ASSERT leaves only this helper, not the test that called it.
    ASSERT_EQ(image.width(), code.Columns() * cell + 2 * kQRImageMargin);
    ASSERT_EQ(image.height(), image.width());
    int wrong = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const int mx = x - kQRImageMargin, my = y - kQRImageMargin;
            // The bounds are tested before the division, because -1 / 2 is 0 in C++ and a margin
            // pixel would otherwise count as part of the first module.
            const bool inSymbol = mx >= 0 && my >= 0 && mx < code.Columns() * cell && my < code.Rows() * cell;
            const bool dark = inSymbol && code.IsBlack(my / cell, mx / cell);
            // Mismatches are counted, so a misplaced symbol gives one failure rather than
            // thousands: the 130 x 130 bitmap alone has 16900 pixels.
            if (image.pixel(x, y) != (dark ? kQRDarkColour : kQRLightColour))
                ++wrong;
        }
    }
    EXPECT_EQ(wrong, 0);
}

struct DrawCase {
    const char* name;
    QSize area;
    int cell;
    int size;
};

class Draw : public ::testing::TestWithParam<DrawCase> {};

TEST_P(Draw, PaintsEveryModuleAndReadsBackAsThePayload) {
    QImage image;
    std::string error;
    ASSERT_TRUE(RenderQRCodeImage(kPairingPayload, GetParam().area, image, error)) << error;
    EXPECT_EQ(error, "");
    EXPECT_EQ(image.width(), GetParam().size);
    EXPECT_EQ(image.height(), GetParam().size);

    TQRCode code;
    ASSERT_TRUE(EncodeQRCode(kPairingPayload, code, error));
    // The expected sizes in the table hold only for 57 columns, so a payload that needs another
    // symbol version stops here.
    ASSERT_EQ(code.Columns(), 57);
    ExpectPaintedModules(image, code, GetParam().cell);

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("qr.png");
    ASSERT_TRUE(image.save(path, "PNG"));
    // The pixel comparison relies on the same encoder as the drawing; only this outside reader
    // shows that the symbol really carries the payload.
    EXPECT_EQ(DecodeWithZbar(path), kPairingPayload);
}

// The shorter side decides: 400 x 200 gives (200 - 16) / 57 = 3 and a size of 187, 120 x 500 gives
// 104 / 57 = 1 and 73.
INSTANTIATE_TEST_SUITE_P(Table, Draw,
                         ::testing::Values(DrawCase{"WindowArea", QSize(166, 166), 2, 130},
                                           DrawCase{"Area300", QSize(300, 300), 4, 244},
                                           DrawCase{"WideAreaUsesTheHeight", QSize(400, 200), 3, 187},
                                           DrawCase{"TallAreaUsesTheWidth", QSize(120, 500), 1, 73}),
                         [](const auto& test) { return test.param.name; });

TEST(DrawQR, TinyAreaStillDrawsOnePixelPerModule) {
    QImage image;
    std::string error;
    ASSERT_TRUE(RenderQRCodeImage(kPairingPayload, QSize(10, 10), image, error)) << error;
    TQRCode code;
    ASSERT_TRUE(EncodeQRCode(kPairingPayload, code, error));
    ExpectPaintedModules(image, code, 1);
}

// Both ends of the length limit are tried, one byte too many and no text at all; neither may alter
// the picture the caller already holds.
TEST(DrawQR, EncodingFailureLeavesTheImageAlone) {
    QImage image = ClearedQRCodeImage();
    const QImage before = image;
    std::string error;
    EXPECT_FALSE(RenderQRCodeImage(std::string(kQRMaxPayloadBytes + 1, 'a'), QSize(166, 166), image, error));
    EXPECT_EQ(error, "The QR code text is too long for a QR code");
    EXPECT_EQ(image, before);
    EXPECT_FALSE(RenderQRCodeImage("", QSize(166, 166), image, error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(image, before);
}

TEST(DrawQR, ClearedImageIsOneOpaqueWhitePixel) {
    const QImage image = ClearedQRCodeImage();
    ASSERT_EQ(image.size(), QSize(1, 1));
    // The pixel value is ARGB, so the top FF byte is what proves the pixel opaque.
    EXPECT_EQ(image.pixel(0, 0), 0xFFFFFFFFu);
}

} // namespace
} // namespace qv
