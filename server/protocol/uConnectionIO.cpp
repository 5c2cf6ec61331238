#include "uConnectionIO.h"

#include "uLocalization.h"
#include "uProtocolGrammar.h"
#include "uText.h"

namespace qv {
namespace {

// A connection that the server closed to make room for others was refused by the server, and its
// line says so; every other broken connection went away on its own or at shutdown.
[[noreturn]] void FailConnection(const std::string& error) {
    if (error == kClosedToMakeRoom) {
        throw std::runtime_error(error);
    }
    throw EConnectionLost(error.empty() ? std::string(kNotConnected) : error);
}

} // namespace

std::string ReadRequestLine(TLineConnection& AConnection) {
    TLineReadResult read = AConnection.ReadLine(kLineTimeoutMs);
    switch (read.Status) {
    case TLineReadStatus::lrLine:
        return std::move(read.Line);
    case TLineReadStatus::lrTimeout:
        return std::string();
    case TLineReadStatus::lrClosed:
        throw EPeerClosed();
    case TLineReadStatus::lrFailed:
        FailConnection(read.Error);
    case TLineReadStatus::lrTooLong:
        break;
    }
    throw std::runtime_error(read.Error.empty() ? std::string(kNotConnected) : read.Error);
}

void WriteReply(TLineConnection& AConnection, std::string_view AText) {
    std::string error;
    if (!AConnection.WriteLine(AText, error)) {
        FailConnection(error);
    }
}

std::string UnauthorizedLogLine(std::string_view APeerIP, std::string_view AReason) {
    // The reason may be an exception's or the system's text: shown, never obeyed.
    return FormatText(LocalizedText(ltLogUnauthorized), {APeerIP, ShownText(AReason)});
}

} // namespace qv
