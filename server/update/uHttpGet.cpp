#include "uHttpGet.h"

#include "uText.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <new>
#include <optional>
#include <string_view>

namespace qv {
namespace {

using Clock = std::chrono::steady_clock;

// curl_global_init is not safe against concurrent first use on every libcurl we may meet, so it
// runs once, before the first handle, under the guarantee of a function-local static.
void EnsureCurlInitialised() {
    static const CURLcode result = curl_global_init(CURL_GLOBAL_DEFAULT);
    (void)result; // a failure shows up as a failing curl_easy_init below
}

struct TEasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct TMultiDeleter {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct THeaderListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// What the callbacks gather during one transfer.
struct TTransfer {
    std::string Reason;
    std::string Body;
    bool OutOfMemory = false;
    std::optional<Clock::time_point> RequestReadyAt;
};

// "HTTP/1.1 404 Not Found\r\n" -> "Not Found". Interim (1xx) and final status lines both pass
// here; the last one wins.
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

std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<TTransfer*>(user);
    const std::size_t length = size * count;
    try {
        transfer->Body.append(data, length);
    } catch (const std::bad_alloc&) {
        transfer->OutOfMemory = true;
        return 0; // makes curl end the transfer with a write error
    }
    return length;
}

std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<TTransfer*>(user);
    const std::size_t length = size * count;
    const std::string_view line(data, length);
    if (line.starts_with("HTTP/")) {
        try {
            transfer->Reason = ReasonPhraseOf(line);
        } catch (const std::bad_alloc&) {
            transfer->OutOfMemory = true;
            return 0;
        }
    }
    return length;
}

// Called once the connection (TLS included) is up and the request is about to leave: the
// response time-out starts here.
int OnRequestReady(void* user, char*, char*, int, int) {
    static_cast<TTransfer*>(user)->RequestReadyAt = Clock::now();
    return CURL_PREREQFUNC_OK;
}

template <typename T> bool Set(CURL* easy, CURLoption option, T value) {
    return curl_easy_setopt(easy, option, value) == CURLE_OK;
}

} // namespace

std::string ResponseTimeoutText(std::chrono::milliseconds timeout) {
    return "Response timed out after " + std::to_string(timeout.count()) + " milliseconds";
}

bool HttpGet(const std::string& url, const THttpGetOptions& options, THttpResponse& response,
             std::string& error) {
    response = THttpResponse{};
    error.clear();
    EnsureCurlInitialised();

    std::unique_ptr<CURL, TEasyDeleter> easy(curl_easy_init());
    std::unique_ptr<CURLM, TMultiDeleter> multi(curl_multi_init());
    // curl adds "Accept: */*" on its own; an empty value removes it.
    std::unique_ptr<curl_slist, THeaderListDeleter> headers(curl_slist_append(nullptr, "Accept:"));
    if (!easy || !multi || !headers) {
        error = "Unable to create the HTTP client";
        return false;
    }

    TTransfer transfer;
    char errorBuffer[CURL_ERROR_SIZE] = {};
    CURL* handle = easy.get();
    const bool configured =
        Set(handle, CURLOPT_ERRORBUFFER, errorBuffer) && Set(handle, CURLOPT_URL, url.c_str()) &&
        Set(handle, CURLOPT_HTTPGET, 1L) && Set(handle, CURLOPT_PROTOCOLS_STR, "http,https") &&
        Set(handle, CURLOPT_FOLLOWLOCATION, 0L) &&
        Set(handle, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1)) &&
        Set(handle, CURLOPT_USERAGENT, options.UserAgent.c_str()) &&
        Set(handle, CURLOPT_HTTPHEADER, headers.get()) &&
        Set(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.ConnectTimeout.count())) &&
        // No signals: this runs on worker threads, and the time-outs must not use SIGALRM.
        Set(handle, CURLOPT_NOSIGNAL, 1L) && Set(handle, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L) &&
        Set(handle, CURLOPT_WRITEFUNCTION, &OnBody) && Set(handle, CURLOPT_WRITEDATA, &transfer) &&
        Set(handle, CURLOPT_HEADERFUNCTION, &OnHeader) && Set(handle, CURLOPT_HEADERDATA, &transfer) &&
        Set(handle, CURLOPT_PREREQFUNCTION, &OnRequestReady) && Set(handle, CURLOPT_PREREQDATA, &transfer);
    if (!configured) {
        error = errorBuffer[0] != '\0' ? errorBuffer : "Unable to configure the HTTP client";
        return false;
    }
    if (curl_multi_add_handle(multi.get(), handle) != CURLM_OK) {
        error = "Unable to start the HTTP request";
        return false;
    }
    // The easy handle must leave the multi handle before either is cleaned up.
    struct TRemoveOnExit {
        CURLM* Multi;
        CURL* Easy;
        ~TRemoveOnExit() { curl_multi_remove_handle(Multi, Easy); }
    } removeOnExit{multi.get(), handle};

    // libcurl has a connection time-out but only a total time-out after that; the multi interface
    // lets the response time-out start when the request leaves, so each budget is exact.
    bool timedOut = false;
    for (;;) {
        int running = 0;
        CURLMcode code = curl_multi_perform(multi.get(), &running);
        if (code != CURLM_OK) {
            error = curl_multi_strerror(code);
            return false;
        }
        if (running == 0)
            break;
        int waitMs = 1000;
        if (transfer.RequestReadyAt) {
            const auto remaining = std::chrono::ceil<std::chrono::milliseconds>(
                *transfer.RequestReadyAt + options.ResponseTimeout - Clock::now());
            if (remaining.count() <= 0) {
                timedOut = true;
                break;
            }
            waitMs = static_cast<int>(std::min<std::chrono::milliseconds::rep>(waitMs, remaining.count()));
        }
        code = curl_multi_poll(multi.get(), nullptr, 0, waitMs, nullptr);
        if (code != CURLM_OK) {
            error = curl_multi_strerror(code);
            return false;
        }
    }
    if (timedOut) {
        error = ResponseTimeoutText(options.ResponseTimeout);
        return false;
    }

    CURLcode result = CURLE_OK;
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi.get(), &queued)) {
        if (message->msg == CURLMSG_DONE && message->easy_handle == handle)
            result = message->data.result;
    }
    if (transfer.OutOfMemory)
        throw std::bad_alloc();
    if (result != CURLE_OK) {
        error = DecodeUtf8Lenient(errorBuffer[0] != '\0' ? std::string_view(errorBuffer)
                                                         : std::string_view(curl_easy_strerror(result)));
        return false;
    }
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    response.StatusCode = status;
    response.ReasonPhrase = std::move(transfer.Reason);
    response.Body = std::move(transfer.Body);
    return true;
}

} // namespace qv
