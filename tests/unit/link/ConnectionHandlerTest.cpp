// The link's connection handler fed through memory connections, as the listener would call it:
// the refusals of the handler itself, the pairing handshake and the secure session, replays and
// payload edges, and what a store that cannot save, a write that fails or a stop does to an
// exchange. Each row checks the replies and every line the link hands to its host.
#include "LinkTestSupport.h"
#include "UnwritableFolder.h"
#include "uText.h"

#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace qv::testing {
namespace {

// In a script: a read that times out.
const std::string kSilence = "<silence>";

class ConnectionHandler : public TLinkTest {
protected:
    void SetUp() override { MakeLink(); }

    // Serves a connection whose peer sends `script` (each item bytes, or kSilence for a read that
    // times out) and then closes; gives the replies. Every line the link handed to the host is in
    // the host's log afterwards.
    std::vector<std::string> Serve(const std::vector<std::string>& script,
                                   std::vector<int>* timeouts = nullptr) {
        TMemoryLineConnection connection("127.0.0.1");
        for (const std::string& item : script) {
            if (item == kSilence) {
                connection.FeedSilence();
            } else {
                connection.Feed(item);
            }
        }
        connection.FeedClose();
        while (connection.Connected()) {
            Link().idtcpsrvr1Execute(connection);
        }
        FHost.Drain();
        if (timeouts) {
            *timeouts = connection.ReadTimeouts();
        }
        return connection.Written();
    }
};

// ---- The handler's own refusals ------------------------------------------------------------------

struct THandlerRow {
    const char* Name;
    std::vector<std::string> Script;
    std::vector<std::string> Replies;
    std::vector<std::string> Log;
};

// Rows are named by their name in test output.
void PrintTo(const THandlerRow& row, std::ostream* os) {
    *os << row.Name;
}

class HandlerRow : public ConnectionHandler, public ::testing::WithParamInterface<THandlerRow> {};

TEST_P(HandlerRow, RepliesAndLogs) {
    std::vector<std::string> script = GetParam().Script;
    for (std::string& item : script) {
        const std::size_t at = item.find("<id>");
        if (at != std::string::npos) {
            item.replace(at, 4, ServerId());
        }
    }
    std::vector<int> timeouts;
    EXPECT_EQ(Serve(script, &timeouts), GetParam().Replies);
    EXPECT_EQ(FHost.Log(), GetParam().Log);
    // Every read waits up to 5 s for its line.
    EXPECT_EQ(timeouts, std::vector<int>(timeouts.size(), kLineTimeoutMs));
    EXPECT_TRUE(FHost.PairingResults().empty());
    EXPECT_EQ(FHost.CallsOffMainThread(), 0);
}

const std::string kUnsupported = RejectedLine("unsupported protocol");

const THandlerRow kHandlerRows[] = {
    {"EmptyLine", {"\n"}, {kUnauthorized}, {kUnsupported}},
    {"LowercaseTag", {"qv3|PAIR|<id>\n"}, {kUnauthorized}, {kUnsupported}},
    {"LowercaseMessageName", {"QV3|pair|<id>\n"}, {kUnauthorized}, {kUnsupported}},
    {"TagOnly", {"QV3\n"}, {kUnauthorized}, {kUnsupported}},
    {"DataWithoutHello", {"QV3|DATA|<id>\n"}, {kUnauthorized}, {kUnsupported}},
    {"InvalidUtf8", {"QV3|\xff\xfe|x\n"}, {kUnauthorized}, {kUnsupported}},
    {"HelloOfTwoFieldsReachesTheSession",
     {"QV3|HELLO\n"},
     {kUnauthorized},
     {RejectedLine("invalid secure handshake")}},
    {"LineOf16384BytesIsRead",
     {"QV3|NOPE|" + std::string(16384 - 9, 'x') + "\n"},
     {kUnauthorized},
     {kUnsupported}},
    // A request ending in CR LF is read as the same request ending in LF.
    {"CrLfLineOf16384BytesIsRead",
     {"QV3|NOPE|" + std::string(16384 - 9, 'x') + "\r\n"},
     {kUnauthorized},
     {kUnsupported}},
    {"LineOf16385BytesIsTooLong",
     {"QV3|NOPE|" + std::string(16385 - 9, 'x') + "\n"},
     {kUnauthorized},
     {RejectedLine("Max line length exceeded.")}},
    // The rest of an over-long line is dropped; the next line is a request of its own.
    {"LineAfterAnOverLongOne",
     {"QV3|NOPE|" + std::string(20000, 'x') + "\nQV3|HELLO\n"},
     {kUnauthorized, kUnauthorized},
     {RejectedLine("Max line length exceeded."), RejectedLine("invalid secure handshake")}},
    // A peer that sends nothing is answered when the read times out, once per time-out.
    {"SilentPeer", {kSilence, kSilence}, {kUnauthorized, kUnauthorized}, {kUnsupported, kUnsupported}},
    {"UnfinishedLineThenSilence", {"QV3|HEL", kSilence}, {kUnauthorized}, {kUnsupported}},
    {"SeveralRequestsOnOneConnection",
     {"QV3|HELLO\r\nnope\n", "QV3|HELLO|<id>|scanner-99\r\n"},
     {kUnauthorized, kUnauthorized, kUnauthorized},
     {RejectedLine("invalid secure handshake"), kUnsupported, RejectedLine("unknown device")}},
    // A peer that closes is neither answered nor logged, whatever it left unfinished.
    {"PeerClosesAtOnce", {}, {}, {}},
    {"PeerClosesInTheMiddleOfALine", {"QV3|HELLO|"}, {}, {}},
};

INSTANTIATE_TEST_SUITE_P(Rows, HandlerRow, ::testing::ValuesIn(kHandlerRows),
                         [](const auto& test) { return std::string(test.param.Name); });

TEST_F(ConnectionHandler, RefusalNamesThePeerOfTheConnection) {
    const std::vector<std::string> replies = ServeScript(Link(), "nope\n", "192.168.1.23");
    EXPECT_EQ(replies, std::vector<std::string>{kUnauthorized});
    FHost.Drain();
    EXPECT_EQ(FHost.Log(), std::vector<std::string>{RejectedLine("unsupported protocol", "192.168.1.23")});
}

// A refusal whose reply cannot be written because the peer has gone is logged with its own reason;
// the broken connection adds no refusal of its own. One the server closed to make room is logged
// as that, in place of the reason.
TEST_F(ConnectionHandler, RefusalWhoseReplyCannotBeWrittenIsLoggedWithItsReason) {
    struct TRow {
        const char* WriteError;
        std::vector<std::string> Log;
    };
    const TRow rows[] = {
        {"Broken pipe", {kUnsupported}},
        {kClosedToMakeRoom, {RejectedLine(kClosedToMakeRoom)}},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.WriteError);
        const std::size_t logFrom = FHost.LogSize();
        TMemoryLineConnection connection("127.0.0.1");
        connection.Feed("nope\n");
        connection.FailNextWrite(row.WriteError);
        Link().idtcpsrvr1Execute(connection);
        FHost.Drain();
        EXPECT_TRUE(connection.Written().empty());
        EXPECT_FALSE(connection.Connected());
        EXPECT_EQ(FHost.LogSince(logFrom), row.Log);
    }
}

