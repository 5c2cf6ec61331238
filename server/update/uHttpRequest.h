// The set-up half of HttpGet: one easy handle with every option of the GET, and the callbacks that
// gather the reply into THttpReplyState while the transfer (uHttpTransfer) runs. Names libcurl's
// types, so only qv_update's own sources include it.
#pragma once

#include "uHttpGet.h"

#include <curl/curl.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace qv {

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

// Creates the handle of `request` for one GET of `url` (unchanged) with the time-outs, the user
// agent, the body limit and the fixed rules of HttpGet. False with `error` when libcurl cannot
// create or configure it. The response time-out is not an option of the handle: the transfer
// keeps it.
[[nodiscard]] bool SetUpHttpRequest(const std::string& url, const THttpGetOptions& options,
                                    THttpRequest& request, std::string& error);

} // namespace qv
