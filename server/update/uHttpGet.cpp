// One blocking HTTP GET over libcurl (uHttpGet.h), in three steps: the set-up of one easy handle with
// every option of the GET and the callbacks that gather the reply, the transfer through a multi
// handle of its own that keeps the response time-out and wakes at once when cancelled, and the
// reading of the final status line. Only this file names libcurl's types.
#include "uHttpGet.h"

#include "uText.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <sys/socket.h>

namespace qv {

// ---- Cancellation -------------------------------------------------------------------------------

void THttpCancellation::Cancel() {
    std::lock_guard lock(FLock);
    FCancelled = true;
    if (FWake)
        FWake();
}

bool THttpCancellation::IsCancelled() const {
    std::lock_guard lock(FLock);
    return FCancelled;
}

// ---- The request: one easy handle and the reply it gathers --------------------------------------

// What the callbacks gather during one transfer.
struct THttpReplyState {
    std::size_t MaxBodyBytes = std::numeric_limits<std::size_t>::max();
    // The last status line received, with its line end. Interim (1xx) responses pass too; the
    // final status line arrives last.
    std::string StatusLine;
    std::string Body; // never longer than MaxBodyBytes
    bool BodyTooLarge = false;
    bool OutOfMemory = false;
    // Set once the connection (TLS included) is up and the request is about to leave: the
    // response time-out counts from here.
    std::optional<std::chrono::steady_clock::time_point> RequestReadyAt;
    char ErrorBuffer[CURL_ERROR_SIZE] = {};
};

struct TCurlEasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct TCurlHeaderListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// One GET ready to run. The handle points at Reply and Headers, so the object stays where it was
// set up until the transfer is over.
struct THttpRequest {
    THttpRequest() = default;
    THttpRequest(const THttpRequest&) = delete;
    THttpRequest& operator=(const THttpRequest&) = delete;

    std::unique_ptr<CURL, TCurlEasyDeleter> Easy;
    std::unique_ptr<curl_slist, TCurlHeaderListDeleter> Headers;
    THttpReplyState Reply;
};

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

// Creates the handle of `request` for one GET of `url` (unchanged) with the time-outs, the user
// agent, the body limit and the fixed rules of HttpGet. False with `error` when libcurl cannot
// create or configure it. The response time-out is not an option of the handle: the transfer
// keeps it.
[[nodiscard]] bool SetUpHttpRequest(const std::string& url, const THttpGetOptions& options,
                                    THttpRequest& request, std::string& error) {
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

} // namespace

// ---- The transfer -------------------------------------------------------------------------------

// While a transfer runs, cancelling wakes its curl_multi_poll through curl_multi_wakeup (which any
// thread may call). The registration ends before the multi handle goes, and Cancel wakes under the
// cancellation's lock, so a wake-up never reaches a handle that is gone.
class THttpCancelWake {
public:
    THttpCancelWake(THttpCancellation* cancellation, CURLM* multi) : FCancellation(cancellation) {
        if (FCancellation) {
            std::lock_guard lock(FCancellation->FLock);
            FCancellation->FWake = [multi] { curl_multi_wakeup(multi); };
        }
    }
    ~THttpCancelWake() {
        if (FCancellation) {
            std::lock_guard lock(FCancellation->FLock);
            FCancellation->FWake = nullptr;
        }
    }
    THttpCancelWake(const THttpCancelWake&) = delete;
    THttpCancelWake& operator=(const THttpCancelWake&) = delete;