TEST_F(ConnectionHandler, NothingIsAnsweredOrLoggedOnceStopping) {
    FHost.OnMainThread([this] { Link().StopServer(); });
    EXPECT_EQ(Serve({"nope\n", "QV3|HELLO\n", kSilence, "QV3|NOPE|" + std::string(20000, 'x') + "\n"}),
              std::vector<std::string>{});
    EXPECT_EQ(FHost.Log(), std::vector<std::string>{});
}

// Once stopping, what a connection handed to the main thread is dropped: a pairing result and a
// log line still queued when the main thread stops the link never reach the host.
TEST_F(ConnectionHandler, WorkQueuedForTheMainThreadIsDroppedOnceStopping) {
    TGate busy;
    TGate stop;
    FHost.PostToMainThread([&] {
        busy.Open();
        EXPECT_TRUE(stop.Wait());
        Link().StopServer();
    });
    ASSERT_TRUE(busy.Wait());
    TMemoryLineConnection connection("127.0.0.1");
    connection.Feed("QV3|PAIR\nnope\n");
    connection.FeedClose();
    while (connection.Connected()) {
        Link().idtcpsrvr1Execute(connection);
    }
    EXPECT_EQ(connection.Written(), (std::vector<std::string>{kPairingRejected, kUnauthorized}));
    EXPECT_EQ(FHost.QueuedSteps(), 2u);
    stop.Open();
    FHost.Drain();
    EXPECT_TRUE(FHost.PairingResults().empty());
    EXPECT_EQ(FHost.Log(), std::vector<std::string>{});
}

// ---- Pairing -------------------------------------------------------------------------------------

struct TPairRow {
    const char* Name;
    std::function<void(std::vector<std::string>&)> Mutate; // fields of a good PAIR
    bool OpenWindow;
    const char* Reason;     // empty: accepted
    const char* DeviceName; // in the result; nullptr: not checked
};

// Rows are named by their name in test output.
void PrintTo(const TPairRow& row, std::ostream* os) {
    *os << row.Name;
}

class PairingRow : public ConnectionHandler, public ::testing::WithParamInterface<TPairRow> {};

