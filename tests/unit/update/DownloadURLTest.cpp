/*
 * Checks which download addresses count as openable: http and https URLs with a host pass, and a
 * refusal puts its reason into the second argument. Each row holds an address, the verdict and the
 * error text, and one parameterised test runs them without shared state. An address that is empty
 * or all whitespace has its own error; the other refusals share one.
 */
#include "uDownloadURL.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

struct TURLCase {
    const char* URL;
    bool Openable;
    std::string_view Error;
    friend void PrintTo(const TURLCase& c, std::ostream* os) { *os << "\"" << c.URL << "\""; }
};

class IsOpenableDownloadURLTest : public ::testing::TestWithParam<TURLCase> {};

TEST_P(IsOpenableDownloadURLTest, OnlyWebPagesPass) {
    const TURLCase& c = GetParam();
    // Rows that pass expect an empty error, so the function must clear this leftover on success
    // too.
    std::string error = "stale";
    EXPECT_EQ(IsOpenableDownloadURL(c.URL, error), c.Openable) << c.URL;
    EXPECT_EQ(error, c.Error) << c.URL;
}

INSTANTIATE_TEST_SUITE_P(
    URLs, IsOpenableDownloadURLTest,
    ::testing::Values(
        TURLCase{"https://downloads.test/quorvane", true, ""}, TURLCase{"http://downloads.test", true, ""},
        TURLCase{"HTTPS://Downloads.test/Q?x=1#top", true, ""},
        TURLCase{"https://user@downloads.test:8443/q", true, ""}, TURLCase{"http://[::1]:8080/", true, ""},
        TURLCase{"https://downloads.test/\xE6\x96\xB0", true,
                 ""}, // text beyond ASCII is the browser's to encode
        TURLCase{"", false, kURLEmptyText}, TURLCase{" \t\r\n", false, kURLEmptyText},
        // outside input must not launch local files or other handlers
        TURLCase{"file:///etc/passwd", false, kURLInvalidText},
        TURLCase{"javascript:alert(1)", false, kURLInvalidText},
        TURLCase{"quorvane-evil://run", false, kURLInvalidText},
        TURLCase{"smb://share/x", false, kURLInvalidText},
        TURLCase{"mailto:a@b.test", false, kURLInvalidText},
        TURLCase{"httpsx://downloads.test", false, kURLInvalidText},
        TURLCase{"xhttps://downloads.test", false, kURLInvalidText},
        TURLCase{"downloads.test/quorvane", false, kURLInvalidText}, // no scheme
        TURLCase{"https:downloads.test", false, kURLInvalidText},
        TURLCase{"https://", false, kURLInvalidText}, TURLCase{"https:///path", false, kURLInvalidText},
        TURLCase{"https://user@/path", false, kURLInvalidText},
        TURLCase{"http://:80/", false, kURLInvalidText},
        TURLCase{" https://downloads.test", false,
                 kURLInvalidText}, // judged unchanged, as the system gets it
        TURLCase{"https://downloads.test/a b", false, kURLInvalidText},
        TURLCase{"https://downloads.test/\x7F", false, kURLInvalidText}));

} // namespace
} // namespace qv
