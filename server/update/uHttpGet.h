// One blocking HTTP GET over libcurl, for the update check. Plain http and https only, HTTP/1.1 (so
// that the status line carries a reason phrase), no redirect followed, and no request header but
// Host and User-Agent.
#pragma once

#include <chrono>
#include <string>

namespace qv {

struct THttpGetOptions {
    // Name resolution, TCP connect and TLS handshake together.
    std::chrono::milliseconds ConnectTimeout{5000};
    // From the moment the request can be sent until the whole response has arrived. A total, not an
    // idle time, so a server that trickles bytes cannot hold the caller beyond it.
    std::chrono::milliseconds ResponseTimeout{5000};
    std::string UserAgent;
};

struct THttpResponse {
    long StatusCode = 0;
    std::string ReasonPhrase; // of the final status line, as sent (bytes that are not UTF-8 become U+FFFD)
    std::string Body;         // raw bytes
};

// True when a final response arrived (whatever its status code). False when the transfer failed;
// `error` then holds the client's message (refused connection, time-out, unsupported scheme, ...).
bool HttpGet(const std::string& url, const THttpGetOptions& options, THttpResponse& response,
             std::string& error);

// The text of the response time-out.
std::string ResponseTimeoutText(std::chrono::milliseconds timeout);

} // namespace qv