// The proof covers the fields as sent, so it is computed after the row changed them, unless the
// row replaced it: "<proof>" stands for it, "<PROOF>" for it in upper case.
TEST_P(PairingRow, RepliesAndReportsTheOutcome) {
    const TPairRow& row = GetParam();
    if (row.OpenWindow) {
        FHost.OnMainThread([this] { Link().PairingSlot().Open(); });
    }
    const TPairingSlotState window = Link().PairingSlot().State();
    const std::string pairingId = row.OpenWindow ? window.PairingId : std::string(32, 'e');
    const std::string secret = row.OpenWindow ? window.PairingSecret.str() : std::string(64, 'e');
    const std::string nonce = SecureRandomHex(16);
    std::vector<std::string> fields = {"QV3",        "PAIR",
                                       ServerId(),   pairingId,
                                       "phone-0001", Base64UrlEncode(TBytes{'P', 'h', 'o', 'n', 'e'}),
                                       nonce,        "<proof>"};
    row.Mutate(fields);
    if (fields.size() == 8 && (fields[7] == "<proof>" || fields[7] == "<PROOF>")) {
        const std::string proof =
            ProofOver(secret, CanonicalPairMessage(fields[2], fields[3], fields[4], fields[5], fields[6]));
        fields[7] = fields[7] == "<proof>" ? proof : AsciiUpperCase(proof);
    }

    const std::vector<std::string> replies = Serve({JoinFields(fields) + "\n"});
    const std::vector<TPairingResult> results = FHost.PairingResults();
    ASSERT_EQ(results.size(), 1u);
    // A pairing logs nothing of its own: the host words the result.
    EXPECT_EQ(FHost.Log(), std::vector<std::string>{});
    EXPECT_EQ(results[0].Reason, row.Reason);
    if (row.DeviceName) {
        EXPECT_EQ(results[0].DeviceName, row.DeviceName);
    }
    TPairedDevice stored;
    if (*row.Reason != '\0') {
        EXPECT_FALSE(results[0].Accepted);
        EXPECT_EQ(replies, std::vector<std::string>{kPairingRejected});
        // A refusal leaves an open window open.
        EXPECT_EQ(Link().PairingSlot().State().PairingId, window.PairingId);
        EXPECT_FALSE(FStore.TryGetDevice("phone-0001", stored));
        return;
    }
    EXPECT_TRUE(results[0].Accepted);
    const std::string serverProof =
        ProofOver(secret, CanonicalPairedMessage(ServerId(), "phone-0001", nonce));
    EXPECT_EQ(replies, std::vector<std::string>{PairedReply(ServerId(), serverProof)});
    EXPECT_EQ(Stored("phone-0001"), (TPairedDevice{"phone-0001", "Phone", secret, 0}));
    EXPECT_FALSE(Link().PairingSlot().State().HasWindow());
}

const TPairRow kPairRows[] = {
    {"Accepted", [](auto&) {}, true, "", "Phone"},
    {"PairingIdAndProofInUpperCase",
     [](auto& f) {
         f[3] = AsciiUpperCase(f[3]);
         f[7] = "<PROOF>";
     },
     true, "", "Phone"},
    {"SevenFields", [](auto& f) { f.pop_back(); }, true, "invalid pairing request", ""},
    {"NineFields", [](auto& f) { f.push_back(""); }, true, "invalid pairing request", ""},
    {"ServerIdInUpperCase", [](auto& f) { f[2] = AsciiUpperCase(f[2]); }, true, "pairing server mismatch",
     ""},
    {"AnotherServer", [](auto& f) { f[2] = std::string(32, 'a'); }, true, "pairing server mismatch", ""},
    {"PairingIdOf31Digits", [](auto& f) { f[3].pop_back(); }, true, "invalid pairing fields", ""},
    {"DeviceIdOf7Characters", [](auto& f) { f[4] = "abcdefg"; }, true, "invalid pairing fields", ""},
    {"NonceNotHex", [](auto& f) { f[6][0] = 'g'; }, true, "invalid pairing fields", ""},
    {"ProofOf63Digits", [](auto& f) { f[7] = std::string(63, 'a'); }, true, "invalid pairing fields", ""},
    {"NameFieldOf257Characters", [](auto& f) { f[5] = std::string(257, 'Q'); }, true, "invalid device name",
     nullptr},
    {"NameOfThreeSpaces",
     [](auto& f) {
         f[5] = Base64UrlEncode(TBytes{' ', ' ', ' '});
     },
     true, "invalid device name", nullptr},
    {"NameNotBase64Url", [](auto& f) { f[5] = "a b"; }, true, "invalid device name", nullptr},
    {"NoWindowOpen", [](auto&) {}, false, "pairing window is closed", "Phone"},
    {"AnotherPairingId", [](auto& f) { f[3] = std::string(32, '0'); }, true, "pairing ID rejected", "Phone"},
    {"ProofFromAnotherSecret", [](auto& f) { f[7] = std::string(64, 'c'); }, true,
     "pairing authentication failed", "Phone"},
};

INSTANTIATE_TEST_SUITE_P(Rows, PairingRow, ::testing::ValuesIn(kPairRows),
                         [](const auto& test) { return std::string(test.param.Name); });

// A refused request leaves the window open for the phone's next try; only acceptance consumes it,
// and the same request again then finds it closed.
TEST_F(ConnectionHandler, WindowServesUntilOnePhonePairs) {
    FHost.OnMainThread([this] { Link().PairingSlot().Open(); });
    const TPairingSlotState window = Link().PairingSlot().State();
    const std::string name = Base64UrlEncode(TBytes{'L', 'a', 'b'});
    const auto pair = [&](const std::string& pairingId) {
        const std::string nonce = SecureRandomHex(16);
        const std::string proof =
            ProofOver(window.PairingSecret.str(),
                      CanonicalPairMessage(ServerId(), pairingId, "phone-0001", name, nonce));
        return PairRequest(ServerId(), pairingId, "phone-0001", name, nonce, proof) + "\n";
    };
    const std::string good = pair(window.PairingId);
    const std::vector<std::string> replies = Serve({pair(std::string(32, '0')), good, good});
    ASSERT_EQ(replies.size(), 3u);
    EXPECT_EQ(replies[0], kPairingRejected);
    EXPECT_EQ(replies[1].rfind("QV3|PAIRED|" + ServerId() + "|", 0), 0u) << replies[1];
    EXPECT_EQ(replies[2], kPairingRejected);
    std::vector<std::string> outcomes;
    for (const TPairingResult& result : FHost.PairingResults()) {
        outcomes.push_back(Describe(result));
    }
    EXPECT_EQ(outcomes, (std::vector<std::string>{"refused (Lab): pairing ID rejected", "accepted Lab",
                                                  "refused (Lab): pairing window is closed"}));
    EXPECT_EQ(FHost.CallsOffMainThread(), 0);
}

