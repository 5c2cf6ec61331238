// Reading one request line and writing one reply on a phone's connection, with the two kinds of
// failure the connection handler treats differently: the peer closing the connection (ended
// silently) and everything else (answered UNAUTHORIZED and logged with its message).
#pragma once

#include "uLineConnection.h"

#include <stdexcept>
#include <string>
#include <string_view>

namespace qv {

// The peer closed the connection; nothing is answered or logged for it.
class EPeerClosed : public std::runtime_error {
public:
    EPeerClosed() : std::runtime_error("Connection closed gracefully.") {}
};

// The connection broke (the peer reset it, or it was closed here) while a line was read or a reply
// written. A phone that goes away is no refused request: nothing is answered or logged for it. A
// connection closed to make room for others is refused by the server, and raises std::runtime_error
// with kClosedToMakeRoom instead, which is logged.
class EConnectionLost : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One line ended by LF (a CR before it dropped), waiting at most kLineTimeoutMs for it; a time-out
// gives the empty line and keeps the bytes received so far for the next read. Raises EPeerClosed
// when the peer closed, EConnectionLost with the connection's message when it broke, and
// std::runtime_error with the reader's message for an over-long line ("Max line length exceeded.").
std::string ReadRequestLine(TLineConnection& AConnection);

// Writes the text and CR LF. Raises EConnectionLost with the connection's message on failure.
void WriteReply(TLineConnection& AConnection, std::string_view AText);

// "Rejected unauthorized connection [<peer>]: <reason>" in the current language.
std::string UnauthorizedLogLine(std::string_view APeerIP, std::string_view AReason);

} // namespace qv
