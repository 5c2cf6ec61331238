// The transfer half of HttpGet: runs a set-up request to its end through a multi handle of its own,
// keeps the response time-out, wakes at once when cancelled, and reads the final status line.
// Names libcurl's types through uHttpRequest.h, so only qv_update's own sources include it.
#pragma once

#include "uHttpRequest.h"

namespace qv {

// `request` comes from SetUpHttpRequest with the same options. Results, `response` and `error` as
// HttpGet describes them.
THttpGetResult RunHttpTransfer(THttpRequest& request, const THttpGetOptions& options, THttpResponse& response,
                               std::string& error);

} // namespace qv