// PAIRED could not be written, because the phone has gone or the server closed the connection to
// make room: the device stays stored and the window consumed, so the host is told of the pairing
// either way; the lost connection is no refusal, the closed one is logged as such.
TEST_F(ConnectionHandler, PairedReplyThatCannotBeWritten) {
    struct TRow {
        const char* WriteError;
        const char* DeviceId;
        std::vector<std::string> Log;
    };
    const TRow rows[] = {
        {"Connection reset by peer", "phone-0001", {}},
        {kClosedToMakeRoom, "phone-0002", {RejectedLine(kClosedToMakeRoom)}},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.WriteError);
        const std::size_t logFrom = FHost.LogSize();
        const std::size_t resultsFrom = FHost.PairingResults().size();
        FHost.OnMainThread([this] { Link().PairingSlot().Open(); });
        const TPairingSlotState window = Link().PairingSlot().State();
        const std::string name = Base64UrlEncode(TBytes{'L', 'a', 'b'});
        const std::string nonce = SecureRandomHex(16);
        const std::string proof =
            ProofOver(window.PairingSecret.str(),
                      CanonicalPairMessage(ServerId(), window.PairingId, row.DeviceId, name, nonce));
        TMemoryLineConnection connection("127.0.0.1");
        connection.Feed(PairRequest(ServerId(), window.PairingId, row.DeviceId, name, nonce, proof) + "\n");
        connection.FailNextWrite(row.WriteError);
        Link().idtcpsrvr1Execute(connection);
        FHost.Drain();
        EXPECT_EQ(Stored(row.DeviceId).SecretHex, window.PairingSecret);
        EXPECT_FALSE(Link().PairingSlot().State().HasWindow());
        ASSERT_EQ(FHost.PairingResults().size(), resultsFrom + 1);
        EXPECT_TRUE(FHost.PairingResults()[resultsFrom].Accepted);
        EXPECT_EQ(FHost.PairingResults()[resultsFrom].DeviceName, "Lab");
        EXPECT_EQ(FHost.LogSince(logFrom), row.Log);
    }
}

// ---- The secure session ------------------------------------------------------------------------

class SecureSession : public ConnectionHandler {
protected:
    void SetUp() override {
        ConnectionHandler::SetUp();
        FDevice = AddDevice(FStore, "scanner-01", "Scanner");
    }
    // One exchange on a fresh connection; the log lines it caused are in the host's log afterwards.
    template <class TRequest> std::pair<std::string, std::string> Exchange(TRequest request) {
        TMemoryPhone phone(Link());
        auto replies = phone.Exchange(FDevice, request);
        phone.Close();
        FHost.Drain();
        return replies;
    }
    std::string Refusal(const std::function<std::string(const std::string&)>& request) {
        const std::size_t from = FHost.LogSize();
        const auto [challenge, reply] = Exchange(request);
        EXPECT_EQ(reply, kUnauthorized) << "challenge " << challenge;
        const std::vector<std::string> log = FHost.LogSince(from);
        return log.size() == 1 ? log[0] : "<" + std::to_string(log.size()) + " lines>";
    }

    TTestDevice FDevice;
};

TEST_F(SecureSession, PingIsAnsweredWithAProofAndAdvancesTheSequenceSilently) {
    const auto [challenge, reply] =
        Exchange([&](const std::string& c) { return SignedPing(FDevice, "1", c); });
    EXPECT_EQ(reply, ExpectedOk(FDevice, "1", challenge));
    EXPECT_EQ(Stored(FDevice.DeviceId).LastSequence, 1);
    EXPECT_EQ(FHost.Log(), std::vector<std::string>{});
    EXPECT_TRUE(FHost.Scans().empty());
}

TEST_F(SecureSession, ScanIsDeliveredAsAValueOnTheMainThreadThenAnswered) {
    const auto [challenge, reply] =
        Exchange([&](const std::string& c) { return SignedScan(FDevice, "1", "ENTER", "4006381333931", c); });
    EXPECT_EQ(reply, ExpectedOk(FDevice, "1", challenge));
    ASSERT_EQ(FHost.Scans().size(), 1u);
    EXPECT_EQ(Describe(FHost.Scans()[0]), "\"4006381333931\" ENTER by Scanner [127.0.0.1]");
    EXPECT_EQ(Stored(FDevice.DeviceId).LastSequence, 1);
    EXPECT_EQ(FHost.Log(), std::vector<std::string>{}); // the host logs the delivery, not the link
    EXPECT_EQ(FHost.CallsOffMainThread(), 0);
}

