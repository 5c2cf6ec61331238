// The check against a manifest server of the test's own on 127.0.0.1.
#include "ManifestResponder.h"
#include "uHttpGet.h"
#include "uUpdateChecker.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <future>
#include <sstream>

namespace qv {
namespace {

using test::TManifestResponder;
using test::TReply;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

// What a check that made no request reports.
TUpdateInfo OnlyCurrentVersion() {
    TUpdateInfo info;
    info.CurrentVersion = "1.0.3";
    return info;
}

TEST(UpdateReleaseTest, OneReleaseNumberEverywhere) {
    EXPECT_EQ(kCurrentVersion, "1.0.3");
    EXPECT_EQ(kVersionLabelText, "v1.0.3");
    EXPECT_EQ(kUpdateUserAgent, "Quorvane-Server/1.0.3");
}

struct TManifestCase {
    const char* Name;
    TReply Reply;
    TUpdateCheckStatus Status;
    std::string Latest;
    std::string URL;
    std::string Notes;
    std::string Error;
    friend void PrintTo(const TManifestCase& c, std::ostream* os) { *os << c.Name; }
};

class CheckForUpdateManifestTest : public ::testing::TestWithParam<TManifestCase> {
protected:
    TManifestResponder FServer;
};

TEST_P(CheckForUpdateManifestTest, ReadsTheManifest) {
    const TManifestCase& c = GetParam();
    FServer.SetReply(c.Reply);
    TUpdateInfo info;
    info.ErrorMessage = "left over from before";
    const TUpdateCheckStatus status = CheckForUpdate(FServer.URL(), info);
    EXPECT_EQ(status, c.Status);
    EXPECT_EQ(info.CurrentVersion, "1.0.3");
    EXPECT_EQ(info.LatestVersion, c.Latest);
    EXPECT_EQ(info.DownloadURL, c.URL);
    EXPECT_EQ(info.ReleaseNotes, c.Notes);
    EXPECT_EQ(info.ErrorMessage, c.Error);
}

const std::string kJsonError(kInvalidManifestJsonText);
const std::string kVersionError(kInvalidManifestVersionText);
const std::string kNoURLError(kNoDownloadURLText);

TReply Manifest(std::string body) {
    return TReply::Json(std::move(body));
}

TReply WithStatus(int status, const char* reason, std::string body = "") {
    TReply reply = TReply::Json(std::move(body));
    reply.Status = status;
    reply.Reason = reason;
    return reply;
}

// A body of exactly `bytes` bytes: arrays nested as deep as that allows.
std::string DeeplyNested(std::size_t bytes) {
    return std::string(bytes / 2, '[') + std::string(bytes / 2, ']');
}

// A manifest of exactly `bytes` bytes that is current: its notes fill it up.
const std::string kFilledManifestHead = R"({"version":"1.0.3","notes":")";
const std::string kFilledManifestTail = R"("})";

std::string NotesFilling(std::size_t bytes) {
    return std::string(bytes - kFilledManifestHead.size() - kFilledManifestTail.size(), 'n');
}

std::string ManifestOfSize(std::size_t bytes) {
    return kFilledManifestHead + NotesFilling(bytes) + kFilledManifestTail;
}

TReply ChunkedManifest(const std::string& body) {
    TReply reply;
    reply.Raw = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", body.size());
    reply.Raw += size + body + "\r\n0\r\n\r\n";
    return reply;
}

const std::string kTooLargeError(kManifestTooLargeText);

