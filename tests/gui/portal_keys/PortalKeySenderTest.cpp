// The portal key sender against a portal of the test's own (FakePortal.cpp) on a private session
// bus: the conversation for each portal version, what is kept of a grant, a token the portal no
// longer honours, refusals, a session the desktop ends, and no portal at all.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QElapsedTimer>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "PortalTestFixture.h"
#include "uChildProcess.h"
#include "uLocalization.h"
#include "uPortalKeySender.h"

namespace qv {
namespace {

using namespace std::chrono_literals;
using test::JoinedLines;
using test::TChildProcess;

struct TVersionCase {
    const char* name;
    int version;
    std::string select;
    std::string keptToken;
};

void PrintTo(const TVersionCase& c, std::ostream* os) {
    *os << c.name;
}

class PortalVersions : public PortalKeySender, public testing::WithParamInterface<TVersionCase> {};

TEST_P(PortalVersions, AGrantAsksForWhatTheVersionKnowsKeepsWhatItCanAndSendsKeysAfterTheLostFirstOne) {
    const TVersionCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(StartPortal({"--version=" + std::to_string(c.version)}));
    TPortalKeySender sender(Bus(), FStore, FOptions);
    std::string reason;
    EXPECT_FALSE(sender.Ready(reason));
    EXPECT_EQ(reason, LocalizedText(ltPortalNotAsked));

    sender.RequestPermission();
    EXPECT_EQ(Expect("SELECT"), c.select);
    EXPECT_EQ(Expect("START"), "START token-used=0");
    ASSERT_TRUE(WaitFor([&] { return sender.State() != TPortalState::psAsking; }));
    // The first key of the session is the compositor's to lose: a lone Control tap.
    EXPECT_EQ(Expect("KEY"), "KEY ffe3 1");
    EXPECT_EQ(Expect("KEY"), "KEY ffe3 0");
    EXPECT_TRUE(sender.Ready(reason)) << reason;
    EXPECT_EQ(sender.State(), TPortalState::psGranted);
    EXPECT_EQ(sender.PortalVersion(), static_cast<std::uint32_t>(c.version));
    EXPECT_TRUE(sender.SendKeysym(0x76, true));
    EXPECT_EQ(Expect("KEY"), "KEY 76 1");
    EXPECT_EQ(FStore.LoadRestoreToken(), c.keptToken);
}

INSTANTIATE_TEST_SUITE_P(
    Versions, PortalVersions,
    testing::Values(TVersionCase{"version1", 1, "SELECT types=1 persist=- token=-", ""},
                    TVersionCase{"version2", 2, "SELECT types=1 persist=2 token=-", "token-1"},
                    TVersionCase{"version5", 5, "SELECT types=1 persist=2 token=-", "token-1"}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(PortalKeySender, AKeptGrantIsRestoredWithItsTokenAndTheNewTokenReplacesIt) {
    ASSERT_NO_FATAL_FAILURE(StartPortal({"--version=2"}));
    FStore.SaveRestoreToken("token-from-last-run");
    TPortalKeySender sender(Bus(), FStore, FOptions);
    sender.RequestPermission();
    EXPECT_EQ(Expect("SELECT"), "SELECT types=1 persist=2 token=token-from-last-run");
    EXPECT_EQ(Expect("START"), "START token-used=1");
    ASSERT_TRUE(WaitFor([&] { return Settled(sender) || sender.State() == TPortalState::psSettling; }));
    std::string reason;
    EXPECT_TRUE(sender.Ready(reason)) << reason;
    EXPECT_EQ(FStore.LoadRestoreToken(), "token-1");
}

TEST_F(PortalKeySender, ATokenThePortalNoLongerHonoursIsForgottenAndTheUserIsAskedAgain) {
    ASSERT_NO_FATAL_FAILURE(StartPortal({"--version=2", "--refuse-token=revoked"}));
    FStore.SaveRestoreToken("revoked");
    TPortalKeySender sender(Bus(), FStore, FOptions);
    sender.RequestPermission();
    EXPECT_EQ(Expect("SELECT"), "SELECT types=1 persist=2 token=revoked");
    EXPECT_EQ(Expect("START"), "START token-used=1");
    EXPECT_EQ(Expect("SELECT"), "SELECT types=1 persist=2 token=-");
    EXPECT_EQ(Expect("START"), "START token-used=0");
    ASSERT_TRUE(WaitFor([&] { return Settled(sender); }));
    EXPECT_EQ(sender.State(), TPortalState::psGranted);
    EXPECT_EQ(FStore.LoadRestoreToken(), "token-1");
}

struct TRefusalCase {
    const char* name;
    std::vector<std::string> portalOptions;
};

void PrintTo(const TRefusalCase& c, std::ostream* os) {
    *os << c.name;
}

class PortalRefusals : public PortalKeySender, public testing::WithParamInterface<TRefusalCase> {};

TEST_P(PortalRefusals, NoKeyboardMeansNoKeysAndAReasonThatSaysToAskAgain) {
    ASSERT_NO_FATAL_FAILURE(StartPortal(GetParam().portalOptions));
    TPortalKeySender sender(Bus(), FStore, FOptions);
    sender.RequestPermission();
    ASSERT_TRUE(WaitFor([&] { return Settled(sender); }));
    EXPECT_EQ(sender.State(), TPortalState::psRefused);
    std::string reason;
    EXPECT_FALSE(sender.Ready(reason));
    EXPECT_EQ(reason, LocalizedText(ltPortalRefused));
    EXPECT_FALSE(sender.SendKeysym(0x76, true));
    EXPECT_EQ(FStore.LoadRestoreToken(), "");
}

INSTANTIATE_TEST_SUITE_P(Answers, PortalRefusals,
                         testing::Values(TRefusalCase{"dialog_cancelled",
                                                      {"--version=2", "--start-answer=1"}},
                                         TRefusalCase{"start_failed", {"--version=1", "--start-answer=2"}},
                                         TRefusalCase{"pointer_only", {"--version=2", "--devices=2"}}),
                         [](const auto& test) { return std::string(test.param.name); });

TEST_F(PortalKeySender, ASessionTheDesktopEndsStopsTheKeysUntilAskedAgain) {
    ASSERT_NO_FATAL_FAILURE(StartPortal({"--version=1"}));
    TPortalKeySender sender(Bus(), FStore, FOptions);
    sender.RequestPermission();
    ASSERT_TRUE(WaitFor([&] { return Settled(sender); }));
    ASSERT_EQ(sender.State(), TPortalState::psGranted);
    ASSERT_TRUE(FPortal.WriteLine("CLOSE"));
    ASSERT_EQ(Expect("CLOSED"), "CLOSED");
    ASSERT_TRUE(WaitFor([&] { return sender.State() == TPortalState::psClosed; }));
    std::string reason;
    EXPECT_FALSE(sender.Ready(reason));
    EXPECT_EQ(reason, LocalizedText(ltPortalClosed));
    EXPECT_FALSE(sender.SendKeysym(0x76, true));

    sender.RequestPermission();
    ASSERT_TRUE(WaitFor([&] { return Settled(sender); }));
    EXPECT_EQ(sender.State(), TPortalState::psGranted);
    EXPECT_TRUE(sender.SendKeysym(0x76, true));
}

TEST_F(PortalKeySender, WithoutAPortalTheReasonSaysWhatToInstall) {
    TPortalKeySender sender(Bus(), FStore, FOptions);
    sender.RequestPermission();
    ASSERT_TRUE(WaitFor([&] { return Settled(sender); }));
    EXPECT_EQ(sender.State(), TPortalState::psUnavailable);
    std::string reason;
    EXPECT_FALSE(sender.Ready(reason));
    EXPECT_EQ(reason, LocalizedText(ltPortalUnavailable));
}

TEST_F(PortalKeySender, TheFirstPasteAfterAGrantWaitsForTheFocusToComeBack) {
    ASSERT_NO_FATAL_FAILURE(StartPortal({"--version=1"}));
    const TPortalKeySender::TOptions options{std::chrono::milliseconds(2000)};
    TPortalKeySender sender(Bus(), FStore, options);
    sender.RequestPermission();
    ASSERT_TRUE(WaitFor([&] { return sender.State() == TPortalState::psSettling; }));
    QElapsedTimer waited;
    waited.start();
    std::string reason;
    EXPECT_TRUE(sender.Ready(reason)) << reason;
    // The grant came a moment before this call: most of the settling time is still ahead of it.
    EXPECT_GE(waited.elapsed(), 1000);
    EXPECT_EQ(sender.State(), TPortalState::psGranted);
}

struct TQuietCase {
    const char* name;
    int version;
    std::string stored;
    std::vector<std::string> portalLines; // what the portal sees of the conversation
    TPortalState state;
    std::string keptToken;
};
void PrintTo(const TQuietCase& c, std::ostream* os) {
    *os << c.name;
}

class QuietStart : public PortalKeySender, public testing::WithParamInterface<TQuietCase> {};

// A start at login shows no dialog: only a grant the portal kept comes back by itself.
TEST_P(QuietStart, OnlyAKeptGrantIsRestoredAndNothingElseIsAsked) {
    const TQuietCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(
        StartPortal({"--version=" + std::to_string(c.version), "--refuse-token=revoked"}));
    FStore.SaveRestoreToken(c.stored);
    TPortalKeySender sender(Bus(), FStore, FOptions);
    std::vector<std::string> states;
    QObject::connect(&sender, &TPortalKeySender::StateChanged,
                     [&] { states.emplace_back(PortalStateName(sender.State())); });
    sender.RequestPermission(false);
    ASSERT_TRUE(WaitFor([&] {
        return !states.empty() && sender.State() != TPortalState::psAsking &&
               sender.State() != TPortalState::psSettling;
    }));
    EXPECT_EQ(sender.State(), c.state);
    // The portal's lines up to a marker of ours: every call it got, and no second attempt.
    ASSERT_TRUE(FPortal.WriteLine("CLOSE"));
    std::vector<std::string> seen;
    ASSERT_EQ(Expect("CLOSED", &seen), "CLOSED");
    std::erase_if(seen, [](const std::string& line) { return line.rfind("KEY ", 0) == 0; });
    EXPECT_EQ(seen, c.portalLines);
    EXPECT_EQ(FStore.LoadRestoreToken(), c.keptToken);
}

INSTANTIATE_TEST_SUITE_P(
    Starts, QuietStart,
    testing::Values(TQuietCase{"version1_asks_nothing", 1, "", {}, TPortalState::psNotAsked, ""},
                    TQuietCase{
                        "version2_without_token_asks_nothing", 2, "", {}, TPortalState::psNotAsked, ""},
                    TQuietCase{"version2_restores_a_kept_grant",
                               2,
                               "kept",
                               {"SELECT types=1 persist=2 token=kept", "START token-used=1"},
                               TPortalState::psGranted,
                               "token-1"},
                    TQuietCase{"version2_revoked_token_is_forgotten_without_a_dialog",
                               2,
                               "revoked",
                               {"SELECT types=1 persist=2 token=revoked", "START token-used=1"},
                               TPortalState::psNotAsked,
                               ""}),
    [](const auto& test) { return std::string(test.param.name); });

} // namespace
} // namespace qv