// A phone that resets its connection while the server answers: what it asked for stands (a pasted
// scan stays pasted, a sequence number stays used) and the broken connection is never logged as a
// refusal; a request that was refused is logged with its own reason.
TEST_F(SecureSession, AConnectionResetIsNoRefusal) {
    struct TRow {
        const char* Name;
        bool ResetBeforeTheChallenge;
        std::function<std::string(const TTestDevice&, const std::string& challenge)> Request;
        std::vector<std::string> Log;
        std::size_t Scans;
        std::int64_t Sequence;
    };
    TTestDevice forged = FDevice;
    forged.Secret = std::string(64, 'd');
    const std::vector<TRow> rows = {
        {"ResetBeforeTheChallenge", true, nullptr, {}, 0, 0},
        {"ScanPastedThenReset",
         false,
         [](const TTestDevice& d, const std::string& c) {
             return SignedScan(d, "1", "ENTER", "4006381333931", c);
         },
         {},
         1,
         1},
        {"PingThenReset",
         false,
         [](const TTestDevice& d, const std::string& c) { return SignedPing(d, "2", c); },
         {},
         0,
         2},
        {"ForgedProofThenReset",
         false,
         [&](const TTestDevice&, const std::string& c) { return SignedPing(forged, "3", c); },
         {RejectedLine("authentication failed")},
         0,
         2},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.Name);
        const std::size_t logFrom = FHost.LogSize();
        const std::size_t scansFrom = FHost.Scans().size();
        {
            TMemoryPhone phone(Link());
            if (row.ResetBeforeTheChallenge) {
                phone.Connection().FailNextWrite("Connection reset by peer");
                EXPECT_EQ(phone.Ask(HelloRequest(FDevice.ServerId, FDevice.DeviceId)), "<write failed>");
            } else {
                const std::string challenge =
                    VerifiedChallenge(FDevice, phone.Ask(HelloRequest(FDevice.ServerId, FDevice.DeviceId)));
                ASSERT_FALSE(challenge.empty());
                phone.Connection().FailNextWrite("Connection reset by peer");
                EXPECT_EQ(phone.Ask(row.Request(FDevice, challenge)), "<write failed>");
            }
        }
        FHost.Drain();
        EXPECT_EQ(FHost.LogSince(logFrom), row.Log);
        EXPECT_EQ(FHost.Scans().size() - scansFrom, row.Scans);
        EXPECT_EQ(Stored(FDevice.DeviceId).LastSequence, row.Sequence);
    }
}

TEST_F(SecureSession, RefusalsNameTheirReason) {
    // The rows are more refusals of one peer than its burst of full log lines; this table is about
    // their reasons, so every one of them is logged in full here.
    TScannerLinkOptions options;
    options.RefusalLogBurst = 100;
    MakeLink(options);
    const std::string nonce = SecureRandomHex(12);
    const std::string cipher = EncryptPayload(FDevice.Secret, nonce, "text");
    // One accepted ping first, so that a sequence can be "not above the last one".
    const auto [firstChallenge, firstReply] =
        Exchange([&](const std::string& c) { return SignedPing(FDevice, "1", c); });
    ASSERT_EQ(firstReply, ExpectedOk(FDevice, "1", firstChallenge));
    const TTestDevice stranger{FDevice.ServerId, "scanner-02", "Other", FDevice.Secret};
    TTestDevice forged = FDevice;
    forged.Secret = std::string(64, 'd');
    struct TRow {
        const char* Name;
        std::function<std::string(const std::string& challenge)> Request; // the second line
        const char* Reason;
    };
    const std::vector<TRow> rows = {
        {"garbage", [](const std::string&) { return std::string("hello"); }, "invalid secure request"},
        {"empty line", [](const std::string&) { return std::string(); }, "invalid secure request"},
        {"DATA for another device",
         [&](const std::string& c) { return SignedData(stranger, "5", "NONE", nonce, cipher, c); },
         "invalid secure request"},
        {"DATA of 9 fields",
         [&](const std::string& c) {
             std::string l = SignedData(FDevice, "5", "NONE", nonce, cipher, c);
             return l.substr(0, l.rfind('|'));
         },
         "invalid secure request"},
        {"a second HELLO",
         [&](const std::string&) { return HelloRequest(FDevice.ServerId, FDevice.DeviceId); },
         "invalid secure request"},
        {"sequence 0",
         [&](const std::string& c) { return SignedData(FDevice, "0", "NONE", nonce, cipher, c); },
         "invalid sequence"},
        {"sequence -1",
         [&](const std::string& c) { return SignedData(FDevice, "-1", "NONE", nonce, cipher, c); },
         "invalid sequence"},
        {"sequence not a number",
         [&](const std::string& c) { return SignedData(FDevice, "x", "NONE", nonce, cipher, c); },
         "invalid sequence"},
        {"sequence 2^63",
         [&](const std::string& c) {
             return SignedData(FDevice, "9223372036854775808", "NONE", nonce, cipher, c);
         },
         "invalid sequence"},
        {"unknown action",
         [&](const std::string& c) { return SignedData(FDevice, "5", "SPACE", nonce, cipher, c); },
         "invalid action"},
        {"nonce of 23 digits",
         [&](const std::string& c) { return SignedData(FDevice, "5", "NONE", nonce.substr(1), cipher, c); },
         "invalid encrypted payload"},
        {"ciphertext of 8193 characters",
         [&](const std::string& c) {
             return SignedData(FDevice, "5", "NONE", nonce, std::string(8193, 'A'), c);
         },
         "invalid encrypted payload"},
        {"another challenge",
         [&](const std::string&) {
             return SignedData(FDevice, "5", "NONE", nonce, cipher, std::string(32, 'a'));
         },
         "invalid challenge or proof"},
        {"proof of 63 digits",
         [&](const std::string& c) {
             std::string l = SignedData(FDevice, "5", "NONE", nonce, cipher, c);
             l.pop_back();
             return l;
         },
         "invalid challenge or proof"},
        {"wrong proof",
         [&](const std::string& c) {
             std::string l = SignedData(FDevice, "5", "NONE", nonce, cipher, c);
             l.back() = l.back() == '0' ? '1' : '0';
             return l;
         },
         "authentication failed"},
        {"sequence not above the last",
         [&](const std::string& c) { return SignedData(FDevice, "1", "NONE", nonce, cipher, c); },
         "sequence rejected"},
        {"PING sequence not a number", [&](const std::string& c) { return SignedPing(FDevice, "1x", c); },
         "invalid sequence"},
        {"PING with another challenge",
         [&](const std::string&) { return SignedPing(FDevice, "5", std::string(32, 'b')); },
         "invalid challenge or proof"},
        {"PING for another device", [&](const std::string& c) { return SignedPing(stranger, "5", c); },
         "invalid secure request"},
        {"PING proof from another secret", [&](const std::string& c) { return SignedPing(forged, "5", c); },
         "authentication failed"},
        {"PING sequence not above the last",
         [&](const std::string& c) { return SignedPing(FDevice, "1", c); }, "sequence rejected"},
    };
    for (const TRow& row : rows) {
        EXPECT_EQ(Refusal(row.Request), RejectedLine(row.Reason)) << row.Name;
    }
    // None of these refusals advanced the sequence.
    EXPECT_EQ(Stored(FDevice.DeviceId).LastSequence, 1);
    EXPECT_TRUE(FHost.Scans().empty());
    EXPECT_EQ(FHost.CallsOffMainThread(), 0);
}

