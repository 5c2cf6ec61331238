// The GET itself, with options of the test's choosing: each time-out on its own, the body limit
// and cancellation. The update check's fixed values are tested through CheckForUpdate.
#include "ManifestResponder.h"
#include "uHttpGet.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>

namespace qv {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::TManifestResponder;
using test::TReply;
using ::testing::AnyOf;
using ::testing::HasSubstr;

THttpGetOptions Options(std::chrono::milliseconds connect, std::chrono::milliseconds response) {
    THttpGetOptions options;
    options.ConnectTimeout = connect;
    options.ResponseTimeout = response;
    options.UserAgent = "test";
    return options;
}

// Each time-out ends its own phase, and only that one: the other is set far beyond the test.
TEST(HttpGetTest, ConnectionTimeOutEndsAStalledConnect) {
    test::TStallingPort port;
    THttpResponse response;
    std::string error;
    const auto started = Clock::now();
    EXPECT_EQ(HttpGet(port.URL(), Options(300ms, 60s), response, error), THttpGetResult::Failed);
    EXPECT_GE(Clock::now() - started, 300ms);
    // libcurl's own words, which vary: "Connection timeout after 300 ms", "Failed to connect to
    // ... after 301 ms: Timeout was reached", ...
    EXPECT_THAT(error, AnyOf(HasSubstr("imeout"), HasSubstr("timed out")));
    EXPECT_NE(error, ResponseTimeoutText(60s));
}

TEST(HttpGetTest, ResponseTimeOutEndsASilentServer) {
    TManifestResponder server;
    server.SetMode(TManifestResponder::TMode::NeverAnswer);
    THttpResponse response;
    std::string error;
    const auto started = Clock::now();
    EXPECT_EQ(HttpGet(server.URL(), Options(60s, 300ms), response, error), THttpGetResult::Failed);
    EXPECT_GE(Clock::now() - started, 300ms);
    EXPECT_EQ(error, ResponseTimeoutText(300ms));
}

struct TLimitCase {
    const char* Name;
    std::size_t Limit;
    TReply Reply;
    THttpGetResult Result;
    friend void PrintTo(const TLimitCase& c, std::ostream* os) { *os << c.Name; }
};

class HttpGetBodyLimitTest : public ::testing::TestWithParam<TLimitCase> {};

TEST_P(HttpGetBodyLimitTest, EndsTheTransferPastTheLimit) {
    const TLimitCase& c = GetParam();
    TManifestResponder server;
    server.SetReply(c.Reply);
    THttpGetOptions options = Options(10s, 10s);
    options.MaxBodyBytes = c.Limit;
    THttpResponse response;
    std::string error;
    EXPECT_EQ(HttpGet(server.URL(), options, response, error), c.Result) << error;
    if (c.Result == THttpGetResult::Completed) {
        EXPECT_EQ(response.StatusCode, 200);
        EXPECT_EQ(response.Body.size(), c.Limit);
    } else {
        EXPECT_TRUE(response.Body.empty());
        EXPECT_EQ(error, "Response body is larger than " + std::to_string(c.Limit) + " bytes");
    }
}

TReply Chunked(std::size_t bytes) {
    TReply reply;
    reply.Raw = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", bytes);
    reply.Raw += size + std::string(bytes, 'x') + "\r\n0\r\n\r\n";
    return reply;
}

INSTANTIATE_TEST_SUITE_P(
    Limits, HttpGetBodyLimitTest,
    ::testing::Values(TLimitCase{"Exactly", 10, TReply::Json("0123456789"), THttpGetResult::Completed},
                      TLimitCase{"OneByteMore", 10, TReply::Json("0123456789A"),
                                 THttpGetResult::BodyTooLarge},
                      TLimitCase{"NothingAllowedNothingSent", 0, TReply::Json(""), THttpGetResult::Completed},
                      TLimitCase{"NothingAllowed", 0, TReply::Json("x"), THttpGetResult::BodyTooLarge},
                      // without a Content-Length to go by
                      TLimitCase{"ChunkedExactly", 20, Chunked(20), THttpGetResult::Completed},
                      TLimitCase{"ChunkedOneByteMore", 20, Chunked(21), THttpGetResult::BodyTooLarge}),
    [](const ::testing::TestParamInfo<TLimitCase>& test) { return std::string(test.param.Name); });

TEST(HttpGetTest, CancelledBeforeItStartsConnectsNowhere) {
    TManifestResponder server;
    THttpCancellation cancellation;
    cancellation.Cancel();
    THttpGetOptions options = Options(10s, 10s);
    options.Cancellation = &cancellation;
    THttpResponse response;
    std::string error;
    EXPECT_EQ(HttpGet(server.URL(), options, response, error), THttpGetResult::Cancelled);
    EXPECT_EQ(error, "Request cancelled");
    EXPECT_EQ(server.AcceptedConnections(), 0U);
}

// Cancelling from another thread while the transfer waits for the reply ends it well before either
// time-out; the reply, had it come, is not waited for.
TEST(HttpGetTest, CancelFromAnotherThreadEndsAWaitingTransfer) {
    TManifestResponder server;
    server.SetMode(TManifestResponder::TMode::NeverAnswer);
    THttpCancellation cancellation;
    THttpGetOptions options = Options(60s, 60s);
    options.Cancellation = &cancellation;
    auto transfer = std::async(std::launch::async, [&] {
        THttpResponse response;
        std::string error;
        return HttpGet(server.URL(), options, response, error);
    });
    ASSERT_TRUE(server.WaitForRequests(1, 30s));
    cancellation.Cancel();
    if (transfer.wait_for(30s) != std::future_status::ready) {
        server.Stop(); // ends the transfer, so that the test itself ends
        FAIL() << "the transfer did not end after cancelling";
    }
    EXPECT_EQ(transfer.get(), THttpGetResult::Cancelled);
    EXPECT_TRUE(cancellation.IsCancelled());
}

} // namespace
} // namespace qv
