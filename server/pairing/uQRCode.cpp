#include "uQRCode.h"

#include <qrencode.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

#include "uText.h"

namespace qv {
namespace {

struct TQRcodeDeleter {
    void operator()(QRcode* code) const { QRcode_free(code); }
};

// Well-formed UTF-8 to ISO-8859-1: code points up to U+007F are one byte already, U+0080..U+00FF
// are exactly the two-byte sequences led by 0xC2 and 0xC3. Anything else has no Latin-1 byte.
bool ToLatin1(std::string_view utf8, std::string& latin1) {
    latin1.clear();
    latin1.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        if (lead < 0x80) {
            latin1.push_back(static_cast<char>(lead));
        } else if ((lead == 0xC2 || lead == 0xC3) && i + 1 < utf8.size()) {
            const auto trail = static_cast<unsigned char>(utf8[++i]);
            latin1.push_back(static_cast<char>(((lead & 0x03) << 6) | (trail & 0x3F)));
        } else {
            return false;
        }
    }
    return true;
}

} // namespace

bool TQRCode::IsBlack(int row, int column) const {
    const int r = row - kQRQuietZone;
    const int c = column - kQRQuietZone;
    if (r < 0 || c < 0 || r >= FSymbolSize || c >= FSymbolSize)
        return false;
    return FDark[static_cast<std::size_t>(r) * static_cast<std::size_t>(FSymbolSize) +
                 static_cast<std::size_t>(c)] != 0;
}

bool EncodeQRCode(std::string_view payload, TQRCode& code, std::string& error) {
    error.clear();
    if (payload.empty()) {
        error = "The QR code text is empty";
        return false;
    }
    std::string bytes;
    if (!IsValidUtf8(payload) || !ToLatin1(payload, bytes)) {
        error = "The QR code text holds a character outside ISO-8859-1";
        return false;
    }
    if (bytes.size() > kQRMaxPayloadBytes) {
        error = "The QR code text is too long for a QR code";
        return false;
    }

    // Version 0 asks for the smallest version that holds the data; encodeData makes one 8-bit
    // segment and writes no ECI header.
    errno = 0;
    const std::unique_ptr<QRcode, TQRcodeDeleter> symbol(
        QRcode_encodeData(static_cast<int>(bytes.size()),
                          reinterpret_cast<const unsigned char*>(bytes.data()), 0, QR_ECLEVEL_L));
    if (!symbol) {
        const int cause = errno;
        error = cause == ERANGE ? std::string("The QR code text is too long for a QR code")
                                : std::string("Unable to encode the QR code: ") + std::strerror(cause);
        return false;
    }
    if (symbol->version < 1 || symbol->version > 40 || symbol->width != 17 + 4 * symbol->version) {
        error = "The QR encoder returned a malformed symbol";
        return false;
    }

    const auto width = static_cast<std::size_t>(symbol->width);
    std::vector<std::uint8_t> dark(width * width);
    // Bit 0 of each module byte is its colour; the other bits only say which pattern it belongs to.
    for (std::size_t i = 0; i < dark.size(); ++i)
        dark[i] = symbol->data[i] & 1U;

    code.FVersion = symbol->version;
    code.FSymbolSize = symbol->width;
    code.FDark = std::move(dark);
    return true;
}

} // namespace qv
