#include "uHttpTransfer.h"

#include "uHttpCancellation.h"
#include "uText.h"

#include <algorithm>
#include <limits>
#include <new>
#include <string_view>

namespace qv {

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

} // namespace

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

} // namespace qv
