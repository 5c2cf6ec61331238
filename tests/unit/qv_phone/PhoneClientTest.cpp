// The phone's exchanges over an in-memory server: what it sends is accepted by the server's own
// checks, and every reply that fails verification or refuses is reported with its own exit code.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "FakeScanner.h"
#include "uPairingPayload.h"
#include "uPhoneClient.h"
#include "uProtocolGrammar.h"
#include "uText.h"

namespace qv {
namespace {

using testing::TFakeRefusal;
using testing::TFakeScanner;
using testing::TFakeStall;
using testing::TFakeTamper;
using testing::TFakeTransport;

// A count of zero or less gives an empty string. Sizes are counted in bytes: the three-byte euro
// sign repeated 2048 times gives 6144 bytes but only 2048 UTF-16 code units.
std::string Repeated(const std::string& piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i)
        out += piece;
    return out;
}

// Sequence numbers from memory, recording each one handed out.
struct TCountingSequence {
    // Counting starts from 0 and adds one before handing out, so the first number is 1, which fits
    // a freshly paired state whose LastSequence is 0.
    std::int64_t Last = 0;
    std::vector<std::int64_t> Taken;
    // The returned function holds a pointer to this object, so the object must stay alive and in
    // place while the source is in use. It never fails, which is why the error string has no name.
    TSequenceSource Source() {
        return [this](std::int64_t& sequence, std::string&) {
            sequence = ++Last;
            Taken.push_back(sequence);
            return true;
        };
    }
};

// Server and Sequence live as long as one test, while each helper builds a new transport for its
// exchange. Numbers therefore keep rising across several Scan and Ping calls, and what the server
// recorded adds up over the whole test.
class PhoneClient : public ::testing::Test {
protected:
    // Pairs a phone through the fake's pairing window; the paired state.
    TPhoneState Pair(const std::string& deviceId = "phone-client-test") {
        TPairingPayload payload;
        std::string error;
        // EXPECT is used here instead of ASSERT because the method returns a value, and gtest's
        // ASSERT macros only work in functions returning void.
        EXPECT_TRUE(ParsePairingPayload(Server.OpenPairingWindow("127.0.0.1", 8888), payload, error))
            << error;
        TFakeTransport transport(Server);
        TPhoneState paired;
        const TPhoneOutcome outcome = PairWithServer(transport, payload, deviceId, "Test phone", paired);
        EXPECT_TRUE(outcome.Ok()) << outcome.Message;
        return paired;
    }

    // The state is taken by const reference and its LastSequence stays as it was. The numbers come
    // from Sequence, so a test can pass the same state to many calls.
    TPhoneOutcome Scan(const TPhoneState& state, const std::string& text,
                       const std::string& action = "NONE") {
        TFakeTransport transport(Server);
        std::int64_t sequence = 0;
        TPhoneOutcome outcome = SendScan(transport, state, text, action, Sequence.Source(), sequence);
        // Kept for failed exchanges too: 0 means that no number was drawn, anything else is the
        // number used up.
        LastSent = sequence;
        return outcome;
    }

    TPhoneOutcome Ping(const TPhoneState& state) {
        TFakeTransport transport(Server);
        std::int64_t sequence = 0;
        TPhoneOutcome outcome = SendPing(transport, state, Sequence.Source(), sequence);
        LastSent = sequence;
        return outcome;
    }