INSTANTIATE_TEST_SUITE_P(
    Manifests, CheckForUpdateManifestTest,
    ::testing::Values(
        // not newer: current, and no download page needed
        TManifestCase{"Same", Manifest(R"({"version":"1.0.3"})"), ucsCurrent, "1.0.3", "", "", ""},
        TManifestCase{"SameWithV", Manifest(R"({"version":"v1.0.3"})"), ucsCurrent, "v1.0.3", "", "", ""},
        TManifestCase{"SameInFourParts", Manifest(R"({"version":"1.0.3.0"})"), ucsCurrent, "1.0.3.0", "", "",
                      ""},
        TManifestCase{"Older", Manifest(R"({"version":"1.0.2","notes":"old"})"), ucsCurrent, "1.0.2", "",
                      "old", ""},
        TManifestCase{"OlderAsNumber", Manifest(R"({"version":1.0})"), ucsCurrent, "1.0", "", "", ""},
        // newer
        TManifestCase{"NewerFieldsTrimmed",
                      Manifest(R"({"notes":"  Fixes.\n","download_url":"  https://downloads.test/q  ",)"
                               R"("version":" 1.0.4 ","extra":[1,{"a":null}]})"),
                      ucsAvailable, "1.0.4", "https://downloads.test/q", "Fixes.", ""},
        TManifestCase{"NumberKeepsItsText", Manifest(R"({"version":2.0,"download_url":"https://d.test/"})"),
                      ucsAvailable, "2.0", "https://d.test/", "", ""},
        TManifestCase{"NumberKeepsTrailingZero",
                      Manifest(R"({"version":1.10,"download_url":"https://d.test/"})"), ucsAvailable, "1.10",
                      "https://d.test/", "", ""},
        TManifestCase{"EscapesDecoded",
                      Manifest(R"({"version":"1.1","download_url":"https:\/\/d.test\/a?b=1\u0026c=2"})"),
                      ucsAvailable, "1.1", "https://d.test/a?b=1&c=2", "", ""},
        TManifestCase{"FirstOfDuplicateNames",
                      Manifest(R"({"version":"9.0","version":"1.0.0","download_url":"https://first.test",)"
                               R"("download_url":"https://second.test"})"),
                      ucsAvailable, "9.0", "https://first.test", "", ""},
        TManifestCase{"NotesAsNumberText", Manifest(R"({"version":"1.0.3","notes":3.50})"), ucsCurrent,
                      "1.0.3", "", "3.50", ""},
        TManifestCase{"NotesAsObjectIgnored", Manifest(R"({"version":"1.0.3","notes":{"en":"x"}})"),
                      ucsCurrent, "1.0.3", "", "", ""},
        TManifestCase{"UTF8WhateverTheCharsetSays",
                      [] {
                          TReply r = Manifest(
                              "{\"version\":\"1.0.3\",\"notes\":\"\xE6\x96\xB0\xE7\x89\x88 \xE2\x9C\x93\"}");
                          r.Headers = {{"Content-Type", "application/json; charset=iso-8859-1"}};
                          return r;
                      }(),
                      ucsCurrent, "1.0.3", "", "\xE6\x96\xB0\xE7\x89\x88 \xE2\x9C\x93", ""},
        TManifestCase{"BytesThatAreNotUTF8",
                      Manifest("{\"version\":\"1.0.3\",\"notes\":\"a\xFF"
                               "b\"}"),
                      ucsCurrent, "1.0.3", "",
                      "a\xEF\xBF\xBD"
                      "b",
                      ""},
        TManifestCase{"ByteOrderMarkSkipped", Manifest("\xEF\xBB\xBF{\"version\":\"1.0.3\"}"), ucsCurrent,
                      "1.0.3", "", "", ""},
        TManifestCase{"LoneSurrogateEscape", Manifest(R"({"version":"1.0.3","notes":"\udc00"})"), ucsFailed,
                      "", "", "", kJsonError},
        TManifestCase{"SurrogatePairEscape", Manifest(R"({"version":"1.0.3","notes":"\ud83d\ude00"})"),
                      ucsCurrent, "1.0.3", "", "\xF0\x9F\x98\x80", ""},
        // newer without a download page
        TManifestCase{"NewerWithoutURL", Manifest(R"({"version":"1.0.4"})"), ucsFailed, "1.0.4", "", "",
                      kNoURLError},
        TManifestCase{"NewerWithBlankURL", Manifest(R"({"version":"1.0.4","download_url":"   "})"), ucsFailed,
                      "1.0.4", "", "", kNoURLError},
        TManifestCase{"NewerWithBooleanURL", Manifest(R"({"version":"1.0.4","download_url":true})"),
                      ucsFailed, "1.0.4", "", "", kNoURLError},
        TManifestCase{"NewerWithNullURL", Manifest(R"({"version":"1.0.4","download_url":null,"notes":"n"})"),
                      ucsFailed, "1.0.4", "", "n", kNoURLError},
        // version missing or not a version
        TManifestCase{"OnePart", Manifest(R"({"version":"2","download_url":"https://d.test"})"), ucsFailed,
                      "2", "https://d.test", "", kVersionError},
        TManifestCase{"OnePartNumber", Manifest(R"({"version":2})"), ucsFailed, "2", "", "", kVersionError},
        TManifestCase{"FiveParts", Manifest(R"({"version":"1.2.3.4.5"})"), ucsFailed, "1.2.3.4.5", "", "",
                      kVersionError},
        TManifestCase{"Suffix", Manifest(R"({"version":"1.0.4-beta"})"), ucsFailed, "1.0.4-beta", "", "",
                      kVersionError},
        TManifestCase{"Missing", Manifest(R"({"download_url":"https://d.test"})"), ucsFailed, "",
                      "https://d.test", "", kVersionError},
        TManifestCase{"NameCaseCounts", Manifest(R"({"Version":"9.0"})"), ucsFailed, "", "", "",
                      kVersionError},
        TManifestCase{"Null", Manifest(R"({"version":null})"), ucsFailed, "", "", "", kVersionError},
        TManifestCase{"Boolean", Manifest(R"({"version":true})"), ucsFailed, "", "", "", kVersionError},
        TManifestCase{"Array", Manifest(R"({"version":["1.0.4"]})"), ucsFailed, "", "", "", kVersionError},
        TManifestCase{"Object", Manifest(R"({"version":{"v":"1.0.4"}})"), ucsFailed, "", "", "",
                      kVersionError},
        TManifestCase{"EmptyObject", Manifest("{}"), ucsFailed, "", "", "", kVersionError},
        // not JSON, or not an object
        TManifestCase{"TopLevelArray", Manifest(R"([{"version":"9.0"}])"), ucsFailed, "", "", "", kJsonError},
        TManifestCase{"EmptyArray", Manifest("[]"), ucsFailed, "", "", "", kJsonError},
        TManifestCase{"JsonNull", Manifest("null"), ucsFailed, "", "", "", kJsonError},
        TManifestCase{"TopLevelString", Manifest(R"("1.0.4")"), ucsFailed, "", "", "", kJsonError},
        TManifestCase{"TopLevelNumber", Manifest("1.5"), ucsFailed, "", "", "", kJsonError},
        TManifestCase{"EmptyBody", Manifest(""), ucsFailed, "", "", "", kJsonError},
        TManifestCase{"Truncated", Manifest(R"({"version":)"), ucsFailed, "", "", "", kJsonError},
        TManifestCase{"TrailingText", Manifest(R"({"version":"1.0.3"} x)"), ucsFailed, "", "", "",
                      kJsonError},
        TManifestCase{"SingleQuotes", Manifest("{'version':'1.0.4'}"), ucsFailed, "", "", "", kJsonError},
        TManifestCase{"DeepNestingCostsNoStack", Manifest(DeeplyNested(kMaxManifestBytes)), ucsFailed, "", "",
                      "", kJsonError},
        // a manifest of at most 64 KiB is read; a larger one is a bad reply, with or without a
        // Content-Length to go by
        TManifestCase{"LargestManifest", Manifest(ManifestOfSize(kMaxManifestBytes)), ucsCurrent, "1.0.3", "",
                      NotesFilling(kMaxManifestBytes), ""},
        TManifestCase{"OneByteTooLarge", Manifest(ManifestOfSize(kMaxManifestBytes + 1)), ucsFailed, "", "",
                      "", kTooLargeError},
        TManifestCase{"LargestManifestChunked", ChunkedManifest(ManifestOfSize(kMaxManifestBytes)),
                      ucsCurrent, "1.0.3", "", NotesFilling(kMaxManifestBytes), ""},
        TManifestCase{"OneByteTooLargeChunked", ChunkedManifest(ManifestOfSize(kMaxManifestBytes + 1)),
                      ucsFailed, "", "", "", kTooLargeError},
        // a refusal says so, whatever the size of the page that comes with it
        TManifestCase{"NotFoundWithALargePage",
                      WithStatus(404, "Not Found", std::string(2 * kMaxManifestBytes, 'x')), ucsFailed, "",
                      "", "", "HTTP 404 Not Found"},
        // only 200 counts; the final status line is reported with its reason phrase
        TManifestCase{"NotFound", WithStatus(404, "Not Found"), ucsFailed, "", "", "", "HTTP 404 Not Found"},
        TManifestCase{"OtherSuccessCode",
                      WithStatus(203, "Non-Authoritative Information", R"({"version":"1.0.3"})"), ucsFailed,
                      "", "", "", "HTTP 203 Non-Authoritative Information"},
        TManifestCase{"NoContent", WithStatus(204, "No Content"), ucsFailed, "", "", "",
                      "HTTP 204 No Content"},
        TManifestCase{"ServerError", WithStatus(500, "Something Broke Here", R"({"version":"9.0"})"),
                      ucsFailed, "", "", "", "HTTP 500 Something Broke Here"},
        TManifestCase{"EmptyReasonPhrase",
                      [] {
                          TReply r;
                          r.Raw = "HTTP/1.1 503 \r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
                          return r;
                      }(),
                      ucsFailed, "", "", "", "HTTP 503 "},
        TManifestCase{"HTTP10StatusLine",
                      [] {
                          TReply r;
                          r.Raw = "HTTP/1.0 410 Gone For Good\r\n\r\n";
                          return r;
                      }(),
                      ucsFailed, "", "", "", "HTTP 410 Gone For Good"},
        TManifestCase{
            "InterimResponseThenFinal",
            [] {
                TReply r;
                r.Raw = "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";
                return r;
            }(),
            ucsFailed, "", "", "", "HTTP 404 Not Found"}),
    [](const ::testing::TestParamInfo<TManifestCase>& test) { return std::string(test.param.Name); });

class CheckForUpdateTest : public ::testing::Test {
protected:
    TManifestResponder FServer;
};

std::vector<std::string> HeaderLines(const std::string& head) {
    std::vector<std::string> lines;
    std::istringstream stream(head);
    for (std::string line; std::getline(stream, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty())
            lines.push_back(line);
    }
    return lines;
}

TEST_F(CheckForUpdateTest, SendsOneBareGetForTheAddressUnchanged) {
    FServer.SetReply(Manifest(R"({"version":"1.0.3"})"));
    TUpdateInfo info;
    ASSERT_EQ(CheckForUpdate(FServer.URL("/quorvane/latest.json?channel=stable&x=%41"), info), ucsCurrent)
        << info.ErrorMessage;
    const std::vector<std::string> requests = FServer.Requests();
    ASSERT_EQ(requests.size(), 1U);
    const std::vector<std::string> lines = HeaderLines(requests[0]);
    // curl would add "Accept: */*" on its own; the request carries only what a GET needs
    EXPECT_THAT(lines,
                ::testing::UnorderedElementsAre("GET /quorvane/latest.json?channel=stable&x=%41 HTTP/1.1",
                                                "Host: 127.0.0.1:" + std::to_string(FServer.Port()),
                                                "User-Agent: Quorvane-Server/1.0.3"));
}

TEST_F(CheckForUpdateTest, DoesNotFollowARedirect) {
    TReply redirect = WithStatus(301, "Moved Permanently");
    redirect.Headers.emplace_back("Location", FServer.URL("/elsewhere.json"));
    FServer.SetReply(redirect);
    TUpdateInfo info;
    EXPECT_EQ(CheckForUpdate(FServer.URL(), info), ucsFailed);
    EXPECT_EQ(info.ErrorMessage, "HTTP 301 Moved Permanently");
    EXPECT_EQ(FServer.Requests().size(), 1U);
}

TEST_F(CheckForUpdateTest, NoAddressMakesNoRequest) {
    for (const char* address : {"", "   ", " \t\r\n"}) {
        TUpdateInfo info;
        info.LatestVersion = "stale";
        EXPECT_EQ(CheckForUpdate(address, info), ucsNotConfigured) << '"' << address << '"';
        EXPECT_EQ(info, OnlyCurrentVersion());
    }
}

// The client's own messages, whatever its wording; they must name the failure, not pass as ours.
void ExpectClientFailure(TUpdateCheckStatus status, const TUpdateInfo& info) {
    EXPECT_EQ(status, ucsFailed);
    EXPECT_THAT(info.ErrorMessage, Not(IsEmpty()));
    EXPECT_THAT(info.ErrorMessage, Not(StartsWith("HTTP ")));
    for (std::string_view own : {kInvalidManifestJsonText, kInvalidManifestVersionText, kNoDownloadURLText}) {
        EXPECT_NE(info.ErrorMessage, own);
    }
    EXPECT_EQ(info.LatestVersion, "");
}

TEST_F(CheckForUpdateTest, RefusedConnectionFailsWithTheClientsMessage) {
    test::TRefusingPort refusing;
    TUpdateInfo info;
    const TUpdateCheckStatus status =
        CheckForUpdate("http://127.0.0.1:" + std::to_string(refusing.Port()) + "/quorvane/latest.json", info);
    ExpectClientFailure(status, info);
    EXPECT_THAT(info.ErrorMessage, HasSubstr("onnect")) << info.ErrorMessage;
}

// Only http and https are fetched: another scheme must not read a file or speak another protocol,
// not even to our own responder.
TEST_F(CheckForUpdateTest, OtherSchemesAreRefusedByTheClient) {
    for (const std::string& address : {std::string("file:///etc/hostname"),
                                       "ftp://127.0.0.1:" + std::to_string(FServer.Port()) + "/latest.json",
                                       std::string("not a url at all")}) {
        TUpdateInfo info;
        ExpectClientFailure(CheckForUpdate(address, info), info);
    }
    EXPECT_EQ(FServer.AcceptedConnections(), 0U);
}

// A server that accepts the request and then stays silent: the response time-out ends the check
// after about 5000 ms with the client's message.
TEST_F(CheckForUpdateTest, SilentServerTimesOutAfterTheResponseTimeout) {
    FServer.SetMode(TManifestResponder::TMode::NeverAnswer);
    const auto started = std::chrono::steady_clock::now();
    auto check = std::async(std::launch::async, [&] {
        TUpdateInfo info;
        const TUpdateCheckStatus status = CheckForUpdate(FServer.URL(), info);
        return std::make_pair(status, info);
    });
    if (check.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        FServer.Stop(); // closing the connection ends the stuck request, so the test itself ends
        FAIL() << "the check did not end within 60 s of a silent server";
    }
    const auto elapsed = std::chrono::steady_clock::now() - started;
    const auto [status, info] = check.get();
    ExpectClientFailure(status, info);
    EXPECT_EQ(info.ErrorMessage, ResponseTimeoutText(std::chrono::milliseconds(kUpdateResponseTimeoutMs)));
    EXPECT_EQ(info.ErrorMessage, "Response timed out after 5000 milliseconds");
    // not earlier than the time-out (a shorter wait would give up on slow but working servers)
    EXPECT_GE(elapsed, std::chrono::milliseconds(kUpdateResponseTimeoutMs));
    EXPECT_EQ(FServer.Requests().size(), 1U);
}

// A server that sends a body without end: the check fails as soon as the body passes the limit,
// not at the response time-out.
TEST_F(CheckForUpdateTest, EndlessBodyFailsAtTheLimit) {
    FServer.SetMode(TManifestResponder::TMode::Endless);
    auto check = std::async(std::launch::async, [&] {
        TUpdateInfo info;
        const TUpdateCheckStatus status = CheckForUpdate(FServer.URL(), info);
        return std::make_pair(status, info);
    });
    if (check.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        FServer.Stop();
        FAIL() << "the check did not end within 60 s of an endless body";
    }
    const auto [status, info] = check.get();
    EXPECT_EQ(status, ucsFailed);
    EXPECT_EQ(info.ErrorMessage, kManifestTooLargeText);
    EXPECT_EQ(info.LatestVersion, "");
}

TEST_F(CheckForUpdateTest, CancelledCheckMakesNoRequest) {
    THttpCancellation cancellation;
    cancellation.Cancel();
    TUpdateInfo info;
    EXPECT_EQ(CheckForUpdate(FServer.URL(), info, &cancellation), ucsFailed);
    EXPECT_EQ(info.ErrorMessage, kUpdateCheckCancelledText);
    EXPECT_EQ(FServer.AcceptedConnections(), 0U);
    // switched off stays switched off: there is nothing to cancel
    EXPECT_EQ(CheckForUpdate("", info, &cancellation), ucsNotConfigured);
}

// Past the transfer, the reading of a body has no depth limit of its own, and none of its stack.
TEST(EvaluateUpdateManifestTest, DeepNestingBeyondTheSizeLimitCostsNoStack) {
    TUpdateInfo info;
    info.CurrentVersion = "1.0.3";
    EXPECT_EQ(EvaluateUpdateManifest(DeeplyNested(400000), info), ucsFailed);
    EXPECT_EQ(info.ErrorMessage, kInvalidManifestJsonText);
}

struct TMemberCase {
    const char* Json;
    const char* Name;
    const char* Expected;
    friend void PrintTo(const TMemberCase& c, std::ostream* os) { *os << c.Json << " [" << c.Name << "]"; }
};

class JsonMemberTextTest : public ::testing::TestWithParam<TMemberCase> {};

TEST_P(JsonMemberTextTest, ReadsStringsAndNumbersAsText) {
    const TMemberCase& c = GetParam();
    TJsonObject object;
    ASSERT_TRUE(ParseManifestJson(c.Json, object)) << c.Json;
    EXPECT_EQ(JsonMemberText(object, c.Name), c.Expected) << c.Json;
}

INSTANTIATE_TEST_SUITE_P(
    Members, JsonMemberTextTest,
    ::testing::Values(TMemberCase{R"({"a":"x"})", "a", "x"}, TMemberCase{R"({"a":" x "})", "a", " x "},
                      TMemberCase{R"({"a":-1.50e+3})", "a", "-1.50e+3"}, TMemberCase{R"({"a":0})", "a", "0"},
                      TMemberCase{R"({"a":12345678901234567890123})", "a", "12345678901234567890123"},
                      TMemberCase{R"({"a":false})", "a", ""}, TMemberCase{R"({"a":null})", "a", ""},
                      TMemberCase{R"({"a":[]})", "a", ""}, TMemberCase{R"({"a":{}})", "a", ""},
                      TMemberCase{R"({"A":"x"})", "a", ""}, TMemberCase{R"({"a ":"x"})", "a", ""},
                      TMemberCase{R"({"a":"1","a":"2"})", "a", "1"},
                      TMemberCase{R"({"a":{},"a":"2"})", "a", ""}, // the first counts even when it is no text
                      TMemberCase{R"({"a\u0000b":"x","a":"y"})", "a", "y"},
                      TMemberCase{R"({"o":{"a":"inner"},"a":"outer"})", "a", "outer"}, // top level only
                      TMemberCase{R"({"l":[{"a":"inner"}],"a":1e300})", "a", "1e300"},
                      TMemberCase{R"({"a":-0})", "a", "0"}, // the one integer whose text is not its value's
                      TMemberCase{R"({"a":-12})", "a", "-12"},
                      TMemberCase{R"({"a":18446744073709551615})", "a", "18446744073709551615"}));

TEST(ParseManifestJsonTest, RefusesWhatIsNotOneObject) {
    for (const char* text : {"", " ", "[]", R"(["a","x"])", R"("a")", "1", "null", "true", "{} {}", "{},",
                             "{", R"({"a":1,})", R"({"a" 1})", "{'a':1}",
                             "{\"a\":\"\\udc00\"}", // a lone surrogate is no text
                             R"({"a":1e999})"}) {   // nor is a number beyond double's range
        TJsonObject object{{"stale", std::nullopt}};
        EXPECT_FALSE(ParseManifestJson(text, object)) << text;
        EXPECT_TRUE(object.empty()) << text;
    }
}

} // namespace
} // namespace qv
