// One blocking HTTP GET over libcurl, for the update check. Plain http and https only, HTTP/1.1 (so
// that the status line carries a reason phrase), no redirect followed, and no request header but
// Host and User-Agent. Another thread may end it at once through a THttpCancellation: a blocking
// transfer waits in the system for name resolution, the connection or the next bytes, and
// cancelling wakes that wait, so the transfer ends within a few milliseconds instead of at its
// time-out.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <limits>
#include <mutex>
#include <string>

namespace qv {

class THttpCancellation {
public:
    THttpCancellation() = default;
    THttpCancellation(const THttpCancellation&) = delete;
    THttpCancellation& operator=(const THttpCancellation&) = delete;

    // Any thread, any number of times, and for good: a transfer running with this object ends at
    // once, and one that starts with it afterwards ends before it connects.
    void Cancel();
    bool IsCancelled() const;

private:
    // The transfer's side: it registers how to wake its wait while it runs.
    friend class THttpCancelWake;

    mutable std::mutex FLock;
    bool FCancelled = false;
    std::function<void()> FWake; // called under FLock, so the transfer can unregister safely
};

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