    TFakeScanner Server;
    TCountingSequence Sequence;
    std::int64_t LastSent = 0;
};

TEST_F(PhoneClient, PairingIsAcceptedAndGivesTheStateToKeep) {
    const TPhoneState paired = Pair();
    EXPECT_EQ(paired.ServerId, Server.ServerId());
    EXPECT_EQ(paired.Host, "127.0.0.1");
    EXPECT_EQ(paired.Port, 8888);
    EXPECT_EQ(paired.DeviceId, "phone-client-test");
    EXPECT_EQ(paired.DeviceName, "Test phone");
    EXPECT_EQ(paired.LastSequence, 0);
    const auto device = Server.Device("phone-client-test");
    ASSERT_TRUE(device.has_value());
    // Both sides are compared, because the secret itself is what later proofs depend on: a phone
    // and a server holding different ones would fail at the first exchange.
    EXPECT_EQ(device->SecretHex, paired.SecretHex) << "the pairing secret became the device secret";
    EXPECT_EQ(device->Name, "Test phone");
    EXPECT_TRUE(Server.Refusals().empty());
}

// Texts that must arrive exactly: ASCII, multi-byte UTF-8 with characters beyond the BMP, the empty
// text, and the longest text the server takes (4096 UTF-16 code units, 6144 bytes).
TEST_F(PhoneClient, ScansArriveDecryptedWithTheirActionAndRisingSequence) {
    const TPhoneState state = Pair();
    // The last two texts sit on different limits. 4096 letters reach the limit in code units,
    // while 2048 euro signs are 2048 * 3 = 6144 bytes, which base64url turns into exactly 8192
    // characters. The actions are in mixed case on purpose, since the server must receive them in
    // upper case.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"4006381333931", "ENTER"},
        {"\xE6\xA2\x9D\xE7\xA2\xBC \xF0\x9F\x93\xA6 caf\xC3\xA9", "tab"},
        {"", "NONE"},
        {std::string(4096, 'x'), "Enter"},
        {Repeated("\xE2\x82\xAC", 2048), "none"},
    };
    for (const auto& [text, action] : cases) {
        const TPhoneOutcome outcome = Scan(state, text, action);
        EXPECT_TRUE(outcome.Ok()) << outcome.Message;
    }
    const auto scans = Server.Scans();
    // ASSERT stops the test on a wrong count, because the loop below indexes scans by the
    // positions of cases.
    ASSERT_EQ(scans.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(scans[i].Text, cases[i].first);
        EXPECT_EQ(scans[i].Action, AsciiUpperCase(cases[i].second));
        // Pairing uses no number, so the scan at index 0 carries 1 and the one at index 4 carries
        // 5.
        EXPECT_EQ(scans[i].Sequence, static_cast<std::int64_t>(i + 1));
    }
    // The streamed part is evaluated only when the expectation fails, so front() is not reached
    // while the list is empty.
    EXPECT_TRUE(Server.Refusals().empty()) << Server.Refusals().front();
}

TEST_F(PhoneClient, PingAdvancesTheSequenceWithoutAScan) {
    const TPhoneState state = Pair();
    ASSERT_TRUE(Ping(state).Ok());
    ASSERT_TRUE(Ping(state).Ok());
    EXPECT_EQ(Server.Pings(), 2);
    EXPECT_TRUE(Server.Scans().empty());
    // The two pings took 1 and 2. The server keeps the last number per device, and a ping moves it
    // just as a scan does.
    EXPECT_EQ(Server.Device(state.DeviceId)->LastSequence, 2);
}

TEST_F(PhoneClient, TextsTheServerCouldNotTakeAreNotSent) {
    const TPhoneState state = Pair();
    // Over 4096 code units; 2049 units in 6147 bytes (over what 8192 base64url characters carry);
    // not UTF-8.
    for (const std::string& text :
         {std::string(4097, 'x'), Repeated("\xE2\x82\xAC", 2049), std::string("\xFF\xFE")}) {
        // The action is the valid default here, so the text alone causes the refusal.
        const TPhoneOutcome outcome = Scan(state, text);
        EXPECT_EQ(outcome.Code, pxUsage) << outcome.Message;
    }
    EXPECT_EQ(Scan(state, "x", "SPACE").Code, pxUsage);
    EXPECT_EQ(Server.Requests().size(), 1u) << "only the pairing reached the server";
    // The text and action are checked before a number is drawn, so a usage mistake leaves no gap
    // in the sequence.
    EXPECT_TRUE(Sequence.Taken.empty());
}

// One falsified server message and what the phone must make of it. Ping selects which of the two
// exchanges runs, since both have to verify the replies.
struct TTamperCase {
    const char* Label;
    TFakeTamper Tamper;
    bool Ping;
    TPhoneExit Expected;
    bool SequenceTaken; // whether the request was sent (the number is then used up)
};
// Cases are named by their label in test output.
void PrintTo(const TTamperCase& c, std::ostream* os) {
    *os << c.Label;
}

// PhoneClient already derives from ::testing::Test, so only the parameter interface is added.
// TestWithParam would bring in a second Test base.
class PhoneClientTamper : public PhoneClient, public ::testing::WithParamInterface<TTamperCase> {};

TEST_P(PhoneClientTamper, ReplyIsNotBelieved) {
    const TPhoneState state = Pair();
    // Set after pairing, so that the pairing itself succeeds and only the exchange under test is
    // falsified.
    Server.SetTamper(GetParam().Tamper);
    const TPhoneOutcome outcome = GetParam().Ping ? Ping(state) : Scan(state, "4006381333931");
    EXPECT_EQ(outcome.Code, GetParam().Expected) << outcome.Message;
    EXPECT_FALSE(outcome.Message.empty());
    EXPECT_EQ(!Sequence.Taken.empty(), GetParam().SequenceTaken);
    if (!GetParam().SequenceTaken) {
        // The two requests are the pairing and the one that was answered with the CHALLENGE. A
        // third would mean that the phone sent its data to a server that had not proved itself.
        EXPECT_EQ(Server.Requests().size(), 2u) << "nothing follows a CHALLENGE that failed verification";
        EXPECT_EQ(LastSent, 0);
    }
}

