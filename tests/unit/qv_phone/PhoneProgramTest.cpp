// The qv-phone program as scripts use it, against the fake server on 127.0.0.1: exit codes, output,
// the state file it keeps, and the sequence numbers it carries from one run to the next.
#include <gtest/gtest.h>

#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "FakeScanner.h"
#include "TempFolder.h"
#include "uPhoneCommands.h"
#include "uPhoneState.h"

namespace qv {
namespace {

using testing::PermissionBits;
using testing::TFakeRefusal;
using testing::TFakeScanner;
using testing::TFakeStall;
using testing::TFakeTamper;
using testing::TFakeTcpServer;
using testing::TTempFolder;

// The result of one run. Out and Err are kept apart because scripts read the first, while error
// messages belong in the second.
struct TRun {
    int Code = -1;
    std::string Out;
    std::string Err;
};

// Calls the program's entry point within the test process. The arguments start with the command,
// without a program name. Nothing is handed from one call to the next here, so what a later run
// knows of an earlier one comes from the state file or the server.
TRun RunQvPhone(const std::vector<std::string>& args) {
    std::ostringstream out;
    std::ostringstream err;
    TRun run;
    run.Code = RunPhoneProgram(args, out, err);
    run.Out = out.str();
    run.Err = err.str();
    return run;
}

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Each test has its own folder, state file and fake server, and the state file does not exist
// until a pairing succeeds. The server settings can be changed between runs, since the TCP side
// serves the same Server object.
class PhoneProgram : public ::testing::Test {
protected:
    // A short time-out keeps the cases where the fake stays silent quick; nothing is measured.
    std::vector<std::string> With(std::vector<std::string> args) {
        // The options go at the end, so this helper does not suit a command containing "--":
        // whatever follows that is no longer read as an option. Such a run has to place --state
        // before it.
        args.insert(args.end(), {"--state", StatePath, "--timeout-ms", "2000"});
        return args;
    }

    // Every call opens a new pairing window, so a test can pair repeatedly. The payload carries
    // the TCP server's actual port, and that is how the port gets into the stored state.
    TRun PairPhone(const std::string& deviceId = "program-test-phone") {
        return RunQvPhone(With({"pair", Server.OpenPairingWindow("127.0.0.1", Tcp.Port()), "--device-id",
                                deviceId, "--name", "Program test"}));
    }

    // Reads the file anew each time, so a test sees what the last run really wrote.
    TPhoneState Stored() {
        TPhoneState state;
        std::string error;
        EXPECT_TRUE(LoadPhoneState(StatePath, state, error)) << error;
        return state;
    }

