// Painting a QR Code symbol into a bitmap for the pairing card, and the blank bitmap shown when no
// code is. Every module is a square of whole pixels, so its edges fall on pixel boundaries of the
// unscaled bitmap whatever the screen later does with it. Qt Gui only (QImage); no widgets.
#pragma once

#include <QImage>
#include <QSize>
#include <QtGui/qrgb.h>

#include <string>
#include <string_view>

#include "uQRCode.h"

namespace qv {

// White border painted around the symbol, on every side, in addition to its quiet zone.
inline constexpr int kQRImageMargin = 8;
inline constexpr QRgb kQRLightColour = 0xFFFFFFFFu; // opaque white: background and light modules
inline constexpr QRgb kQRDarkColour = 0xFF000000u;  // opaque black: dark modules

struct TQRImageLayout {
    int Cell = 1; // pixels per module side, >= 1
    int Size = 0; // bitmap side in pixels: columns * Cell + 2 * kQRImageMargin
};

// For `columns` modules per side (quiet zone included, 1..185) and an area whose smaller side is
// `side` units: cell = (side - 2 * margin) / columns with the fraction dropped, at least 1.
// The bitmap is never larger than `side` unless the cell had to be raised to 1.
TQRImageLayout ComputeQRImageLayout(int columns, int side);

// The symbol painted into a size x size ARGB32 bitmap for an area whose smaller side is `side`:
// light everywhere, dark cell x cell squares at (column * cell + margin, row * cell + margin).
// A null image when the bitmap cannot be allocated.
QImage PaintQRCode(const TQRCode& code, int side);

// Encodes `payload` (EncodeQRCode) and paints it for `area`, the image control's size in the
// window's units; on success `out` is the bitmap. False with the error text, `out` unchanged, when
// the text cannot be encoded or the bitmap cannot be allocated.
[[nodiscard]] bool RenderQRCodeImage(std::string_view payload, QSize area, QImage& out, std::string& error);

// What the image shows when no code is shown: 1 x 1 pixel, opaque white.
QImage ClearedQRCodeImage();

} // namespace qv