// A falsified CHALLENGE is caught before a number is drawn, a falsified OK only afterwards, hence
// the last column. An OK lacking its proof counts as a malformed reply, not as a wrong proof. The
// labels become part of the test names, so they must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, PhoneClientTamper,
    ::testing::Values(
        TTamperCase{"ChallengeProofOfScan", TFakeTamper::ftChallengeProof, false, pxBadProof, false},
        TTamperCase{"ChallengeProofOfPing", TFakeTamper::ftChallengeProof, true, pxBadProof, false},
        TTamperCase{"ChallengeFromOtherServer", TFakeTamper::ftChallengeServerId, false, pxBadProof, false},
        TTamperCase{"OkProofOfScan", TFakeTamper::ftOkProof, false, pxBadProof, true},
        TTamperCase{"OkProofOfPing", TFakeTamper::ftOkProof, true, pxBadProof, true},
        TTamperCase{"OkForAnotherSequence", TFakeTamper::ftOkSequence, false, pxBadProof, true},
        TTamperCase{"OkWithoutProof", TFakeTamper::ftOkMalformed, true, pxBadReply, true}),
    [](const ::testing::TestParamInfo<TTamperCase>& test) { return test.param.Label; });

struct TPairTamperCase {
    const char* Label;
    TFakeTamper Tamper;
};
// Cases are named by their label in test output.
void PrintTo(const TPairTamperCase& c, std::ostream* os) {
    *os << c.Label;
}

class PhoneClientPairTamper : public PhoneClient, public ::testing::WithParamInterface<TPairTamperCase> {};

// The tampering is switched on before pairing, unlike in the exchange tests, because the pairing
// reply is the message being falsified.
TEST_P(PhoneClientPairTamper, PairedReplyIsNotBelieved) {
    Server.SetTamper(GetParam().Tamper);
    TPairingPayload payload;
    std::string error;
    ASSERT_TRUE(ParsePairingPayload(Server.OpenPairingWindow("127.0.0.1", 8888), payload, error));
    TFakeTransport transport(Server);
    TPhoneState paired;
    // A value left in the output state beforehand shows that a failed pairing clears it. With an
    // empty state the last check would pass even if nothing had been touched.
    paired.DeviceId = "left-over";
    const TPhoneOutcome outcome =
        PairWithServer(transport, payload, "phone-client-test", "Test phone", paired);
    EXPECT_EQ(outcome.Code, pxBadProof) << outcome.Message;
    EXPECT_TRUE(paired.SecretHex.empty()) << "no state to keep from an unverified pairing";
    EXPECT_TRUE(paired.DeviceId.empty());
}

// The proof is wrong in itself, made with another secret, or paired with another server id. All
// three end in the same exit code, so a caller need not tell them apart.
INSTANTIATE_TEST_SUITE_P(
    Cases, PhoneClientPairTamper,
    ::testing::Values(TPairTamperCase{"FlippedProof", TFakeTamper::ftPairedProof},
                      TPairTamperCase{"ProofFromAnotherSecret", TFakeTamper::ftPairedWrongKey},
                      TPairTamperCase{"OtherServerId", TFakeTamper::ftPairedServerId}),
    [](const ::testing::TestParamInfo<TPairTamperCase>& test) { return test.param.Label; });

struct TRefusalCase {
    const char* Label;
    TFakeRefusal Refusal;
    bool Ping;
    TPhoneExit Expected;
};
// Cases are named by their label in test output.
void PrintTo(const TRefusalCase& c, std::ostream* os) {
    *os << c.Label;
}

class PhoneClientRefusal : public PhoneClient, public ::testing::WithParamInterface<TRefusalCase> {};

TEST_P(PhoneClientRefusal, MapsToItsExitCode) {
    const TPhoneState state = Pair();
    // Set after Pair, which expects success and would report a refusal as a failure of its own.
    Server.SetRefusal(GetParam().Refusal);
    const TPhoneOutcome outcome = GetParam().Ping ? Ping(state) : Scan(state, "4006381333931");
    EXPECT_EQ(outcome.Code, GetParam().Expected) << outcome.Message;
}

