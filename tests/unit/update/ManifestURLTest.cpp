/*
 * Checks which address the update check takes its manifest from. A table of cases passes
 * arguments, environment value and default explicitly, so those cases depend neither on how the
 * program was started nor on its environment. Two further tests cover the values a real process
 * uses: the default that follows from the build's host, and the environment variable, which the
 * last test changes for the whole process.
 */
#include "uUpdateChecker.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace qv {
namespace {

// Differs from every address given in an argument or the environment, so a result equal to it
// shows that the default was used.
constexpr const char* kBuiltIn = "https://updates.test/quorvane/latest.json";

// Environment holds the variable's value, not its name. An empty Expected means that no address
// results, which is how the cases express a check that is switched off or has no default.
struct TResolveCase {
    const char* Name;
    std::vector<std::string> Arguments;
    const char* Environment;
    const char* Default;
    const char* Expected;
    friend void PrintTo(const TResolveCase& c, std::ostream* os) { *os << c.Name; }
};

class ResolveUpdateManifestURLTest : public ::testing::TestWithParam<TResolveCase> {};

TEST_P(ResolveUpdateManifestURLTest, TakesTheFirstSourceThatApplies) {
    const TResolveCase& c = GetParam();
    // The parameters are in order of precedence: an argument wins over the environment, and the
    // environment over the default.
    EXPECT_EQ(ResolveUpdateManifestURL(c.Arguments, c.Environment, c.Default), c.Expected);
}

INSTANTIATE_TEST_SUITE_P(
    Sources, ResolveUpdateManifestURLTest,
    ::testing::Values(
        TResolveCase{"DefaultWhenNothingElse", {}, "", kBuiltIn, kBuiltIn},
        TResolveCase{"NoDefaultInThisBuild", {}, "", "", ""},
        TResolveCase{"EnvironmentTrimmed",
                     {"--autostart"},
                     " \thttp://127.0.0.1:1/m.json \n",
                     kBuiltIn,
                     "http://127.0.0.1:1/m.json"},
        TResolveCase{"EmptyEnvironmentDoesNotSwitchOff", {}, "   ", kBuiltIn, kBuiltIn},
        TResolveCase{"ArgumentBeatsEnvironment",
                     {"--update-manifest=  http://a.test/m  "},
                     "http://env.test",
                     kBuiltIn,
                     "http://a.test/m"},
        TResolveCase{"EmptyArgumentSwitchesOffDespiteEnvironment",
                     {"--update-manifest="},
                     "http://env.test",
                     kBuiltIn,
                     ""},
        TResolveCase{"BlankArgumentSwitchesOff", {"--update-manifest=   "}, "", kBuiltIn, ""},
        TResolveCase{"PrefixInCapitals",
                     {"--UPDATE-MANIFEST=http://A.test/Path"},
                     "http://env.test",
                     kBuiltIn,
                     "http://A.test/Path"},
        TResolveCase{"PrefixInMixedCase", {"--Update-Manifest=http://b.test"}, "", kBuiltIn, "http://b.test"},
        TResolveCase{
            "FirstMatchingArgumentWins",
            {"--autostart", "--update-manifest=http://first.test", "--update-manifest=http://second.test"},
            "",
            kBuiltIn,
            "http://first.test"},
        TResolveCase{"FirstMatchEvenWhenEmpty",
                     {"--update-manifest=", "--update-manifest=http://second.test"},
                     "",
                     kBuiltIn,
                     ""},
        TResolveCase{"NoEqualsSignIsNoMatch",
                     {"--update-manifest", "http://x.test"},
                     "http://env.test",
                     kBuiltIn,
                     "http://env.test"},
        TResolveCase{
            "PrefixMustStartTheArgument", {"x--update-manifest=http://x.test"}, "", kBuiltIn, kBuiltIn},
        TResolveCase{"SingleDashIsNoMatch", {"-update-manifest=http://x.test"}, "", kBuiltIn, kBuiltIn}),
    [](const ::testing::TestParamInfo<TResolveCase>& test) { return std::string(test.param.Name); });

// The default depends on the build's host; this build's host reaches the test the same way.
TEST(DefaultUpdateManifestURLTest, FollowsTheBuildHost) {
    const std::string host = QV_TEST_UPDATE_HOST;
    EXPECT_EQ(DefaultUpdateManifestURL(), host.empty() ? "" : "https://" + host + "/quorvane/latest.json");
}

// This test program is started without "--update-manifest=", so the environment decides.
TEST(ResolveUpdateManifestURLProcessTest, ReadsThisProcessEnvironment) {
    // The last argument, 1, replaces a value already in the environment, so the result does not
    // depend on how the tests were launched.
    ASSERT_EQ(::setenv("QUORVANE_UPDATE_MANIFEST_URL", "  http://127.0.0.1:9/latest.json ", 1), 0);
    EXPECT_EQ(ResolveUpdateManifestURL(), "http://127.0.0.1:9/latest.json");
    // Blank but set must give the same result as unset, which the next step checks separately.
    ASSERT_EQ(::setenv("QUORVANE_UPDATE_MANIFEST_URL", " ", 1), 0);
    EXPECT_EQ(ResolveUpdateManifestURL(), DefaultUpdateManifestURL());
    // Also leaves the variable unset for tests that run later in this process.
    ASSERT_EQ(::unsetenv("QUORVANE_UPDATE_MANIFEST_URL"), 0);
    EXPECT_EQ(ResolveUpdateManifestURL(), DefaultUpdateManifestURL());
}

} // namespace
} // namespace qv
