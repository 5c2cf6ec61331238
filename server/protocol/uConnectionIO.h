// Reading one request line and writing one reply on a phone's connection. Each step ends in one of
// the outcomes the connection handler treats differently: done, the peer gone (ended silently),
// or a refusal the handler answers UNAUTHORIZED and logs with its message.
#pragma once

#include "uLineConnection.h"

#include <string>
#include <string_view>

namespace qv {

enum class TExchangeOutcome {
    eoDone,       // the line was read (a time-out reads the empty line) or the reply sent
    eoPeerClosed, // the peer closed the connection: nothing is answered or logged for it
    // The connection broke (the peer reset it, or it was closed here): a phone that goes away is
    // no refused request, so nothing is answered or logged for it either.
    eoLost,
    // The line was over-long, or the server closed the connection to make room for others: the
    // server refused the peer, and Error ("Max line length exceeded.", kClosedToMakeRoom) is logged.
    eoRefused,
};

struct TExchangeStep {
    TExchangeOutcome Outcome = TExchangeOutcome::eoDone;
    std::string Error; // the connection's or the reader's message for eoLost and eoRefused

    bool Done() const { return Outcome == TExchangeOutcome::eoDone; }
};

// One line ended by LF (a CR before it dropped) into ALine, waiting at most kLineTimeoutMs for it;
// a time-out gives the empty line and keeps the bytes received so far for the next read.
[[nodiscard]] TExchangeStep ReadRequestLine(TLineConnection& AConnection, std::string& ALine);

// Writes the text and CR LF.
[[nodiscard]] TExchangeStep WriteReply(TLineConnection& AConnection, std::string_view AText);

// "Rejected unauthorized connection [<peer>]: <reason>" in the current language.
std::string UnauthorizedLogLine(std::string_view APeerIP, std::string_view AReason);

} // namespace qv