    // The order of these members matters. StatePath is built from Folder and Tcp from Server, and
    // members are initialised in the order of declaration. Destruction runs the other way, so Tcp
    // is gone before the Server it refers to.
    TTempFolder Folder;
    std::string StatePath = Folder.File("phone.ini");
    TFakeScanner Server;
    TFakeTcpServer Tcp{Server};
};

TEST_F(PhoneProgram, PairsScansAndPingsEndToEnd) {
    const TRun pair = PairPhone();
    ASSERT_EQ(pair.Code, 0) << pair.Err;
    EXPECT_TRUE(Contains(pair.Out, "paired device program-test-phone")) << pair.Out;
    // The file holds the device secret, so only its owner may read or write it.
    EXPECT_EQ(PermissionBits(StatePath), 0600u);
    TPhoneState state = Stored();
    EXPECT_EQ(state.ServerId, Server.ServerId());
    EXPECT_EQ(state.Port, Tcp.Port());
    EXPECT_EQ(state.LastSequence, 0);
    EXPECT_EQ(state.SecretHex, Server.Device("program-test-phone")->SecretHex);

    const TRun scan = RunQvPhone(With({"scan", "4006381333931", "--action", "enter"}));
    ASSERT_EQ(scan.Code, 0) << scan.Err;
    // The whole output is compared, because scripts depend on there being nothing else in it.
    EXPECT_EQ(scan.Out, "OK sequence 1\n");
    const TRun ping = RunQvPhone(With({"ping"}));
    ASSERT_EQ(ping.Code, 0) << ping.Err;
    // Only the beginning is compared, since a ping prints more after the comma.
    EXPECT_TRUE(Contains(ping.Out, "OK sequence 2, ")) << ping.Out;
    // A text that starts with a dash, after "--" (which ends the options).
    const TRun dashed = RunQvPhone({"scan", "--state", StatePath, "--", "-42"});
    ASSERT_EQ(dashed.Code, 0) << dashed.Err;

    const auto scans = Server.Scans();
    ASSERT_EQ(scans.size(), 2u);
    EXPECT_EQ(scans[0].Text, "4006381333931");
    EXPECT_EQ(scans[0].Action, "ENTER");
    EXPECT_EQ(scans[1].Text, "-42");
    // The ping between the two scans took number 2, so the second scan carries 3.
    EXPECT_EQ(scans[1].Sequence, 3);
    EXPECT_EQ(Stored().LastSequence, 3);
    // Checked again because the scans and the ping have updated the file since it was created, and
    // an update must not loosen its mode.
    EXPECT_EQ(PermissionBits(StatePath), 0600u);
    EXPECT_TRUE(Server.Refusals().empty()) << Server.Refusals().front();
}

// Each run starts from the stored number, including one written by an earlier version of the file
// (a phone that already used numbers up to 500 elsewhere).
TEST_F(PhoneProgram, RestartContinuesFromTheStoredSequence) {
    ASSERT_EQ(PairPhone().Code, 0);
    ASSERT_EQ(RunQvPhone(With({"ping"})).Code, 0);
    // The stored state is loaded and only its number changed, so that the secret and device id
    // still match what the server knows.
    TPhoneState state = Stored();
    state.LastSequence = 500;
    std::string error;
    ASSERT_TRUE(SavePhoneState(StatePath, state, error));
    const TRun scan = RunQvPhone(With({"scan", "after restart"}));
    ASSERT_EQ(scan.Code, 0) << scan.Err;
    // 500 + 1 = 501. The server had last seen 1 and accepts the jump, so numbers must rise but
    // need not be consecutive.
    EXPECT_EQ(scan.Out, "OK sequence 501\n");
    EXPECT_EQ(Server.Device("program-test-phone")->LastSequence, 501);
}

TEST_F(PhoneProgram, FailedExchangeStillAdvancesTheStoredSequence) {
    ASSERT_EQ(PairPhone().Code, 0);
    Server.SetStall(TFakeStall::fsCloseAfterChallenge);
    const TRun lost = RunQvPhone(With({"scan", "lost"}));
    // The expected codes are written as plain numbers, because the numbers are what scripts test
    // for.
    EXPECT_EQ(lost.Code, 7) << lost.Err;
    EXPECT_TRUE(Contains(lost.Err, "sequence 1 is used up")) << lost.Err;
    // The number was stored although the exchange failed. Otherwise the next run would send 1
    // again.
    EXPECT_EQ(Stored().LastSequence, 1);

    Server.SetStall(TFakeStall::fsSilentAfterRequest); // the server takes it, the reply never comes
    const TRun silent = RunQvPhone(With({"ping", "--timeout-ms", "300"}));
    EXPECT_EQ(silent.Code, 7) << silent.Err;
    EXPECT_EQ(Stored().LastSequence, 2);
    // Here the server did take the ping and counted it, although the phone saw only a time-out.
    // Taking the number back after a time-out would therefore make the next run repeat 2.
    EXPECT_EQ(Server.Device("program-test-phone")->LastSequence, 2);

    Server.SetStall(TFakeStall::fsNone);
    const TRun next = RunQvPhone(With({"scan", "next"}));
    ASSERT_EQ(next.Code, 0) << next.Err;
    EXPECT_EQ(next.Out, "OK sequence 3\n");
    EXPECT_TRUE(Server.Refusals().empty()) << "the server never saw a number twice";
}

// One server behaviour with the command that meets it. A case sets either a refusal or a tampering
// and leaves the other at its "none" value, so the exit code has one cause.
struct TExitCase {
    const char* Label;
    TFakeRefusal Refusal;
    TFakeTamper Tamper;
    std::vector<std::string> Command; // state and time-out options are added
    int Expected;
    const char* MessagePart;
};
// Cases are named by their label in test output.
void PrintTo(const TExitCase& c, std::ostream* os) {
    *os << c.Label;
}

class PhoneProgramExit : public PhoneProgram, public ::testing::WithParamInterface<TExitCase> {};

TEST_P(PhoneProgramExit, ServerAnswersMapToExitCodes) {
    ASSERT_EQ(PairPhone().Code, 0);
    // Both are set after the pairing, which has to succeed for the command to have a state to work
    // with.
    Server.SetRefusal(GetParam().Refusal);
    Server.SetTamper(GetParam().Tamper);
    const TRun run = RunQvPhone(With(GetParam().Command));
    EXPECT_EQ(run.Code, GetParam().Expected) << run.Err;
    EXPECT_TRUE(Contains(run.Err, GetParam().MessagePart)) << run.Err;
    // A failed command prints nothing to standard output, so a script cannot take an error for a
    // result.
    EXPECT_TRUE(run.Out.empty()) << run.Out;
}

// The codes tell apart a refusal (3), an action that failed (4), a proof or sequence that does not
// verify (5) and a reply that is not understood (6). In the OkSequence case the message names 1,
// because the ping is the first exchange after pairing.
INSTANTIATE_TEST_SUITE_P(
    Cases, PhoneProgramExit,
    ::testing::Values(
        TExitCase{"HelloRefused",
                  TFakeRefusal::frHelloRefused,
                  TFakeTamper::ftNone,
                  {"scan", "x"},
                  3,
                  "UNAUTHORIZED"},
        TExitCase{
            "PingRefused", TFakeRefusal::frRequestRefused, TFakeTamper::ftNone, {"ping"}, 3, "UNAUTHORIZED"},
        TExitCase{"ActionFailed",
                  TFakeRefusal::frActionFailed,
                  TFakeTamper::ftNone,
                  {"scan", "x"},
                  4,
                  "ACTION_FAILED"},
        TExitCase{"ChallengeProof",
                  TFakeRefusal::frNone,
                  TFakeTamper::ftChallengeProof,
                  {"scan", "x"},
                  5,
                  "CHALLENGE proof"},
        TExitCase{"OkProof", TFakeRefusal::frNone, TFakeTamper::ftOkProof, {"scan", "x"}, 5, "OK proof"},
        TExitCase{
            "OkSequence", TFakeRefusal::frNone, TFakeTamper::ftOkSequence, {"ping"}, 5, "not for the 1 sent"},
        TExitCase{"UnknownError",
                  TFakeRefusal::frUnknownError,
                  TFakeTamper::ftNone,
                  {"ping"},
                  6,
                  "SOMETHING_ELSE"}),
    [](const ::testing::TestParamInfo<TExitCase>& test) { return test.param.Label; });

TEST_F(PhoneProgram, PairingFailuresStoreNothing) {
    struct TCase {
        TFakeRefusal Refusal;
        TFakeTamper Tamper;
        int Expected;
    };
    // The cases share one folder, so each must leave it empty for the next one's check to mean
    // anything. Refusal and tampering are both set on every pass, which also clears what the
    // previous case left.
    for (const TCase& c : {TCase{TFakeRefusal::frPairRejected, TFakeTamper::ftNone, 3},
                           TCase{TFakeRefusal::frNone, TFakeTamper::ftPairedProof, 5},
                           TCase{TFakeRefusal::frNone, TFakeTamper::ftPairedServerId, 5}}) {
        Server.SetRefusal(c.Refusal);
        Server.SetTamper(c.Tamper);
        const TRun run = PairPhone();
        EXPECT_EQ(run.Code, c.Expected) << run.Err;
        // The whole folder is checked and not just the state file, so a temporary file left behind
        // would fail the test as well.
        EXPECT_TRUE(testing::FolderEntries(Folder.Path()).empty()) << "no state from a failed pairing";
    }
}

// The first ping brings the stored number to 1, and pairing again puts it back to 0. The scan that
// follows sends 1 a second time, and its exit code 0 shows that the server accepts this for the
// newly paired device.
TEST_F(PhoneProgram, PairingTheSameStateAgainStartsTheSequenceOver) {
    ASSERT_EQ(PairPhone().Code, 0);
    ASSERT_EQ(RunQvPhone(With({"ping"})).Code, 0);
    ASSERT_EQ(PairPhone().Code, 0);
    EXPECT_EQ(Stored().LastSequence, 0);
    const TRun scan = RunQvPhone(With({"scan", "x"}));
    ASSERT_EQ(scan.Code, 0) << scan.Err;
    EXPECT_EQ(scan.Out, "OK sequence 1\n");
}

TEST_F(PhoneProgram, HostAndPortOptionsOverrideWhatIsStored) {
    ASSERT_EQ(PairPhone().Code, 0);
    TPhoneState state = Stored();
    state.Port = 1; // nothing listens there
    std::string error;
    ASSERT_TRUE(SavePhoneState(StatePath, state, error));
    // This failure shows that the stored port is really used. Without it the success below would
    // not prove that the options made the difference.
    EXPECT_EQ(RunQvPhone(With({"ping"})).Code, 7);
    const TRun run = RunQvPhone(With({"ping", "--host", "127.0.0.1", "--port", std::to_string(Tcp.Port())}));
    EXPECT_EQ(run.Code, 0) << run.Err;
    // The ping updates the sequence number in the state file, and the port from the command line
    // must not be saved along with it.
    EXPECT_EQ(Stored().Port, 1) << "an override is for one run";
}

TEST_F(PhoneProgram, WithoutStateTheCommandsSayToPairFirst) {
    // The discover command needs a state here because no --server-id is given. With that option it
    // runs without one, as DiscoveryForAnotherServerGetsNoAnswer shows.
    for (const std::vector<std::string>& command :
         {std::vector<std::string>{"scan", "x"}, {"ping"}, {"discover"}}) {
        const TRun run = RunQvPhone(With(command));
        EXPECT_EQ(run.Code, 8) << command[0];
        EXPECT_TRUE(Contains(run.Err, "pair first")) << run.Err;
    }
}

TEST_F(PhoneProgram, DiscoveryFindsThePortAndCanStoreIt) {
    ASSERT_EQ(PairPhone().Code, 0);
    TPhoneState state = Stored();
    // A wrong port is stored on purpose, so that the right one can only have come from discovery.
    state.Port = 1;
    state.Host = "127.0.0.1";
    std::string error;
    ASSERT_TRUE(SavePhoneState(StatePath, state, error));

    // The foreign answer first: it must be passed over, not believed.
    const int discoveryPort = Tcp.StartDiscovery(true);
    const TRun found =
        RunQvPhone(With({"discover", "127.0.0.1", "--discovery-port", std::to_string(discoveryPort)}));
    ASSERT_EQ(found.Code, 0) << found.Err;
    // The output is the bare port and a newline, ready to be used in a script.
    EXPECT_EQ(found.Out, std::to_string(Tcp.Port()) + "\n");
    EXPECT_EQ(Stored().Port, 1) << "stored only when asked";
    // The request names the server being looked for. Its id came from the state file, as the
    // command line gave none.
    EXPECT_EQ(Tcp.DiscoveryRequests().back(), "QV3|DISCOVER|" + Server.ServerId());

    const TRun update =
        RunQvPhone(With({"discover", "--discovery-port", std::to_string(discoveryPort), "--update-state"}));
    ASSERT_EQ(update.Code, 0) << update.Err;
    EXPECT_EQ(Stored().Port, Tcp.Port());
    EXPECT_EQ(Stored().Host, "127.0.0.1");
    // With port 1 still stored this ping would end in 7, so it confirms that the updated state is
    // usable.
    EXPECT_EQ(RunQvPhone(With({"ping"})).Code, 0);
}

TEST_F(PhoneProgram, DiscoveryForAnotherServerGetsNoAnswer) {
    const int discoveryPort = Tcp.StartDiscovery(false);
    // No phone is paired in this test, so --server-id takes the place of the stored id. The value
    // has the length of a valid one, which keeps this from being a usage error.
    const TRun run = RunQvPhone(With({"discover", "--server-id", std::string(32, 'e'), "--discovery-port",
                                      std::to_string(discoveryPort), "--timeout-ms", "300"}));
    EXPECT_EQ(run.Code, 7) << run.Err;
    EXPECT_TRUE(Contains(run.Err, "no discovery answer")) << run.Err;
    // One request did arrive, so the time-out comes from the server staying silent for a foreign
    // id and not from a request that was never sent.
    EXPECT_EQ(Tcp.DiscoveryRequests().size(), 1u);
}

TEST(PhoneProgramUsage, HelpDocumentsCommandsExitCodesAndTheStateFile) {
    // The last form shows that --help wins even after a complete scan command, which is then not
    // carried out.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--help"}, {"-h"}, {"help"}, {"scan", "x", "--help"}}) {
        const TRun run = RunQvPhone(args);
        EXPECT_EQ(run.Code, 0);
        for (const char* part :
             {"pair \"<payload>\"", "scan TEXT", "ping", "discover [ADDRESS]", "bench --count M",
              "Exit codes:", "3  refused", "5  bad proof", "7  network", "mode 0600", "--state-dir"})
            EXPECT_TRUE(Contains(run.Out, part)) << part;
    }
}

TEST(PhoneProgramUsage, UsageErrorsExitWithTwo) {
    // Every other field is well formed, so the port is the only fault: 70000 is above 65535, the
    // highest port number.
    const std::string payloadWithBadPort = "QV3PAIR|" + std::string(32, 'a') + "|127.0.0.1|70000|" +
                                           std::string(32, 'b') + "|" + std::string(64, 'c') + "|1";
    // No case passes --state, so each has to be refused for its arguments alone, before a missing
    // state could turn the code into 8. Several are acceptable option by option and wrong only in
    // combination, such as --state-dir together with a named state file.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"fly"},
        {"scan"},
        {"scan", "a", "b"},
        {"scan", "x", "--action", "SPACE"},
        {"scan", "x", "--device-id", "abcdefgh"}, // an option of another command
        {"ping", "--port", "0"},
        {"ping", "--timeout-ms"},
        {"ping", "--bogus"},
        {"ping", "extra"},
        {"pair"},
        {"pair", "QV3|PAIR|x"},
        {"pair", payloadWithBadPort},
        {"pair", "QV3PAIR|x", "--device-id", "short"},
        {"discover", "localhost"},
        {"discover", "--server-id", "xyz"},
        {"bench"},
        {"bench", "--count", "0"},
        {"bench", "--count", "5", "--phones", "3"},
        {"bench", "--count", "5", "--phones", "2", "a.ini", "b.ini", "c.ini"},
        {"bench", "--count", "5", "--state-dir", "d", "a.ini"},
        {"bench", "--count", "5", "--rounds", "3"}, // rounds of what: there is no floor
        {"bench", "--count", "5", "--floor", "/nonexistent/security.ini"},
        {"bench", "--count", "5", "--floor", "x.ini", "--rounds", "0"},
        {"ping", "--update-state"},
    };
    for (const std::vector<std::string>& args : cases) {
        const TRun run = RunQvPhone(args);
        // The arguments are joined for the failure message, as the loop would otherwise not show
        // which case failed.
        std::string joined;
        for (const std::string& a : args)
            joined += a + " ";
        EXPECT_EQ(run.Code, 2) << joined << run.Err;
        EXPECT_TRUE(Contains(run.Err, "qv-phone: ")) << joined;
        EXPECT_TRUE(run.Out.empty()) << joined;
    }
    // The loop accepts any usage error, so a payload refused for another reason would pass there.
    // This run checks that the message names the port.
    const TRun badPort = RunQvPhone({"pair", payloadWithBadPort});
    EXPECT_TRUE(Contains(badPort.Err, "port")) << badPort.Err;
}

} // namespace
} // namespace qv
