// The link's requests as read from their lines, before any secret or stored state is consulted:
// each row a request and the reason it is refused, where the first failing check decides. The
// validators themselves are the grammar's, tested there; these tables are about which check runs
// when, and what an accepted request carries on.
#include "uLinkRequests.h"
#include "uQVCrypto.h"
#include "uText.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace qv {
namespace {

// Serves both as the server id inside the requests and as the id handed to the parsers as their
// own. It contains letters, so AsciiUpperCase gives a different string and the upper case rows
// really change the field.
const std::string kServerId = "0123456789abcdef0123456789abcdef";
const std::string kPairingId = "00112233445566778899aabbccddeeff";
const std::string kNonce = "ffeeddccbbaa99887766554433221100";
// 64 hex digits, all of them letters, so changing the case alters every character. Only the form
// matters in these tests: the parsers are given no key to check the proof against.
const std::string kProof(64, 'a');
// The nine bytes spell "Lab phone" and encode to 12 characters without padding. The accepted
// request is later compared with both forms, the field and the decoded name.
const std::string kNameField = Base64UrlEncode(TBytes{'L', 'a', 'b', ' ', 'p', 'h', 'o', 'n', 'e'});

using TMutation = std::function<void(TProtocolFields&)>;

// The base64url field of a name made of `wide` CJK characters (three bytes of UTF-8 each) and
// then `tail`.
std::string NameField(int wide, const std::string& tail) {
    std::string name;
    for (int i = 0; i < wide; ++i) {
        // Three bytes encode to exactly four characters, so 64 of these give 192 bytes and a field
        // of 256 characters. One more ASCII byte makes 193 bytes, which encode to 258 characters
        // without padding.
        name += "\xE4\xB8\xAD";
    }
    name += tail;
    return Base64UrlEncode(TBytes(name.begin(), name.end()));
}

// ---- PAIR -----------------------------------------------------------------------------------

TProtocolFields GoodPair() {
    // The rows change fields by position, so this order is what they rely on: 2 server id, 3
    // pairing id, 4 device id, 5 name field, 6 nonce, 7 proof. A field inserted here shifts all
    // later indices in the table.
    return {"QV3", "PAIR", kServerId, kPairingId, "phone-0001", kNameField, kNonce, kProof};
}

// A row describes only its difference from GoodPair. The mutation runs on a fresh copy within the
// test, so no row sees what another one changed.
struct TPairRow {
    const char* Name;
    TMutation Mutate;
    const char* Reason; // empty: accepted
};

// Rows are named by their name in test output.
void PrintTo(const TPairRow& row, std::ostream* os) {
    *os << row.Name;
}

class PairRequest : public ::testing::TestWithParam<TPairRow> {};

TEST_P(PairRequest, FirstFailingCheckDecides) {
    TProtocolFields fields = GoodPair();
    GetParam().Mutate(fields);
    TPairRequest request;
    // Starts non-empty so that an accepted request must clear it: a parser that leaves the reason
    // alone on success would fail the comparison with the empty string.
    std::string reason = "stale";
    const bool accepted = ParsePairRequest(fields, kServerId, request, reason);
    EXPECT_EQ(reason, GetParam().Reason);
    // Ties the two results together: true goes with an empty reason, false with a reason given. A
    // refusal without a reason would fail here or in the line above.
    EXPECT_EQ(accepted, reason.empty());
}

// A row with a single fault shows the reason for that fault, a row with two faults shows which
// check comes first. Together they fix the order: field count, then tag, message name and server
// id, then the forms of ids, nonce and proof, then the device name.
const TPairRow kPairRows[] = {
    {"Good", [](TProtocolFields&) {}, ""},
    {"SevenFields", [](TProtocolFields& f) { f.pop_back(); }, "invalid pairing request"},
    {"NineFields", [](TProtocolFields& f) { f.push_back(""); }, "invalid pairing request"},
    {"NoFields", [](TProtocolFields& f) { f.clear(); }, "invalid pairing request"},
    // Eight fields decide before anything else, even with every other field wrong.
    {"SevenFieldsOfAnotherServer",
     [](TProtocolFields& f) {
         // Two faults at once: the wrong server id alone would give "pairing server mismatch", so
         // the reason expected here proves that the count is checked before it.
         f[2] = std::string(32, 'b');
         f.pop_back();
     },
     "invalid pairing request"},
    {"LowercaseTag", [](TProtocolFields& f) { f[0] = "qv3"; }, "pairing server mismatch"},
    {"AnotherMessageName", [](TProtocolFields& f) { f[1] = "HELLO"; }, "pairing server mismatch"},
    {"ServerIdInUpperCase", [](TProtocolFields& f) { f[2] = AsciiUpperCase(f[2]); },
     "pairing server mismatch"},
    {"AnotherServerWithBadFields",
     [](TProtocolFields& f) {
         // The pairing id is malformed as well, yet the mismatch is what is reported: requests for
         // another server are refused before the form of their fields is looked at.
         f[2] = std::string(32, 'b');
         f[3] = "x";
     },
     "pairing server mismatch"},
    {"PairingIdOf31Digits", [](TProtocolFields& f) { f[3].pop_back(); }, "invalid pairing fields"},
    {"PairingIdNotHex", [](TProtocolFields& f) { f[3][0] = 'g'; }, "invalid pairing fields"},
    {"DeviceIdOf7Characters", [](TProtocolFields& f) { f[4] = "abcdefg"; }, "invalid pairing fields"},
    {"DeviceIdWithADot", [](TProtocolFields& f) { f[4] = "phone.0001"; }, "invalid pairing fields"},
    {"NonceOf33Digits", [](TProtocolFields& f) { f[6] += "0"; }, "invalid pairing fields"},
    {"ProofOf63Digits", [](TProtocolFields& f) { f[7].pop_back(); }, "invalid pairing fields"},
    {"BadProofAndBadName",
     [](TProtocolFields& f) {
         // The name comes before the proof in the line but is checked after it, so with both bad
         // the reason is that of the fields, not "invalid device name".
         f[7] = "zz";
         f[5] = "!";
     },
     "invalid pairing fields"},
    {"NameFieldOf257Characters", [](TProtocolFields& f) { f[5] = std::string(257, 'Q'); },
     "invalid device name"},
    // 65 characters of three bytes each and one more: a valid name, but its field of 258
    // characters is refused before it is decoded. 64 of them fill the 256 characters exactly.
    {"NameFieldOf258CharactersOfAValidName", [](TProtocolFields& f) { f[5] = NameField(64, "n"); },
     "invalid device name"},
    {"NameFieldOf256CharactersOfAValidName", [](TProtocolFields& f) { f[5] = NameField(64, ""); }, ""},
    {"NameNotBase64Url", [](TProtocolFields& f) { f[5] = "a b"; }, "invalid device name"},
    {"NameOfThreeSpaces",
     [](TProtocolFields& f) {
         // The encoding is valid here, so the refusal comes from the decoded text: a name of
         // nothing but spaces does not count as a name.
         f[5] = Base64UrlEncode(TBytes{' ', ' ', ' '});
     },
     "invalid device name"},
    {"EmptyName", [](TProtocolFields& f) { f[5] = ""; }, "invalid device name"},
    {"NameWithALineBreak",
     [](TProtocolFields& f) {
         // Encoded, the line break travels as ordinary characters and does not end the request's
         // line. It can only be noticed in the decoded name.
         f[5] = Base64UrlEncode(TBytes{'a', '\n', 'b'});
     },
     "invalid device name"},
    {"NameOf81Characters", [](TProtocolFields& f) { f[5] = Base64UrlEncode(TBytes(81, 'n')); },
     "invalid device name"},
    {"NameOf80Characters", [](TProtocolFields& f) { f[5] = Base64UrlEncode(TBytes(80, 'n')); }, ""},
    // Hex fields are read in either case; the window and the proof decide later.
    {"PairingIdNonceAndProofInUpperCase",
     [](TProtocolFields& f) {
         // The server id is left as it is, since it must match in case: the row
         // ServerIdInUpperCase above is refused for that alone.
         f[3] = AsciiUpperCase(f[3]);
         f[6] = AsciiUpperCase(f[6]);
         f[7] = AsciiUpperCase(f[7]);
     },
     ""},
};

// The row's name becomes part of the test's name, so it has to be unique within the table and made
// of letters, digits and underscores only, as GoogleTest demands.
INSTANTIATE_TEST_SUITE_P(Rows, PairRequest, ::testing::ValuesIn(kPairRows),
                         [](const auto& test) { return std::string(test.param.Name); });

// A suite name of its own is needed: GoogleTest does not allow plain TEST cases in a suite that
// already uses the fixture class PairRequest.
TEST(PairRequestFields, AcceptedRequestCarriesItsFieldsAsReceivedAndTheDecodedName) {
    TProtocolFields fields = GoodPair();
    fields[3] = AsciiUpperCase(kPairingId);
    TPairRequest request;
    std::string reason;
    // ASSERT rather than EXPECT: after a refusal the request's members would say nothing, and the
    // comparisons below would only add noise to the reason printed here.
    ASSERT_TRUE(ParsePairRequest(fields, kServerId, request, reason)) << reason;
    EXPECT_EQ(request.PairingId, AsciiUpperCase(kPairingId)); // the proof covers it as sent
    EXPECT_EQ(request.DeviceId, "phone-0001");
    // The encoded field is kept beside the decoded name, exactly as it was received.
    EXPECT_EQ(request.NameField, kNameField);
    EXPECT_EQ(request.DeviceName, "Lab phone");
    EXPECT_EQ(request.Nonce, kNonce);
    EXPECT_EQ(request.Proof, kProof);
}

// The counterpart of the row NameOfThreeSpaces: spaces alone are refused, but spaces around a
// visible character are accepted and stay in the name, so all three characters come back.
TEST(PairRequestFields, NameIsKeptUntrimmed) {
    TProtocolFields fields = GoodPair();
    fields[5] = Base64UrlEncode(TBytes{' ', 'A', ' '});
    TPairRequest request;
    std::string reason;
    ASSERT_TRUE(ParsePairRequest(fields, kServerId, request, reason)) << reason;
    EXPECT_EQ(request.DeviceName, " A ");
}

// ---- HELLO ----------------------------------------------------------------------------------

struct THelloRow {
    const char* Name;
    // Complete fields instead of a mutation, since the line is short. A bool is enough for the
    // outcome because every refusal of a HELLO has the same reason.
    TProtocolFields Fields;
    bool Accepted;
};

// Rows are named by their name in test output.
void PrintTo(const THelloRow& row, std::ostream* os) {
    *os << row.Name;
}

class HelloRequest : public ::testing::TestWithParam<THelloRow> {};

TEST_P(HelloRequest, IsOneCheck) {
    std::string deviceId = "stale";
    std::string reason = "stale";
    const bool accepted = ParseHelloRequest(GetParam().Fields, kServerId, deviceId, reason);
    EXPECT_EQ(accepted, GetParam().Accepted);
    // The device id is compared only for accepted rows. This also guards the access to index 3,
    // which the rows of two and three fields do not have. What a refusal leaves in deviceId is not
    // tested.
    if (GetParam().Accepted) {
        EXPECT_EQ(reason, "");
        EXPECT_EQ(deviceId, GetParam().Fields[3]);
    } else {
        EXPECT_EQ(reason, "invalid secure handshake");
    }
}

// The strings are copied into the rows when the table is initialised, so kServerId has to be
// defined above it in this file. The accepted device ids mark both ends of the permitted length, 8
// and 128, and the refused ones of 7 and 129 lie just outside.
const THelloRow kHelloRows[] = {
    {"Good", {"QV3", "HELLO", kServerId, "scanner-01"}, true},
    {"DeviceIdOf128Characters", {"QV3", "HELLO", kServerId, std::string(128, 'd')}, true},
    {"DeviceIdOf8Characters", {"QV3", "HELLO", kServerId, "abc_EF-9"}, true},
    {"TwoFields", {"QV3", "HELLO"}, false},
    {"ThreeFields", {"QV3", "HELLO", kServerId}, false},
    {"FiveFields", {"QV3", "HELLO", kServerId, "scanner-01", ""}, false},
    {"LowercaseTag", {"qv3", "HELLO", kServerId, "scanner-01"}, false},
    {"AnotherMessageName", {"QV3", "PING", kServerId, "scanner-01"}, false},
    {"AnotherServer", {"QV3", "HELLO", std::string(32, 'f'), "scanner-01"}, false},
    {"ServerIdInUpperCase", {"QV3", "HELLO", AsciiUpperCase(kServerId), "scanner-01"}, false},
    {"DeviceIdOf7Characters", {"QV3", "HELLO", kServerId, "short12"}, false},
    {"DeviceIdOf129Characters", {"QV3", "HELLO", kServerId, std::string(129, 'd')}, false},
    {"DeviceIdWithASpace", {"QV3", "HELLO", kServerId, "scanner 01"}, false},
};

INSTANTIATE_TEST_SUITE_P(Rows, HelloRequest, ::testing::ValuesIn(kHelloRows),
                         [](const auto& test) { return std::string(test.param.Name); });

// ---- DATA and PING --------------------------------------------------------------------------

const std::string kDeviceId = "scanner-01";
// Passed to the parser as the challenge of the exchange and also placed in the requests as the
// echo. Its letters make the upper case echo a different string that must still be accepted.
const std::string kChallenge = "0f1e2d3c4b5a69788796a5b4c3d2e1f0";
// 24 hex digits. The row NonceOf23Digits drops the first one, and NonceNotHex replaces it with "g"
// so that the length stays right and only the digit is wrong.
const std::string kPayloadNonce = "a1b2c3d4e5f6a7b8c9d0e1f2";

// Positions used by the rows: 4 sequence, 5 action, 6 payload nonce, 7 ciphertext, 8 echoed
// challenge, 9 proof.
TProtocolFields GoodData() {
    return {"QV3", "DATA", kServerId, kDeviceId, "5", "ENTER", kPayloadNonce, "Y2lwaGVy", kChallenge, kProof};
}

// Without action, nonce and ciphertext the echo moves to position 5 and the proof to 6. An index
// that fits DATA therefore means another field here, or none at all.
TProtocolFields GoodPing() {
    return {"QV3", "PING", kServerId, kDeviceId, "5", kChallenge, kProof};
}

struct TSecureRow {
    const char* Name;
    // Called inside the test to build the fields, so GoodData and GoodPing can stand in a row
    // directly and changed requests are written as lambdas.
    std::function<TProtocolFields()> Fields;
    const char* Reason; // empty: accepted
};

// Rows are named by their name in test output.
void PrintTo(const TSecureRow& row, std::ostream* os) {
    *os << row.Name;
}

// Takes and returns the fields by value, so calls can be nested to put two faults in one request,
// as in Changed(Changed(GoodData(), 4, ""), 5, "SPACE"). It replaces a field and never adds one:
// the index must exist, at most 9 for DATA and 6 for PING.
TProtocolFields Changed(TProtocolFields fields, std::size_t index, std::string value) {
    fields[index] = std::move(value);
    return fields;
}

class SecureRequest : public ::testing::TestWithParam<TSecureRow> {};

// The server, device and challenge passed in are the same for all rows, so a row for another
// server, device or challenge differs in its fields only.
TEST_P(SecureRequest, FirstFailingCheckDecides) {
    TSecureRequest request;
    std::string reason = "stale";
    const bool accepted =
        ParseSecureRequest(GetParam().Fields(), kServerId, kDeviceId, kChallenge, request, reason);
    EXPECT_EQ(reason, GetParam().Reason);
    EXPECT_EQ(accepted, reason.empty());
}

// As with pairing, the rows with two faults fix the order: kind and addressee, sequence, then for
// DATA the action and the payload's form, and last the echo and the proof.
const TSecureRow kSecureRows[] = {
    {"Data", GoodData, ""},
    {"Ping", GoodPing, ""},
    // Which request, for whom: everything else is "invalid secure request".
    {"EmptyLineOfATimeOut", [] { return TProtocolFields{}; }, "invalid secure request"},
    {"Garbage", [] { return TProtocolFields{"hello"}; }, "invalid secure request"},
    {"DataOf9Fields",
     [] {
         TProtocolFields f = GoodData();
         f.pop_back();
         return f;
     },
     "invalid secure request"},
    {"DataOf11Fields",
     [] {
         TProtocolFields f = GoodData();
         f.push_back(kProof);
         return f;
     },
     "invalid secure request"},
    {"PingOf8Fields",
     [] {
         TProtocolFields f = GoodPing();
         // An empty field still counts: seven fields and an empty one are eight, which is refused
         // although every field of the PING is good.
         f.push_back("");
         return f;
     },
     "invalid secure request"},
    {"PingNamedWithTheFieldsOfData", [] { return Changed(GoodData(), 1, "PING"); }, "invalid secure request"},
    {"DataNamedWithTheFieldsOfPing", [] { return Changed(GoodPing(), 1, "DATA"); }, "invalid secure request"},
    {"LowercaseMessageName", [] { return Changed(GoodData(), 1, "data"); }, "invalid secure request"},
    {"LowercaseTag", [] { return Changed(GoodPing(), 0, "qv3"); }, "invalid secure request"},
    {"AnotherHello",
     [] {
         // A well-formed HELLO for the right server and device, which is still refused here: this
         // parser accepts DATA and PING only.
         return TProtocolFields{"QV3", "HELLO", kServerId, kDeviceId};
     },
     "invalid secure request"},
    {"DataForAnotherServer", [] { return Changed(GoodData(), 2, std::string(32, 'b')); },
     "invalid secure request"},
    {"DataForAnotherDevice", [] { return Changed(GoodData(), 3, "scanner-02"); }, "invalid secure request"},
    {"PingForAnotherDevice", [] { return Changed(GoodPing(), 3, "SCANNER-01"); }, "invalid secure request"},
    // The sequence, before any other field.
    {"SequenceZero", [] { return Changed(GoodData(), 4, "0"); }, "invalid sequence"},
    {"SequenceMinusOne", [] { return Changed(GoodData(), 4, "-1"); }, "invalid sequence"},
    {"SequenceNotANumber", [] { return Changed(GoodData(), 4, "x"); }, "invalid sequence"},
    {"Sequence2To63", [] { return Changed(GoodData(), 4, "9223372036854775808"); }, "invalid sequence"},
    {"Sequence2To63Minus1", [] { return Changed(GoodData(), 4, "9223372036854775807"); }, ""},
    {"SequenceBadAndActionBad", [] { return Changed(Changed(GoodData(), 4, ""), 5, "SPACE"); },
     "invalid sequence"},
    {"PingSequenceNotANumber", [] { return Changed(GoodPing(), 4, "1x"); }, "invalid sequence"},
    {"PingSequenceBadAndEchoBad", [] { return Changed(Changed(GoodPing(), 4, "0"), 5, "x"); },
     "invalid sequence"},
    // DATA: the action, then the payload's form.
    {"UnknownAction", [] { return Changed(GoodData(), 5, "SPACE"); }, "invalid action"},
    {"ActionWithASpace", [] { return Changed(GoodData(), 5, "TAB "); }, "invalid action"},
    {"ActionInLowerCase", [] { return Changed(GoodData(), 5, "tab"); }, ""},
    {"ActionBadAndNonceBad", [] { return Changed(Changed(GoodData(), 5, ""), 6, "0"); }, "invalid action"},
    {"NonceOf23Digits", [] { return Changed(GoodData(), 6, kPayloadNonce.substr(1)); },
     "invalid encrypted payload"},
    {"NonceNotHex", [] { return Changed(GoodData(), 6, "g" + kPayloadNonce.substr(1)); },
     "invalid encrypted payload"},
    {"CiphertextOf8193Characters", [] { return Changed(GoodData(), 7, std::string(8193, 'A')); },
     "invalid encrypted payload"},
    {"CiphertextOf8192Characters", [] { return Changed(GoodData(), 7, std::string(8192, 'A')); }, ""},
    {"EmptyCiphertext", [] { return Changed(GoodData(), 7, ""); }, ""},
    {"PayloadBadAndEchoBad", [] { return Changed(Changed(GoodData(), 6, ""), 8, ""); },
     "invalid encrypted payload"},
    // The echo of this exchange's challenge, and a proof of the right form.
    {"AnotherChallenge", [] { return Changed(GoodData(), 8, std::string(32, 'a')); },
     "invalid challenge or proof"},
    {"EchoOf31Digits", [] { return Changed(GoodData(), 8, kChallenge.substr(1)); },
     "invalid challenge or proof"},
    {"EchoInUpperCase", [] { return Changed(GoodData(), 8, AsciiUpperCase(kChallenge)); }, ""},
    {"ProofOf63Digits", [] { return Changed(GoodData(), 9, kProof.substr(1)); },
     "invalid challenge or proof"},
    {"ProofNotHex", [] { return Changed(GoodData(), 9, "x" + kProof.substr(1)); },
     "invalid challenge or proof"},
    {"PingWithAnotherChallenge", [] { return Changed(GoodPing(), 5, std::string(32, 'b')); },
     "invalid challenge or proof"},
    {"PingProofOf65Digits", [] { return Changed(GoodPing(), 6, kProof + "0"); },
     "invalid challenge or proof"},
};

INSTANTIATE_TEST_SUITE_P(Rows, SecureRequest, ::testing::ValuesIn(kSecureRows),
                         [](const auto& test) { return std::string(test.param.Name); });

// The proof covers the fields exactly as they travel: the echo as sent (upper case here), the
// sequence with its leading zeros, the action in the case received.
TEST(SecureRequestFields, DataCarriesItsFieldsAndTheCanonicalStringAsSent) {
    // Three fields are given a spelling that differs from their plain form, so a parser that
    // normalised any of them would change the canonical string and fail the last comparison.
    TProtocolFields fields = GoodData();
    fields[4] = "007";
    fields[5] = "tab";
    fields[8] = AsciiUpperCase(kChallenge);
    TSecureRequest request;
    std::string reason;
    ASSERT_TRUE(ParseSecureRequest(fields, kServerId, kDeviceId, kChallenge, request, reason)) << reason;
    EXPECT_EQ(request.Kind, TSecureRequestKind::srData);
    // The number is read from "007" as 7, while the field beside it keeps its zeros. Rebuilding
    // the text from the number would give "7" and lose what was sent.
    EXPECT_EQ(request.Sequence, 7);
    EXPECT_EQ(request.SequenceField, "007");
    EXPECT_EQ(request.Action, "tab");
    EXPECT_EQ(request.PayloadNonce, kPayloadNonce);
    EXPECT_EQ(request.Ciphertext, "Y2lwaGVy");
    EXPECT_EQ(request.Proof, kProof);
    // Expected from the literal spellings, not from the request's members, so an error in a member
    // cannot cancel itself out in the comparison.
    EXPECT_EQ(request.CanonicalMessage,
              CanonicalDataMessage(kServerId, kDeviceId, "007", "tab", kPayloadNonce, "Y2lwaGVy",
                                   AsciiUpperCase(kChallenge)));
}

TEST(SecureRequestFields, PingCarriesItsFieldsAndTheCanonicalStringAsSent) {
    TProtocolFields fields = GoodPing();
    // Position 5 is the echo in a PING. In a DATA request the same index would be the action.
    fields[5] = AsciiUpperCase(kChallenge);
    TSecureRequest request;
    std::string reason;
    ASSERT_TRUE(ParseSecureRequest(fields, kServerId, kDeviceId, kChallenge, request, reason)) << reason;
    EXPECT_EQ(request.Kind, TSecureRequestKind::srPing);
    EXPECT_EQ(request.Sequence, 5);
    EXPECT_EQ(request.SequenceField, "5");
    EXPECT_EQ(request.Proof, kProof);
    // The canonical string of a PING is built from four values only, with the echo in the upper
    // case it was sent in, not in the lower case of kChallenge.
    EXPECT_EQ(request.CanonicalMessage,
              CanonicalPingMessage(kServerId, kDeviceId, "5", AsciiUpperCase(kChallenge)));
}

} // namespace
} // namespace qv
