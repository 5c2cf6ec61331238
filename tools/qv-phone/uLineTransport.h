// A connection to the server as the phone's protocol logic sees it: whole lines out, whole lines in.
// The protocol code depends only on this, so it runs over a socket in the program and over an
// in-memory peer in tests.
#pragma once

#include <string>
#include <string_view>

namespace qv {

class TLineTransport {
public:
    virtual ~TLineTransport() = default;

    // Sends `line` followed by LF. False with a sentence when the line cannot be sent in time.
    [[nodiscard]] virtual bool WriteLine(std::string_view line, std::string& error) = 0;

    // The next line from the server without its LF (and without a CR before it). False with a
    // sentence on a time-out, a closed connection, an over-long line or a socket error; a read never
    // waits longer than the transport's time-out.
    [[nodiscard]] virtual bool ReadLine(std::string& line, std::string& error) = 0;
};

} // namespace qv