    bool Cancelled() const { return FCancellation && FCancellation->IsCancelled(); }

private:
    THttpCancellation* FCancellation;
};

namespace {

using Clock = std::chrono::steady_clock;

struct TMultiDeleter {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};

// The easy handle must leave the multi handle before either is cleaned up.
class TAddedHandle {
public:
    TAddedHandle(CURLM* multi, CURL* easy) : FMulti(multi), FEasy(easy) {}
    ~TAddedHandle() { curl_multi_remove_handle(FMulti, FEasy); }
    TAddedHandle(const TAddedHandle&) = delete;
    TAddedHandle& operator=(const TAddedHandle&) = delete;

private:
    CURLM* FMulti;
    CURL* FEasy;
};

// "HTTP/1.1 404 Not Found\r\n" -> "Not Found".
std::string ReasonPhraseOf(std::string_view statusLine) {
    while (!statusLine.empty() && (statusLine.back() == '\r' || statusLine.back() == '\n')) {
        statusLine.remove_suffix(1);
    }
    const std::size_t afterVersion = statusLine.find(' ');
    if (afterVersion == std::string_view::npos)
        return {};
    const std::size_t afterCode = statusLine.find(' ', afterVersion + 1);
    if (afterCode == std::string_view::npos)
        return {};
    return DecodeUtf8Lenient(statusLine.substr(afterCode + 1));
}

void ReadFinalStatus(CURL* easy, const THttpReplyState& reply, THttpResponse& response) {
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    response.StatusCode = status;
    response.ReasonPhrase = ReasonPhraseOf(reply.StatusLine);
}

THttpGetResult Cancelled(std::string& error) {
    error = "Request cancelled";
    return THttpGetResult::Cancelled;
}

// The result of the easy handle's transfer as the multi handle reports it.
CURLcode TransferResult(CURLM* multi, CURL* easy) {
    CURLcode result = CURLE_OK;
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
        if (message->msg == CURLMSG_DONE && message->easy_handle == easy)
            result = message->data.result;
    }
    return result;
}

// Runs a set-up request to its end through a multi handle of its own, keeps the response time-out,
// wakes at once when cancelled, and reads the final status line.
THttpGetResult RunHttpTransfer(THttpRequest& request, const THttpGetOptions& options, THttpResponse& response,
                               std::string& error) {
    CURL* easy = request.Easy.get();
    THttpReplyState& reply = request.Reply;
    const std::unique_ptr<CURLM, TMultiDeleter> multi(curl_multi_init());
    if (!multi) {
        error = "Unable to create the HTTP client";
        return THttpGetResult::Failed;
    }
    const THttpCancelWake wake(options.Cancellation, multi.get());
    if (wake.Cancelled())
        return Cancelled(error); // before any connection is made
    if (curl_multi_add_handle(multi.get(), easy) != CURLM_OK) {
        error = "Unable to start the HTTP request";
        return THttpGetResult::Failed;
    }
    const TAddedHandle added(multi.get(), easy);

    // libcurl has a connection time-out but only a total time-out after that; the multi interface
    // lets the response time-out start when the request leaves, so each budget is exact.
    for (;;) {
        if (wake.Cancelled())
            return Cancelled(error);
        int running = 0;
        CURLMcode code = curl_multi_perform(multi.get(), &running);
        if (code != CURLM_OK) {
            error = curl_multi_strerror(code);
            return THttpGetResult::Failed;
        }
        if (running == 0)
            break;
        // curl_multi_poll returns on socket activity, at curl's own timers (the connection time-out
        // among them) and when a cancellation wakes it: the only deadline to add is the response
        // time-out. Before the request leaves, the longest wait is the whole of both budgets.
        auto wait = options.ConnectTimeout + options.ResponseTimeout;
        if (reply.RequestReadyAt) {
            wait = std::chrono::ceil<std::chrono::milliseconds>(*reply.RequestReadyAt +
                                                                options.ResponseTimeout - Clock::now());
            if (wait.count() <= 0) {
                error = ResponseTimeoutText(options.ResponseTimeout);
                return THttpGetResult::Failed;
            }
        }
        const int waitMs = static_cast<int>(
            std::clamp<std::chrono::milliseconds::rep>(wait.count(), 1, std::numeric_limits<int>::max()));
        code = curl_multi_poll(multi.get(), nullptr, 0, waitMs, nullptr);
        if (code != CURLM_OK) {
            error = curl_multi_strerror(code);
            return THttpGetResult::Failed;
        }
    }

    const CURLcode result = TransferResult(multi.get(), easy);
    if (reply.OutOfMemory)
        throw std::bad_alloc();
    if (reply.BodyTooLarge) {
        // The final status line came before the body, so a refusal can still say what it was.
        ReadFinalStatus(easy, reply, response);
        error = "Response body is larger than " + std::to_string(reply.MaxBodyBytes) + " bytes";
        return THttpGetResult::BodyTooLarge;
    }
    if (result != CURLE_OK) {
        error =
            DecodeUtf8Lenient(reply.ErrorBuffer[0] != '\0' ? std::string_view(reply.ErrorBuffer)
                                                           : std::string_view(curl_easy_strerror(result)));
        return THttpGetResult::Failed;
    }
    ReadFinalStatus(easy, reply, response);
    response.Body = std::move(reply.Body);
    return THttpGetResult::Completed;
}

} // namespace

// ---- The GET ------------------------------------------------------------------------------------

std::string ResponseTimeoutText(std::chrono::milliseconds timeout) {
    return "Response timed out after " + std::to_string(timeout.count()) + " milliseconds";
}

THttpGetResult HttpGet(const std::string& url, const THttpGetOptions& options, THttpResponse& response,
                       std::string& error) {
    response = THttpResponse{};
    error.clear();
    THttpRequest request;
    if (!SetUpHttpRequest(url, options, request, error))
        return THttpGetResult::Failed;
    return RunHttpTransfer(request, options, response, error);
}

} // namespace qv
