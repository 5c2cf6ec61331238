// Which exchanges mark a connection as one that made a valid request, so that a full listener
// never closes it to make room: only those that proved the peer holds a secret (an accepted PAIR,
// a DATA or PING whose proof and sequence number were accepted). Everything that merely looks
// like a phone (the right header, this server's id and a paired device's id, all sent in the
// clear) leaves the connection as any other.
#include "LinkTestSupport.h"

#include <functional>
#include <string>
#include <vector>

namespace qv::testing {
namespace {

class ValidRequest : public TLinkTest {
protected:
    void SetUp() override {
        MakeLink();
        FDevice = AddDevice(FStore, "scanner-01", "Scanner");
    }
    std::string Ping(TMemoryPhone& phone, const TTestDevice& device, const std::string& sequence) {
        return phone.Exchange(device, [&](const std::string& c) { return SignedPing(device, sequence, c); })
            .second;
    }
    std::string Pair(TMemoryPhone& phone, bool rightWindow) {
        FHost.OnMainThread([this] { Link().PairingSlot().Open(); });
        const TPairingSlotState window = Link().PairingSlot().State();
        const std::string pairingId = rightWindow ? window.PairingId : std::string(32, '0');
        const std::string name = Base64UrlEncode(TBytes{'L', 'a', 'b'});
        const std::string nonce = SecureRandomHex(16);
        const std::string proof = ProofOver(
            window.PairingSecret, CanonicalPairMessage(ServerId(), pairingId, "phone-0002", name, nonce));
        return phone.Ask(PairRequest(ServerId(), pairingId, "phone-0002", name, nonce, proof));
    }

    TTestDevice FDevice;
};

TEST_F(ValidRequest, OnlyAnExchangeThatProvedASecretMarksTheConnection) {
    TTestDevice forged = FDevice;
    forged.Secret = std::string(64, 'd');
    struct TRow {
        const char* Name;
        std::function<std::string(TMemoryPhone&)> Exchange; // gives the last reply
        std::string Reply;                                  // its start
        bool Trusted;
    };
    const std::vector<TRow> rows = {
        {"unsupported line", [&](TMemoryPhone& p) { return p.Ask("QV3|DATA"); }, kUnauthorized, false},
        {"HELLO of an unknown device",
         [&](TMemoryPhone& p) { return p.Ask(HelloRequest(ServerId(), "scanner-99")); }, kUnauthorized,
         false},
        {"HELLO of a paired device, then no answer to the challenge",
         [&](TMemoryPhone& p) {
             p.Ask(HelloRequest(ServerId(), FDevice.DeviceId));
             return p.Ask("nope");
         },
         kUnauthorized, false},
        {"PING with a proof from another secret",
         [&](TMemoryPhone& p) {
             return p.Exchange(FDevice, [&](const std::string& c) { return SignedPing(forged, "50", c); })
                 .second;
         },
         kUnauthorized, false},
        {"PING with a sequence number used before", [&](TMemoryPhone& p) { return Ping(p, FDevice, "1"); },
         kUnauthorized, false},
        {"refused PAIR", [&](TMemoryPhone& p) { return Pair(p, false); }, kPairingRejected, false},
        {"PING", [&](TMemoryPhone& p) { return Ping(p, FDevice, "2"); }, "QV3|OK|2|", true},
        {"scan",
         [&](TMemoryPhone& p) {
             return p
                 .Exchange(FDevice,
                           [&](const std::string& c) {
                               return SignedScan(FDevice, "3", "NONE", "4006381333931", c);
                           })
                 .second;
         },
         "QV3|OK|3|", true},
        // Accepted, then the paste failed: the peer still proved its secret.
        {"scan that cannot be pasted",
         [&](TMemoryPhone& p) {
             FHost.SetPaste([](const TScan&) { return false; });
             return p
                 .Exchange(FDevice,
                           [&](const std::string& c) {
                               return SignedScan(FDevice, "4", "NONE", "4006381333931", c);
                           })
                 .second;
         },
         kActionFailed, true},
        {"PING after a refusal on the same connection",
         [&](TMemoryPhone& p) {
             p.Ask("garbage");
             return Ping(p, FDevice, "5");
         },
         "QV3|OK|5|", true},
        {"accepted PAIR", [&](TMemoryPhone& p) { return Pair(p, true); }, "QV3|PAIRED|", true},
    };
    {
        TMemoryPhone first(Link());
        ASSERT_EQ(Ping(first, FDevice, "1").rfind("QV3|OK|1|", 0), 0u);
    }
    for (const TRow& row : rows) {
        TMemoryPhone phone(Link());
        const std::string reply = row.Exchange(phone);
        EXPECT_EQ(reply.rfind(row.Reply, 0), 0u) << row.Name << ": " << reply;
        EXPECT_EQ(phone.Connection().Trusted(), row.Trusted) << row.Name;
    }
}

} // namespace
} // namespace qv::testing
