#include "uHttpGet.h"

#include "uHttpRequest.h"
#include "uHttpTransfer.h"

namespace qv {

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