// A ciphertext that passes the proof but does not decrypt uses its sequence number up (checked
// apart from the table, where it would hide the sequence of the other rows).
TEST_F(SecureSession, UndecryptablePayloadUsesItsSequenceUp) {
    const std::string nonce = SecureRandomHex(12);
    EXPECT_EQ(Refusal([&](const std::string& c) { return SignedData(FDevice, "4", "NONE", nonce, "a", c); }),
              RejectedLine("invalid encrypted payload"));
    EXPECT_EQ(Stored(FDevice.DeviceId).LastSequence, 4);
    EXPECT_TRUE(FHost.Scans().empty());
}

TEST_F(SecureSession, HelloRefusals) {
    struct TRow {
        const char* Name;
        std::string Line;
        const char* Reason;
    };
    const std::vector<TRow> rows = {
        {"three fields", "QV3|HELLO|" + FDevice.ServerId, "invalid secure handshake"},
        {"five fields", HelloRequest(FDevice.ServerId, FDevice.DeviceId) + "|", "invalid secure handshake"},
        {"another server", HelloRequest(std::string(32, 'f'), FDevice.DeviceId), "invalid secure handshake"},
        {"server id in upper case", HelloRequest(AsciiUpperCase(FDevice.ServerId), FDevice.DeviceId),
         "invalid secure handshake"},
        {"device id too short", HelloRequest(FDevice.ServerId, "short"), "invalid secure handshake"},
        {"unknown device", HelloRequest(FDevice.ServerId, "scanner-99"), "unknown device"},
        {"device id in another case", HelloRequest(FDevice.ServerId, "SCANNER-01"), "unknown device"},
    };
    for (const TRow& row : rows) {
        const std::size_t from = FHost.LogSize();
        EXPECT_EQ(Serve({row.Line + "\n"}), std::vector<std::string>{kUnauthorized}) << row.Name;
        EXPECT_EQ(FHost.LogSince(from), std::vector<std::string>{RejectedLine(row.Reason)}) << row.Name;
    }
}

// The phone was unpaired (Remove All) after its HELLO was answered: its request finds no device.
TEST_F(SecureSession, DeviceRevokedBetweenHelloAndRequest) {
    const std::string data = Refusal([&](const std::string& c) {
        const std::string line = SignedScan(FDevice, "1", "NONE", "late", c);
        FStore.ClearDevices();
        return line;
    });
    EXPECT_EQ(data, RejectedLine("unknown device"));
    EXPECT_TRUE(FHost.Scans().empty());

    FDevice = AddDevice(FStore, "scanner-01", "Scanner");
    const std::string ping = Refusal([&](const std::string& c) {
        const std::string line = SignedPing(FDevice, "1", c);
        FStore.ClearDevices();
        return line;
    });
    EXPECT_EQ(ping, RejectedLine("unknown device"));
}

// A phone that answers the challenge after the 5 s read time-out is refused, and its late line is
// then read as a request of its own.
TEST_F(SecureSession, ChallengeAnsweredAfterTheTimeOut) {
    TMemoryPhone phone(Link());
    const std::string challenge =
        VerifiedChallenge(FDevice, phone.Ask(HelloRequest(FDevice.ServerId, FDevice.DeviceId)));
    ASSERT_FALSE(challenge.empty());
    phone.Connection().FeedSilence();
    EXPECT_EQ(phone.NextReply(), kUnauthorized);
    EXPECT_EQ(phone.Ask(SignedPing(FDevice, "1", challenge)), kUnauthorized);
    phone.Close();
    FHost.Drain();
    EXPECT_EQ(FHost.Log(), (std::vector<std::string>{RejectedLine("invalid secure request"),
                                                     RejectedLine("unsupported protocol")}));
    EXPECT_EQ(Stored(FDevice.DeviceId).LastSequence, 0);
    const std::vector<int> timeouts = phone.Connection().ReadTimeouts();
    EXPECT_EQ(timeouts, std::vector<int>(timeouts.size(), kLineTimeoutMs));
}

