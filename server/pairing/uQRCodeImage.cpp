#include "uQRCodeImage.h"

#include <algorithm>
#include <cstdint>
#include <utility>

namespace qv {

TQRImageLayout ComputeQRImageLayout(int columns, int side) {
    TQRImageLayout layout;
    columns = std::max(columns, 1);
    // 64-bit so that no int argument can overflow; the results fit in int again because
    // columns * cell <= side - 2 * margin whenever cell > 1.
    const std::int64_t usable = static_cast<std::int64_t>(side) - 2 * kQRImageMargin;
    const std::int64_t cell = std::max<std::int64_t>(usable / columns, 1);
    layout.Cell = static_cast<int>(cell);
    layout.Size = static_cast<int>(static_cast<std::int64_t>(columns) * cell + 2 * kQRImageMargin);
    return layout;
}

QImage PaintQRCode(const TQRCode& code, int side) {
    const int columns = code.Columns();
    const int rows = code.Rows();
    const TQRImageLayout layout = ComputeQRImageLayout(columns, side);
    QImage image(layout.Size, layout.Size, QImage::Format_ARGB32);
    if (image.isNull())
        return image;
    image.fill(kQRLightColour);
    for (int r = 0; r < rows; ++r) {
        const int top = r * layout.Cell + kQRImageMargin;
        for (int c = 0; c < columns; ++c) {
            if (!code.IsBlack(r, c))
                continue;
            const int left = c * layout.Cell + kQRImageMargin;
            for (int y = top; y < top + layout.Cell; ++y) {
                QRgb* line = reinterpret_cast<QRgb*>(image.scanLine(y));
                std::fill(line + left, line + left + layout.Cell, kQRDarkColour);
            }
        }
    }
    return image;
}

bool RenderQRCodeImage(std::string_view payload, QSize area, QImage& out, std::string& error) {
    error.clear();
    TQRCode code;
    if (!EncodeQRCode(payload, code, error))
        return false;
    QImage image = PaintQRCode(code, std::min(area.width(), area.height()));
    if (image.isNull()) {
        error = "Unable to create the QR code bitmap";
        return false;
    }
    out = std::move(image);
    return true;
}

QImage ClearedQRCodeImage() {
    QImage image(1, 1, QImage::Format_ARGB32);
    image.fill(kQRLightColour);
    return image;
}

} // namespace qv
