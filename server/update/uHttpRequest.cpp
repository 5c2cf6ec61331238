#include "uHttpRequest.h"

#include <fcntl.h>
#include <new>
#include <string_view>
#include <sys/socket.h>

namespace qv {
namespace {

// curl_global_init is not safe against concurrent first use on every libcurl we may meet, so it
// runs once, before the first handle, under the guarantee of a function-local static.
void EnsureCurlInitialised() {
    static const CURLcode result = curl_global_init(CURL_GLOBAL_DEFAULT);
    (void)result; // a failure shows up as a failing curl_easy_init below
}

std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* user) {
    auto* reply = static_cast<THttpReplyState*>(user);
    const std::size_t length = size * count;
    // Body never exceeds MaxBodyBytes, so the subtraction cannot wrap.
    if (length > reply->MaxBodyBytes - reply->Body.size()) {
        reply->BodyTooLarge = true;
        return 0; // makes curl end the transfer with a write error
    }
    try {
        reply->Body.append(data, length);
    } catch (const std::bad_alloc&) {
        reply->OutOfMemory = true;
        return 0;
    }
    return length;
}

std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* user) {
    auto* reply = static_cast<THttpReplyState*>(user);
    const std::size_t length = size * count;
    const std::string_view line(data, length);
    if (line.starts_with("HTTP/")) {
        try {
            reply->StatusLine.assign(line);
        } catch (const std::bad_alloc&) {
            reply->OutOfMemory = true;
            return 0;
        }
    }
    return length;
}

int OnRequestReady(void* user, char*, char*, int, int) {
    static_cast<THttpReplyState*>(user)->RequestReadyAt = std::chrono::steady_clock::now();
    return CURL_PREREQFUNC_OK;
}

// libcurl opens its sockets without close-on-exec (before 8.17), so a program started while a check
// runs (the browser for the download page) would inherit the connection to the update server. This
// opens them with the flag from the start; macOS has no SOCK_CLOEXEC, so there it follows at once.
curl_socket_t OnOpenSocket(void*, curlsocktype, curl_sockaddr* address) {
#if defined(__APPLE__)
    const curl_socket_t fd = ::socket(address->family, address->socktype, address->protocol);
    if (fd != CURL_SOCKET_BAD)
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    return fd;
#else
    return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
#endif
}

template <typename T> bool Set(CURL* easy, CURLoption option, T value) {
    return curl_easy_setopt(easy, option, value) == CURLE_OK;
}

} // namespace

bool SetUpHttpRequest(const std::string& url, const THttpGetOptions& options, THttpRequest& request,
                      std::string& error) {
    EnsureCurlInitialised();
    request.Easy.reset(curl_easy_init());
    // curl adds "Accept: */*" on its own; an empty value removes it.
    request.Headers.reset(curl_slist_append(nullptr, "Accept:"));
    if (!request.Easy || !request.Headers) {
        error = "Unable to create the HTTP client";
        return false;
    }
    THttpReplyState& reply = request.Reply;
    reply.MaxBodyBytes = options.MaxBodyBytes;

    CURL* easy = request.Easy.get();
    const bool configured =
        Set(easy, CURLOPT_ERRORBUFFER, reply.ErrorBuffer) && Set(easy, CURLOPT_URL, url.c_str()) &&
        Set(easy, CURLOPT_HTTPGET, 1L) && Set(easy, CURLOPT_PROTOCOLS_STR, "http,https") &&
        Set(easy, CURLOPT_FOLLOWLOCATION, 0L) &&
        Set(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1)) &&
        Set(easy, CURLOPT_USERAGENT, options.UserAgent.c_str()) &&
        Set(easy, CURLOPT_HTTPHEADER, request.Headers.get()) &&
        Set(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.ConnectTimeout.count())) &&
        // No signals: this runs on worker threads, and the time-outs must not use SIGALRM.
        Set(easy, CURLOPT_NOSIGNAL, 1L) && Set(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L) &&
        // Ending a transfer while its name lookup runs would otherwise wait for the lookup to
        // finish (getaddrinfo cannot be interrupted): libcurl leaves its resolver thread to end on
        // its own instead, holding nothing of ours.
        Set(easy, CURLOPT_QUICK_EXIT, 1L) && Set(easy, CURLOPT_WRITEFUNCTION, &OnBody) &&
        Set(easy, CURLOPT_WRITEDATA, &reply) && Set(easy, CURLOPT_HEADERFUNCTION, &OnHeader) &&
        Set(easy, CURLOPT_HEADERDATA, &reply) && Set(easy, CURLOPT_PREREQFUNCTION, &OnRequestReady) &&
        Set(easy, CURLOPT_PREREQDATA, &reply) && Set(easy, CURLOPT_OPENSOCKETFUNCTION, &OnOpenSocket);
    if (!configured) {
        error = reply.ErrorBuffer[0] != '\0' ? reply.ErrorBuffer : "Unable to configure the HTTP client";
        return false;
    }
    return true;
}

} // namespace qv