TEST_F(SecureSession, ReplaysEchoesAndPayloadEdges) {
    const std::string nonce = SecureRandomHex(12);
    const std::string abc = EncryptPayload(FDevice.Secret, nonce, "abc");

    // An echo in upper case: the phone's proof covers the echo as sent, the OK proof the server's
    // own challenge. The action is handed on as received.
    std::string firstLine;
    auto [challenge, reply] = Exchange([&](const std::string& c) {
        firstLine = SignedData(FDevice, "1", "tab", nonce, abc, AsciiUpperCase(c));
        return firstLine;
    });
    EXPECT_EQ(reply, ExpectedOk(FDevice, "1", challenge));
    ASSERT_EQ(FHost.Scans().size(), 1u);
    EXPECT_EQ(Describe(FHost.Scans().back()), "\"abc\" tab by Scanner [127.0.0.1]");

    // The same line in a new exchange: the challenge changed.
    EXPECT_EQ(Refusal([&](const std::string&) { return firstLine; }),
              RejectedLine("invalid challenge or proof"));
    // The new echo and a new sequence, but the old proof.
    EXPECT_EQ(Refusal([&](const std::string& c) {
                  const TProtocolFields f = SplitProtocolLine(firstLine);
                  return DataRequest(f[2], f[3], "2", f[5], f[6], f[7], c, f[9]);
              }),
              RejectedLine("authentication failed"));
    // A proof made anew, but the old sequence.
    EXPECT_EQ(Refusal([&](const std::string& c) { return SignedData(FDevice, "1", "tab", nonce, abc, c); }),
              RejectedLine("sequence rejected"));

    // An empty ciphertext is an empty scan, delivered.
    std::tie(challenge, reply) =
        Exchange([&](const std::string& c) { return SignedData(FDevice, "2", "NONE", nonce, "", c); });
    EXPECT_EQ(reply, ExpectedOk(FDevice, "2", challenge));
    EXPECT_EQ(Describe(FHost.Scans().back()), "\"\" NONE by Scanner [127.0.0.1]");

    // 4097 code units are refused after the sequence advanced; 4096 pass.
    EXPECT_EQ(Refusal([&](const std::string& c) {
                  return SignedScan(FDevice, "3", "NONE", std::string(4097, 'z'), c);
              }),
              RejectedLine("invalid encrypted payload"));
    EXPECT_EQ(Stored(FDevice.DeviceId).LastSequence, 3);
    EXPECT_EQ(Refusal([&](const std::string& c) { return SignedPing(FDevice, "3", c); }),
              RejectedLine("sequence rejected"));
    const std::string longest(4096, 'y');
    std::tie(challenge, reply) =
        Exchange([&](const std::string& c) { return SignedScan(FDevice, "4", "NONE", longest, c); });
    EXPECT_EQ(reply, ExpectedOk(FDevice, "4", challenge));
    EXPECT_EQ(FHost.Scans().back().Text, longest);

    // The greatest sequence number is accepted once.
    std::tie(challenge, reply) =
        Exchange([&](const std::string& c) { return SignedPing(FDevice, "9223372036854775807", c); });
    EXPECT_EQ(reply, ExpectedOk(FDevice, "9223372036854775807", challenge));
    EXPECT_EQ(Refusal([&](const std::string& c) { return SignedPing(FDevice, "9223372036854775807", c); }),
              RejectedLine("sequence rejected"));
    EXPECT_EQ(FHost.Scans().size(), 3u);
}

// The host could not paste: ACTION_FAILED, and no refusal line (the host logs its own failure).
TEST_F(SecureSession, PasteFailureIsAnsweredActionFailed) {
    FHost.SetPaste([](const TScan&) { return false; });
    const auto [challenge, reply] =
        Exchange([&](const std::string& c) { return SignedScan(FDevice, "1", "ENTER", "q", c); });
    EXPECT_EQ(reply, kActionFailed);
    ASSERT_EQ(FHost.Scans().size(), 1u);
    EXPECT_EQ(Describe(FHost.Scans()[0]), "\"q\" ENTER by Scanner [127.0.0.1]");
    EXPECT_EQ(FHost.Log(), std::vector<std::string>{});
    // The sequence is used up all the same.
    EXPECT_EQ(Stored(FDevice.DeviceId).LastSequence, 1);
}

// An error the host's paste raises reaches the connection handler, which answers UNAUTHORIZED and
// logs it.
TEST_F(SecureSession, PasteThatRaisesIsAnsweredUnauthorized) {
    FHost.SetPaste([](const TScan&) -> bool { throw std::runtime_error("clipboard owner vanished"); });
    EXPECT_EQ(Refusal([&](const std::string& c) { return SignedScan(FDevice, "1", "NONE", "q", c); }),
              RejectedLine("clipboard owner vanished"));
    // The next scan is delivered as usual: nothing stayed taken.
    FHost.SetPaste([](const TScan&) { return true; });
    const auto [challenge, reply] =
        Exchange([&](const std::string& c) { return SignedScan(FDevice, "2", "NONE", "r", c); });
    EXPECT_EQ(reply, ExpectedOk(FDevice, "2", challenge));
}

