// Reading the text of a pairing QR code: the seven fields the server writes, and clear refusals of
// everything else.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "uPairingPayload.h"

namespace qv {
namespace {

// Digits in both cases, so the test would notice a parser that changed the case of the id.
const std::string kServerId = "0123456789abcdef0123456789ABCDEF";
const std::string kPairingId = "fedcba9876543210fedcba9876543210";
const std::string kSecret = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

// Server id, pairing id and secret are fixed and well formed, so a refusal comes from the argument
// that was changed. Cases with a bad id or secret spell out their own text.
std::string Payload(const std::string& tag, const std::string& address, const std::string& port,
                    const std::string& expiry = "1767225600") {
    return tag + "|" + kServerId + "|" + address + "|" + port + "|" + kPairingId + "|" + kSecret + "|" +
           expiry;
}

TEST(PairingPayload, ReadsTheSevenFieldsAsWritten) {
    TPairingPayload payload;
    std::string error;
    ASSERT_TRUE(ParsePairingPayload(Payload("QV3PAIR", "192.168.1.20", "8890"), payload, error)) << error;
    EXPECT_EQ(payload.ServerId, kServerId); // kept as written: the server compares it exactly
    EXPECT_EQ(payload.Address, "192.168.1.20");
    EXPECT_EQ(payload.Port, 8890);
    EXPECT_EQ(payload.PairingId, kPairingId);
    EXPECT_EQ(payload.PairingSecret, kSecret);
    EXPECT_EQ(payload.ExpiresAt, 1767225600);
}

// The expiry is the last field, so a line end left in place would spoil its number. The port here
// is the highest one allowed.
TEST(PairingPayload, IgnoresWhiteSpaceAroundTheText) {
    TPairingPayload payload;
    std::string error;
    ASSERT_TRUE(ParsePairingPayload("  " + Payload("QV3PAIR", "10.0.0.1", "65535") + "\r\n", payload, error));
    EXPECT_EQ(payload.Port, 65535);
    EXPECT_EQ(payload.ExpiresAt, 1767225600);
}

// One text that must be refused. The label also becomes part of the test's name, so it has to be
// unique and made of letters and digits.
struct TBadPayload {
    const char* Label;
    std::string Text;
    const char* ErrorPart; // the refusal names the faulty part
};
// Cases are named by their label in test output.
void PrintTo(const TBadPayload& c, std::ostream* os) {
    *os << c.Label;
}

class PairingPayloadRefusal : public ::testing::TestWithParam<TBadPayload> {};

TEST_P(PairingPayloadRefusal, IsRefusedWithAReason) {
    TPairingPayload payload;
    // Set to something other than 0 beforehand, so the check below proves that the parser cleared
    // it.
    payload.Port = 1;
    std::string error;
    EXPECT_FALSE(ParsePairingPayload(GetParam().Text, payload, error));
    EXPECT_NE(error.find(GetParam().ErrorPart), std::string::npos) << error;
    EXPECT_EQ(payload.Port, 0) << "nothing of a refused payload is kept";
    EXPECT_TRUE(payload.PairingSecret.empty());
}

// Must stay below the constants it is built from, because objects at this level are initialised in
// the order they are defined.
const std::string kGood = Payload("QV3PAIR", "127.0.0.1", "8888");

// SixFields cuts the text at its last separator, and EightFields adds an empty eighth field. The
// port cases step just outside the range with 0 and 65536; 0x22b8 is 8888 in hex and still
// refused, and the longest one does not fit in 64 bits. The secret that is not hex has the right
// length, 64, so only its final g is at fault.
INSTANTIATE_TEST_SUITE_P(
    Cases, PairingPayloadRefusal,
    ::testing::Values(
        TBadPayload{"Empty", "", "QV3PAIR|"},
        TBadPayload{"WrongTag", Payload("QV3PAIRX", "127.0.0.1", "8888"), "QV3PAIR|"},
        TBadPayload{"LowercaseTag", Payload("qv3pair", "127.0.0.1", "8888"), "QV3PAIR|"},
        TBadPayload{"ProtocolLineInstead", "QV3|PAIR|" + kServerId, "QV3PAIR|"},
        TBadPayload{"SixFields", kGood.substr(0, kGood.rfind('|')), "7 fields"},
        TBadPayload{"EightFields", kGood + "|", "7 fields"},
        TBadPayload{"ShortServerId", "QV3PAIR|0123|127.0.0.1|8888|" + kPairingId + "|" + kSecret + "|1",
                    "server id"},
        TBadPayload{"HostNameAddress", Payload("QV3PAIR", "localhost", "8888"), "address"},
        TBadPayload{"ThreePartAddress", Payload("QV3PAIR", "127.0.1", "8888"), "address"},
        TBadPayload{"PortZero", Payload("QV3PAIR", "127.0.0.1", "0"), "port"},
        TBadPayload{"PortTooHigh", Payload("QV3PAIR", "127.0.0.1", "65536"), "port"},
        TBadPayload{"PortNotDecimal", Payload("QV3PAIR", "127.0.0.1", "0x22b8"), "port"},
        TBadPayload{"PortSigned", Payload("QV3PAIR", "127.0.0.1", "+8888"), "port"},
        TBadPayload{"PortEmpty", Payload("QV3PAIR", "127.0.0.1", ""), "port"},
        TBadPayload{"PortHuge", Payload("QV3PAIR", "127.0.0.1", "99999999999999999999999"), "port"},
        TBadPayload{"ShortPairingId", "QV3PAIR|" + kServerId + "|127.0.0.1|8888|abc|" + kSecret + "|1",
                    "pairing id"},
        TBadPayload{"SecretNotHex",
                    "QV3PAIR|" + kServerId + "|127.0.0.1|8888|" + kPairingId + "|" + std::string(63, 'a') +
                        "g|1",
                    "secret"},
        TBadPayload{"ExpiryNotNumber", Payload("QV3PAIR", "127.0.0.1", "8888", "soon"), "expiry"},
        TBadPayload{"ExpiryNegative", Payload("QV3PAIR", "127.0.0.1", "8888", "-1"), "expiry"}),
    [](const ::testing::TestParamInfo<TBadPayload>& test) { return test.param.Label; });

} // namespace
} // namespace qv
