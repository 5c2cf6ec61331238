#include "uConnectionIO.h"

#include "uLocalization.h"
#include "uProtocolGrammar.h"

namespace qv {

std::string ReadRequestLine(TLineConnection& AConnection) {
    TLineReadResult read = AConnection.ReadLine(kLineTimeoutMs);
    switch (read.Status) {
    case TLineReadStatus::lrLine:
        return std::move(read.Line);
    case TLineReadStatus::lrTimeout:
        return std::string();
    case TLineReadStatus::lrClosed:
        throw EPeerClosed();
    case TLineReadStatus::lrTooLong:
    case TLineReadStatus::lrFailed:
        break;
    }
    throw std::runtime_error(read.Error.empty() ? std::string(kNotConnected) : read.Error);
}

void WriteReply(TLineConnection& AConnection, std::string_view AText) {
    std::string error;
    if (!AConnection.WriteLine(AText, error)) {
        throw std::runtime_error(error.empty() ? std::string(kNotConnected) : error);
    }
}

std::string UnauthorizedLogLine(std::string_view APeerIP, std::string_view AReason) {
    return FormatText(LocalizedText(ltLogUnauthorized), {APeerIP, AReason});
}

} // namespace qv