// The device name handed on is the one stored at pairing, whatever the phone calls itself now, and
// the peer is the connection's.
TEST_F(SecureSession, ScanCarriesTheStoredNameAndThePeer) {
    TMemoryPhone phone(Link(), "192.168.1.23");
    const auto [challenge, reply] = phone.Exchange(
        FDevice, [&](const std::string& c) { return SignedScan(FDevice, "1", "Tab", "x", c); });
    phone.Close();
    EXPECT_EQ(reply, ExpectedOk(FDevice, "1", challenge));
    ASSERT_EQ(FHost.Scans().size(), 1u);
    EXPECT_EQ(Describe(FHost.Scans()[0]), "\"x\" Tab by Scanner [192.168.1.23]");
}

TEST_F(SecureSession, SeveralExchangesOnOneConnectionWithCrLf) {
    TMemoryPhone phone(Link());
    std::vector<std::string> challenges;
    for (int sequence = 1; sequence <= 2; ++sequence) {
        const std::string challenge =
            VerifiedChallenge(FDevice, phone.Ask(HelloRequest(FDevice.ServerId, FDevice.DeviceId) + "\r"));
        ASSERT_FALSE(challenge.empty());
        challenges.push_back(challenge);
        EXPECT_EQ(phone.Ask(SignedScan(FDevice, std::to_string(sequence), "NONE",
                                       "s" + std::to_string(sequence), challenge) +
                            "\r"),
                  ExpectedOk(FDevice, std::to_string(sequence), challenge));
    }
    phone.Close();
    EXPECT_NE(challenges[0], challenges[1]);
    ASSERT_EQ(FHost.Scans().size(), 2u);
    EXPECT_EQ(FHost.Scans()[1].Text, "s2");
}

// ---- A store that cannot save --------------------------------------------------------------------

class StoreCannotSave : public SecureSession {
protected:
    // Makes the store's folder refuse files; false (and the test skipped) where that cannot be done.
    bool Engage() {
        FReadOnly = std::make_unique<TUnwritableFolder>(FFolder.Path());
        return FReadOnly->Engaged();
    }
    // "Rejected unauthorized connection [127.0.0.1]: " and a message that names the file.
    static bool NamesTheFile(const std::string& line) {
        return line.rfind(RejectedLine(""), 0) == 0 &&
               line.find(".quorvane_server_security.ini") != std::string::npos;
    }
    std::unique_ptr<TUnwritableFolder> FReadOnly;
};

TEST_F(StoreCannotSave, PingIsAnsweredUnauthorizedAndLogged) {
    if (!Engage()) {
        GTEST_SKIP() << "cannot make the store's folder refuse files here";
    }
    const std::string line = Refusal([&](const std::string& c) { return SignedPing(FDevice, "1", c); });
    EXPECT_TRUE(NamesTheFile(line)) << line;
}

TEST_F(StoreCannotSave, ScanIsNeitherPastedNorAnsweredOk) {
    if (!Engage()) {
        GTEST_SKIP() << "cannot make the store's folder refuse files here";
    }
    const std::string line =
        Refusal([&](const std::string& c) { return SignedScan(FDevice, "1", "NONE", "q", c); });
    EXPECT_TRUE(NamesTheFile(line)) << line;
    EXPECT_TRUE(FHost.Scans().empty());
}

// PAIR: UNAUTHORIZED instead of PAIRED, the window still open for another try, and no pairing
// result for the host (so no "Pairing failed" line): the error is logged with the peer.
TEST_F(StoreCannotSave, PairIsAnsweredUnauthorizedAndTheWindowStaysOpen) {
    FHost.OnMainThread([this] { Link().PairingSlot().Open(); });
    const TPairingSlotState window = Link().PairingSlot().State();
    const std::string name = Base64UrlEncode(TBytes{'L', 'a', 'b'});
    const std::string nonce = SecureRandomHex(16);
    const std::string proof =
        ProofOver(window.PairingSecret.str(),
                  CanonicalPairMessage(ServerId(), window.PairingId, "phone-0002", name, nonce));
    const std::string request =
        PairRequest(ServerId(), window.PairingId, "phone-0002", name, nonce, proof) + "\n";
    if (!Engage()) {
        GTEST_SKIP() << "cannot make the store's folder refuse files here";
    }
    EXPECT_EQ(Serve({request}), std::vector<std::string>{kUnauthorized});
    const std::vector<std::string> log = FHost.Log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_TRUE(NamesTheFile(log[0])) << log[0];
    EXPECT_TRUE(FHost.PairingResults().empty());
    EXPECT_EQ(Link().PairingSlot().State().PairingId, window.PairingId);
    // Once the folder takes files again, the phone's next try pairs.
    FReadOnly->Release();
    const std::vector<std::string> replies = Serve({request});
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].rfind("QV3|PAIRED|", 0), 0u) << replies[0];
    EXPECT_EQ(Stored("phone-0002").SecretHex, window.PairingSecret);
}

} // namespace
} // namespace qv::testing
