// One blocking HTTP GET over libcurl, for the update check. Plain http and https only, HTTP/1.1 (so
// that the status line carries a reason phrase), no redirect followed, and no request header but
// Host and User-Agent. Another thread may end it at once through a THttpCancellation.
#pragma once

#include <chrono>
#include <cstddef>
#include <limits>
#include <string>

namespace qv {

class THttpCancellation;

struct THttpGetOptions {
    // Name resolution, TCP connect and TLS handshake together.
    std::chrono::milliseconds ConnectTimeout{5000};
    // From the moment the request can be sent until the whole response has arrived. A total, not an
    // idle time, so a server that trickles bytes cannot hold the caller beyond it.
    std::chrono::milliseconds ResponseTimeout{5000};
    std::string UserAgent;
    // The longest body accepted. A longer one ends the transfer the moment it passes the limit, so an
    // oversized or endless reply costs neither memory nor the rest of the response time-out.
    std::size_t MaxBodyBytes = std::numeric_limits<std::size_t>::max();
    // When set, cancelling it ends the transfer at once; it must outlive the call.
    THttpCancellation* Cancellation = nullptr;
};

struct THttpResponse {
    long StatusCode = 0;
    std::string ReasonPhrase; // of the final status line, as sent (bytes that are not UTF-8 become U+FFFD)
    std::string Body;         // raw bytes
};

enum class THttpGetResult : unsigned char {
    Completed,    // a final response arrived, whatever its status code; `response` holds it
    Failed,       // the transfer failed: refused connection, time-out, unsupported scheme, ...
    BodyTooLarge, // the body passed options.MaxBodyBytes; the transfer was ended there
    Cancelled,    // options.Cancellation was cancelled before or during the transfer
};

// Completed fills `response`. BodyTooLarge fills its status code and reason phrase but no body.
// Every result but Completed leaves `error` holding a message (for Failed the client's own:
// "Failed to connect to ...", "Connection timed out after ...", ...). Throws std::bad_alloc when
// the reply does not fit in memory.
THttpGetResult HttpGet(const std::string& url, const THttpGetOptions& options, THttpResponse& response,
                       std::string& error);

// The text of the response time-out.
std::string ResponseTimeoutText(std::chrono::milliseconds timeout);

} // namespace qv
