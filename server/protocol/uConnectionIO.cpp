#include "uConnectionIO.h"

#include "uLocalization.h"
#include "uProtocolGrammar.h"
#include "uText.h"

namespace qv {
namespace {

// A connection that the server closed to make room for others was refused by the server, and its
// line says so; every other broken connection went away on its own or at shutdown.
TExchangeStep Failed(std::string error) {
    if (error == kClosedToMakeRoom) {
        return {TExchangeOutcome::eoRefused, std::move(error)};
    }
    return {TExchangeOutcome::eoLost, error.empty() ? std::string(kNotConnected) : std::move(error)};
}

} // namespace

TExchangeStep ReadRequestLine(TLineConnection& AConnection, std::string& ALine) {
    ALine.clear();
    TLineReadResult read = AConnection.ReadLine(kLineTimeoutMs);
    switch (read.Status) {
    case TLineReadStatus::lrLine:
        ALine = std::move(read.Line);
        return {};
    case TLineReadStatus::lrTimeout:
        return {};
    case TLineReadStatus::lrClosed:
        return {TExchangeOutcome::eoPeerClosed, {}};
    case TLineReadStatus::lrFailed:
        return Failed(std::move(read.Error));
    case TLineReadStatus::lrTooLong:
        break;
    }
    return {TExchangeOutcome::eoRefused, read.Error.empty() ? std::string(kNotConnected) : read.Error};
}

TExchangeStep WriteReply(TLineConnection& AConnection, std::string_view AText) {
    std::string error;
    if (!AConnection.WriteLine(AText, error)) {
        return Failed(std::move(error));
    }
    return {};
}

std::string UnauthorizedLogLine(std::string_view APeerIP, std::string_view AReason) {
    // The reason may be an exception's or the system's text: shown, never obeyed.
    return FormatText(LocalizedText(ltLogUnauthorized), {APeerIP, ShownText(AReason)});
}

} // namespace qv
