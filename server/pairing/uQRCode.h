// The QR Code symbol of a text (ISO/IEC 18004) as a matrix of modules, quiet zone included.
// The symbol is one byte-mode segment without an ECI header, error correction level L, in the
// smallest version from 1 to 40 that holds the data; the mask is the encoder's choice by the
// standard's penalty rules. Drawing the matrix is a separate concern (uQRCodeImage.h).
// Qt-free; encoding is reentrant.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

// Light modules around the symbol, on every side, as the standard asks of a reader's view.
inline constexpr int kQRQuietZone = 4;
// Byte capacity of the largest symbol (version 40) at level L.
inline constexpr std::size_t kQRMaxPayloadBytes = 2953;

class TQRCode {
public:
    // 1..40 once encoded; 0 for a default-constructed (empty) code.
    int Version() const { return FVersion; }
    // Modules per side of the symbol itself: 17 + 4 * version, 21..177 (0 when empty).
    int SymbolSize() const { return FSymbolSize; }
    // Modules per side with the quiet zone: SymbolSize() + 2 * kQRQuietZone, 29..185 (0 when empty).
    // Rows() == Columns().
    int Rows() const { return FSymbolSize == 0 ? 0 : FSymbolSize + 2 * kQRQuietZone; }
    int Columns() const { return Rows(); }
    // True for a dark module; row and column count from the top left corner of the quiet zone,
    // 0 <= row < Rows(), 0 <= column < Columns(). False in the quiet zone and outside the matrix.
    bool IsBlack(int row, int column) const;

private:
    friend bool EncodeQRCode(std::string_view payload, TQRCode& code, std::string& error);

    int FVersion = 0;
    int FSymbolSize = 0;
    std::vector<std::uint8_t> FDark; // FSymbolSize * FSymbolSize, row by row, 1 = dark
};

// Encodes the text, given as UTF-8, with one byte per character (ISO-8859-1). False with an error
// text, and `code` unchanged, when the text is empty, is not well-formed UTF-8, holds a character
// above U+00FF, or is longer than kQRMaxPayloadBytes characters.
[[nodiscard]] bool EncodeQRCode(std::string_view payload, TQRCode& code, std::string& error);

} // namespace qv