// The same refusal is tried on a scan and on a ping, because both must map it alike. An error code
// that the phone does not know is reported as a bad reply, not as a refusal.
INSTANTIATE_TEST_SUITE_P(
    Cases, PhoneClientRefusal,
    ::testing::Values(TRefusalCase{"HelloUnauthorized", TFakeRefusal::frHelloRefused, false, pxRefused},
                      TRefusalCase{"DataUnauthorized", TFakeRefusal::frRequestRefused, false, pxRefused},
                      TRefusalCase{"PingUnauthorized", TFakeRefusal::frRequestRefused, true, pxRefused},
                      TRefusalCase{"DataActionFailed", TFakeRefusal::frActionFailed, false, pxActionFailed},
                      TRefusalCase{"UnknownErrorCode", TFakeRefusal::frUnknownError, false, pxBadReply},
                      TRefusalCase{"UnknownErrorCodeToPing", TFakeRefusal::frUnknownError, true, pxBadReply}),
    [](const ::testing::TestParamInfo<TRefusalCase>& test) { return test.param.Label; });

TEST_F(PhoneClient, RejectedPairingIsRefused) {
    Server.SetRefusal(TFakeRefusal::frPairRejected);
    TPairingPayload payload;
    std::string error;
    ASSERT_TRUE(ParsePairingPayload(Server.OpenPairingWindow("127.0.0.1", 8888), payload, error));
    TFakeTransport transport(Server);
    TPhoneState paired;
    EXPECT_EQ(PairWithServer(transport, payload, "phone-client-test", "Test phone", paired).Code, pxRefused);
}

// A number is used up once the request may have left, even when no answer came back.
TEST_F(PhoneClient, LostRequestOrReplyStillUsesTheNumberUp) {
    const TPhoneState state = Pair();
    // The connection ends once the CHALLENGE is out. By then the phone has verified the server and
    // drawn number 1, and it cannot tell whether the request got through.
    Server.SetStall(TFakeStall::fsCloseAfterChallenge);
    EXPECT_EQ(Scan(state, "lost on the way").Code, pxNetwork);
    EXPECT_EQ(LastSent, 1);
    Server.SetStall(TFakeStall::fsSilentAfterRequest);
    EXPECT_EQ(Ping(state).Code, pxNetwork);
    EXPECT_EQ(LastSent, 2);
    Server.SetStall(TFakeStall::fsNone);
    ASSERT_TRUE(Scan(state, "after the loss").Ok());
    // The parentheses keep the commas in the braces from being read as separate macro arguments.
    // Three attempts took three numbers, although only the last one succeeded.
    EXPECT_EQ(Sequence.Taken, (std::vector<std::int64_t>{1, 2, 3}));
    EXPECT_TRUE(Server.Refusals().empty()) << Server.Refusals().front();
}

TEST_F(PhoneClient, SequenceThatCannotBeStoredStopsBeforeTheRequest) {
    const TPhoneState state = Pair();
    TFakeTransport transport(Server);
    // Starting from 7 shows that SendPing resets the output to 0 when no number was obtained. An
    // untouched variable would still hold 7.
    std::int64_t sequence = 7;
    // A source that fails, as one backed by a file would when it cannot write. Sending anyway
    // would risk using the same number again in a later run, so the exchange has to end here.
    const TPhoneOutcome outcome = SendPing(
        transport, state,
        [](std::int64_t&, std::string& error) {
            error = "disk full";
            return false;
        },
        sequence);
    EXPECT_EQ(outcome.Code, pxState);
    // The source's own error text reaches the caller unchanged.
    EXPECT_EQ(outcome.Message, "disk full");
    EXPECT_EQ(sequence, 0);
    EXPECT_EQ(Server.Pings(), 0);
}

TEST(PhoneClientChecks, DeviceIdsAndNamesFollowTheServersRules) {
    std::string error;
    // A generated id has to pass the same field check as any other identifier, and two calls must
    // not give the same one.
    EXPECT_TRUE(IsIdentifierField(NewDeviceId()));
    EXPECT_NE(NewDeviceId(), NewDeviceId());
    // Eight characters are enough and seven are not. The dot in the next id is refused although
    // its length would do.
    EXPECT_TRUE(CheckDeviceId("abcdefgh", error));
    EXPECT_FALSE(CheckDeviceId("abcdefg", error));
    EXPECT_FALSE(CheckDeviceId("phone.one", error));
    // Spaces around a visible name are accepted, but a name of spaces alone is not. A name of 81
    // characters and one with a control character are refused too.
    EXPECT_TRUE(CheckDeviceName(" Ann ", error));
    EXPECT_FALSE(CheckDeviceName("   ", error));
    EXPECT_FALSE(CheckDeviceName(std::string(81, 'n'), error));
    EXPECT_FALSE(CheckDeviceName("tab\there", error));
}

} // namespace
} // namespace qv
