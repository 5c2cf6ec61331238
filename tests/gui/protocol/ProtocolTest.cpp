// The scanner link end to end over 127.0.0.1: a server form on test ports with a recording paste,
// and phones that are either the phone simulator (every reply's proof verified) or raw lines.
#include "ProtocolTestSupport.h"
#include "UnwritableFolder.h"
#include "uLanguageSettings.h"
#include "uPhoneClient.h"
#include "uPhoneDiscovery.h"
#include "uSocketSupport.h"
#include "uTcpLineServer.h"
#include "uText.h"

#include <QTest>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <set>
#include <thread>

using namespace qv;
using namespace qv::test;

namespace {

// The TCP listener of an ordinary test takes this port. portChoiceAndDiscovery moves ten further
// on, to 39130 and the two ports after it, so a new fixed port must keep clear of both ranges and
// of the discovery port.
constexpr int kTestTcpPort = 39120;
constexpr int kTestDiscoveryPort = 39119;

// Builds the failure text for a table row. Callers pass the c_str() of the temporary straight into
// QVERIFY2, which is fine because the string lives until that full expression ends; don't store
// the pointer.
std::string Msg(const std::string& row, const std::string& got) {
    return row + ": got " + got;
}

// Sequence numbers of a test phone, used up as they are handed out.
TSequenceSource Counter(std::shared_ptr<std::atomic<std::int64_t>> last) {
    // The lambda holds its own copy of the shared pointer, so the counter outlives the caller's
    // scope, and two sources built on one pointer continue a single series.
    return [last](std::int64_t& sequence, std::string&) {
        // Incremented before use: a counter starting at 0 hands out 1 first, the lowest sequence
        // the server takes, since 0 is refused.
        sequence = ++*last;
        return true;
    };
}

} // namespace

// Qt Test runs each private slot below as a test, with init() before and cleanup() after it, so no
// paired device, window or log line carries over. The form lives on the main thread and phones run
// on other threads: a scan is carried out by the main thread, so a test that blocks there while a
// phone waits for its scan would stall both.
class TProtocolTest : public QObject {
    Q_OBJECT

private:
    // Declared before the form, so that even without cleanup() the members are destroyed in
    // reverse order and the form goes before the home folder that holds its files.
    std::unique_ptr<TFreshHome> FHome;
    // Shared with the form through Options(): the server pastes into this object and the tests
    // read back what it recorded, or tell it to fail.
    std::shared_ptr<TRecordingPlatformInput> FInput;
    std::unique_ptr<TProtocolForm> FForm;

    // Must be called after FInput is set, because the options carry that pointer. Only the TCP
    // port varies; the discovery port is the same for every form, so two forms should not be alive
    // at once.
    TServerOptions Options(int tcpPort = kTestTcpPort) {
        TServerOptions options;
        options.TcpPort = tcpPort;
        options.DiscoveryPort = kTestDiscoveryPort;
        options.Arguments = {"--update-manifest="};
        options.PlatformInput = FInput;
        options.SystemTrayAvailable = true;
        return options;
    }
    // Asks the form instead of using the constant, because the server moves to another port when
    // the wanted one is taken. It gives 0 once the server has stopped, so threads must connect
    // before that.
    int Port() const { return FForm->ServerPort(); }
    // Tests take this as a mark before they act and then pass it to AwaitLog or LogSince; taken
    // after the action, it could already count the lines under test.
    std::size_t LogSize() const { return Messages(*FForm).size(); }
    std::vector<std::string> LogSince(std::size_t from) const {
        const std::vector<std::string> all = Messages(*FForm);
        // The clamp keeps a mark beyond the end from forming an iterator past end(): with 3 lines
        // and from = 5 the result is empty.
        return std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(std::min(from, all.size())),
                                        all.end());
    }
    // Waits until the log has grown by `count` lines since `from`; gives the new lines.
    std::vector<std::string> AwaitLog(std::size_t from, std::size_t count) {
        // The result is ignored on purpose of the return value: after 10 s without enough lines
        // the caller gets the shorter list, and its comparison then shows which line is missing.
        ServeUntil([&] { return LogSize() >= from + count; }, 10s);
        // A line that should not be there would come with the same hand-over; give it no time.
        QCoreApplication::processEvents();
        // Returns the whole tail and does not cut it to `count`, so an unexpected extra line makes
        // the caller's exact comparison fail.
        return LogSince(from);
    }
    // One exchange on a fresh raw connection: HELLO, then the line `request` builds from the challenge.
    std::pair<std::string, std::string>
    Exchange(const TTestDevice& device, const std::function<std::string(const std::string&)>& request) {
        // Gives the verified challenge and the reply to the second line. The challenge is handed
        // back because the expected OK is computed from it. Both lines travel on one connection,
        // which closes when the lambda returns.
        return OffMainThread([&] {
            TRawPhone phone(Port());
            const std::string challengeReply = phone.Ask(HelloRequest(device.ServerId, device.DeviceId));
            const std::string challenge = VerifiedChallenge(device, challengeReply);
            // An empty challenge means that the HELLO reply did not verify. The raw reply then
            // takes the challenge's place and the second line is never sent, so a failing test can
            // print what the server really said.
            if (challenge.empty()) {
                return std::make_pair(challengeReply, std::string());
            }
            return std::make_pair(challenge, phone.Ask(request(challenge)));
        });
    }

private slots:
    void init() {
        // Comes first because the language setting saved below and the form's own store are files
        // in this home; a form built earlier would read settings from somewhere else.
        FHome = std::make_unique<TFreshHome>();
        // The form reads the language at start-up: English, so that the lines read as documented.
        SetCurrentLanguage(alEnglish);
        std::string error;
        QVERIFY2(SaveLanguageSetting(error), error.c_str());
        // Has to exist before Options() runs in the next statement, or the form would be given a
        // null input.
        FInput = std::make_shared<TRecordingPlatformInput>();
        FForm = std::make_unique<TProtocolForm>(Options());
        // Stops here when the listener could not start, for instance because the port is taken: Qt
        // Test skips the test function after a failed init(), so one clear failure replaces a
        // string of network errors.
        QVERIFY(FForm->IsListenerActive());
        SettleUpdateCheck(*FForm);
    }
    void cleanup() {
        // The form goes first because it still uses the input and the files in the home. Resetting
        // a pointer that is already empty does nothing, so this also works when init() stopped
        // early.
        FForm.reset();
        FInput.reset();
        FHome.reset();
    }

    // Follows one phone through its life: PairWithServer fills `paired`, SendScan and SendPing
    // sign with that state, and the store is then read back from disk. The steps build on each
    // other, so their order matters.
    void pairingThenScanAndPingAreVerifiedByThePhone() {
        const TPairingPayload payload = FForm->OpenCardWindow();
        QVERIFY(FForm->tmr_pairing->isActive());
        TPhoneState paired;
        // `paired` is written on another thread and read here afterwards; that is sound because
        // OffMainThread returns the lambda's result, so the lambda has finished by then.
        const TPhoneOutcome pairing = OffMainThread([&] {
            std::string error;
            // A failed connection gives an empty transport and puts the cause in `error`; the
            // lambda turns that into a network outcome, so the check below prints the cause.
            auto transport = TTcpLineTransport::Connect("127.0.0.1", Port(), 8000, error);
            return transport ? PairWithServer(*transport, payload, "phone-0001", "Lab phone", paired)
                             : TPhoneOutcome::Failure(pxNetwork, error);
        });
        QVERIFY2(pairing.Ok(), pairing.Message.c_str());
        // A successful pairing uses up the window. The last part of this test depends on that when
        // it sends the same payload again.
        QVERIFY(!FForm->WindowOpen());
        TPairedDevice stored;
        QVERIFY(FForm->PairingStore()->TryGetDevice("phone-0001", stored));
        QCOMPARE(stored.DeviceName, std::string("Lab phone"));
        // The secret shown on the card becomes the device's lasting secret unchanged, and the last
        // sequence starts at 0, so that 1 is the first number accepted.
        QCOMPARE(stored.SecretHex, payload.PairingSecret);
        QCOMPARE(stored.LastSequence, std::int64_t(0));
        // The phone can have its reply before the main thread has written the log line, so the
        // line is waited for and not read at once.
        QVERIFY(ServeUntil([&] { return Messages(*FForm).back() == "Secure pairing completed: Lab phone"; }));
        QVERIFY(!FForm->tmr_pairing->isActive()); // the card's countdown ends with the pairing

        // One counter serves both the scan and the ping: the scan is sent with 1 and the ping with
        // 2. A new counter for the ping would send 1 again and be refused.
        auto last = std::make_shared<std::atomic<std::int64_t>>(0);
        std::size_t logFrom = LogSize();
        const TPhoneOutcome scan = OffMainThread([&] {
            std::string error;
            std::int64_t sequence = 0;
            auto transport = TTcpLineTransport::Connect("127.0.0.1", Port(), 8000, error);
            return SendScan(*transport, paired, "4006381333931", "enter", Counter(last), sequence);
        });
        QVERIFY2(scan.Ok(), scan.Message.c_str());
        // The action is sent as "enter" in lower case and still becomes the Return key, so action
        // names are matched without regard to case.
        QCOMPARE(FInput->Pastes(),
                 (std::vector<TRecordingPlatformInput::TPaste>{{"4006381333931", TSubmitKey::skReturn}}));
        // A delivered scan logs two lines, one when the request has been authenticated and one
        // after the paste has been carried out.
        QCOMPARE(
            AwaitLog(logFrom, 2),
            (std::vector<std::string>{"Authenticated device Lab phone [127.0.0.1], received Paste + Enter.",
                                      "Executed Paste + Enter."}));

        logFrom = LogSize();
        const TPhoneOutcome ping = OffMainThread([&] {
            std::string error;
            std::int64_t sequence = 0;
            auto transport = TTcpLineTransport::Connect("127.0.0.1", Port(), 8000, error);
            return SendPing(*transport, paired, Counter(last), sequence);
        });
        QVERIFY2(ping.Ok(), ping.Message.c_str());
        QCoreApplication::processEvents();
        // An accepted ping leaves no trace in the log. The events were processed just before, so
        // that a line waiting to be handed over would have shown up here.
        QCOMPARE(LogSince(logFrom), std::vector<std::string>{});

        // The file holds what the server accepted, as a fresh store reads it.
        TPairingStore reread(FForm->PairingStore()->SettingsPath());
        QVERIFY(reread.TryGetDevice("phone-0001", stored));
        // The scan stored 1 and the ping 2. Pings advance the sequence just as scans do, so a
        // phone must count both in one series.
        QCOMPARE(stored.LastSequence, std::int64_t(2));
        QCOMPARE(stored.SecretHex, payload.PairingSecret);
        QCOMPARE(reread.ServerId(), FForm->PairingStore()->ServerId());

        // The window was consumed: the same request again is refused.
        logFrom = LogSize();
        const TPhoneOutcome again = OffMainThread([&] {
            std::string error;
            TPhoneState ignored;
            auto transport = TTcpLineTransport::Connect("127.0.0.1", Port(), 8000, error);
            return PairWithServer(*transport, payload, "phone-0001", "Lab phone", ignored);
        });
        // Tells a refusal sent by the server from a failed connection, which would give pxNetwork.
        QCOMPARE(again.Code, pxRefused);
        QCOMPARE(AwaitLog(logFrom, 1), std::vector<std::string>{"Pairing failed: pairing window is closed"});
    }

    // Each row alters a well-formed PAIR line and names the log reason it must cause. Values meant
    // to fail a later check keep the right shape, so that an earlier check does not catch them
    // first.
    void pairingRefusalsNameTheirReason() {
        const std::string serverId = FForm->PairingStore()->ServerId();
        struct TRow {
            const char* Name;
            // Field positions: 0 tag, 1 message name, 2 server id, 3 pairing id, 4 device id, 5
            // encoded name, 6 nonce, 7 proof. The vector comes in by value, so a row is free to
            // change and return it.
            std::function<std::vector<std::string>(std::vector<std::string>)> Mutate; // fields of a good PAIR
            bool OpenWindow;
            const char* Reason; // empty: accepted
        };
        const std::string goodName = Base64UrlEncode(TBytes{'P', 'h', 'o', 'n', 'e'});
        const auto upper = [](std::string s) { return AsciiUpperCase(s); };
        const std::vector<TRow> rows = {
            {"seven fields",
             [](auto f) {
                 f.pop_back();
                 return f;
             },
             true, "invalid pairing request"},
            {"nine fields",
             [](auto f) {
                 // Joined with bars, the empty ninth field only adds a bar at the end of the line.
                 // It still counts as a field, so a trailing bar is not forgiven.
                 f.push_back("");
                 return f;
             },
             true, "invalid pairing request"},
            {"server id in upper case",
             [&](auto f) {
                 // The server id is compared exactly, letter case included, unlike the pairing id
                 // and the proof, which the last row sends in upper case and which are accepted.
                 f[2] = upper(f[2]);
                 return f;
             },
             true, "pairing server mismatch"},
            {"another server",
             [](auto f) {
                 // A well-formed id of 32 digits, so the refusal comes from the comparison with
                 // the server's own id and not from a check of its shape.
                 f[2] = std::string(32, 'a');
                 return f;
             },
             true, "pairing server mismatch"},
            {"pairing id of 31 digits",
             [](auto f) {
                 f[3].pop_back();
                 return f;
             },
             true, "invalid pairing fields"},
            {"device id of 7 characters",
             [](auto f) {
                 f[4] = "abcdefg";
                 return f;
             },
             true, "invalid pairing fields"},
            {"nonce not hex",
             [](auto f) {
                 // Replaces one digit, which keeps the length right; only the character itself can
                 // be the cause of the refusal.
                 f[6][0] = 'g';
                 return f;
             },
             true, "invalid pairing fields"},
            {"proof of 63 digits",
             [](auto f) {
                 f[7].pop_back();
                 return f;
             },
             true, "invalid pairing fields"},
            {"name field of 257 characters",
             [](auto f) {
                 f[5] = std::string(257, 'Q');
                 return f;
             },
             true, "invalid device name"},
            {"name of three spaces",
             [](auto f) {
                 // The encoded field is the harmless-looking "ICAg"; the name is blank only once
                 // decoded, so this row shows that the decoded name is checked too.
                 f[5] = Base64UrlEncode(TBytes{' ', ' ', ' '});
                 return f;
             },
             true, "invalid device name"},
            {"name not base64url",
             [](auto f) {
                 f[5] = "a b";
                 return f;
             },
             true, "invalid device name"},
            {"no window open", [](auto f) { return f; }, false, "pairing window is closed"},
            {"another pairing id",
             [](auto f) {
                 // Has the shape of a pairing id and so passes the field checks; it fails only
                 // against the id of the open window.
                 f[3] = std::string(32, '0');
                 return f;
             },
             true, "pairing ID rejected"},
            {"proof from another secret",
             [](auto f) {
                 // 64 hex digits, so the field check lets it through and the comparison with the
                 // computed proof refuses it.
                 f[7] = std::string(64, 'c');
                 return f;
             },
             true, "pairing authentication failed"},
            {"pairing id and proof in upper case",
             [&](auto f) {
                 // The proof is computed later over this upper-case id, exactly as sent. The row
                 // is accepted, so the server must compute its proof over the received text and
                 // not over a lower-case copy.
                 f[3] = upper(f[3]);
                 f[7] = "<PROOF>";
                 return f;
             },
             true, ""},
        };
        int index = 0;
        for (const TRow& row : rows) {
            // A refused row leaves its window open. Without this the row that needs no window
            // would find the one of the row before it.
            FForm->CloseWindow();
            const TPairingPayload payload = row.OpenWindow ? FForm->OpenWindow() : TPairingPayload{};
            // Without a window the row still sends an id and a proof of the right shape, made from
            // invented values, so that the closed window is the reason for the refusal.
            const std::string pairingId = row.OpenWindow ? payload.PairingId : std::string(32, 'e');
            const std::string secret = row.OpenWindow ? payload.PairingSecret : std::string(64, 'e');
            // A new id for each row, "device-1-x", "device-2-x" and so on, so that the store check
            // at the end of the loop is about this row's request alone.
            const std::string deviceId = "device-" + std::to_string(++index) + "-x";
            const std::string nonce = SecureRandomHex(16);
            // The proof covers the fields as sent, so it is computed after the row changed them
            // (unless the row replaced it): "<proof>" stands for it, "<PROOF>" for its upper case.
            std::vector<std::string> fields = {"QV3",    "PAIR",   serverId, pairingId,
                                               deviceId, goodName, nonce,    "<proof>"};
            fields = row.Mutate(fields);
            // The size is tested first because a row may have left only seven fields and index 7
            // would then be out of range. A field that is no longer a placeholder goes out as the
            // row left it.
            if (fields.size() == 8 && (fields[7] == "<proof>" || fields[7] == "<PROOF>")) {
                // Uses fields 2 to 6 from the changed vector, so a row that alters one of them
                // still carries a matching proof and is refused for the altered field, not for its
                // proof.
                const std::string proof = ProofOver(
                    secret, CanonicalPairMessage(fields[2], fields[3], fields[4], fields[5], fields[6]));
                fields[7] = fields[7] == "<proof>" ? proof : AsciiUpperCase(proof);
            }
            std::string line;
            for (std::size_t i = 0; i < fields.size(); ++i) {
                // The parentheses are needed: without them the conditional would take in the whole
                // right-hand side and the first field would be lost. The result is the fields
                // joined by single bars.
                line += (i ? "|" : "") + fields[i];
            }
            const std::size_t logFrom = LogSize();
            // The temporary phone lives until Ask has returned and then closes, so each row has a
            // connection of its own.
            const std::string reply = OffMainThread([&] { return TRawPhone(Port()).Ask(line); });
            const std::vector<std::string> log = AwaitLog(logFrom, 1);
            if (*row.Reason == '\0') {
                // The server answers a good pairing with a proof of its own over the same secret
                // and the phone's nonce, which lets the phone check that the server knows the
                // secret as well.
                const std::string expectedProof =
                    ProofOver(secret, CanonicalPairedMessage(serverId, deviceId, nonce));
                QVERIFY2(reply == PairedReply(serverId, expectedProof), Msg(row.Name, reply).c_str());
                QVERIFY2(log == std::vector<std::string>{"Secure pairing completed: Phone"}, row.Name);
                continue;
            }
            // The phone gets the same text whatever went wrong; the exact reason appears only in
            // the server's log. Keep it so when adding a reason.
            QVERIFY2(reply == "QV3|ERROR|PAIRING_REJECTED", Msg(row.Name, reply).c_str());
            QVERIFY2(log == std::vector<std::string>{std::string("Pairing failed: ") + row.Reason},
                     Msg(row.Name, log.empty() ? "no line" : log.back()).c_str());
            QVERIFY2(FForm->WindowOpen() == row.OpenWindow, row.Name); // a refusal leaves the window open
            TPairedDevice none;
            // A refused request must not leave a half-made pairing behind: the device id has to be
            // unknown to the store.
            QVERIFY2(!FForm->PairingStore()->TryGetDevice(deviceId, none), row.Name);
        }
    }

    // Sends one first line per connection and expects the refusal that the handler gives before
    // any challenge is issued. The last row is the exception: its HELLO is recognised and handed
    // on, so the reason comes from the session.
    void connectionHandlerRefusals() {
        const std::string serverId = FForm->PairingStore()->ServerId();
        struct TRow {
            const char* Name;
            std::string Line;
            const char* Reason;
        };
        // For the length rows, "QV3|NOPE|" has 9 characters, so 16384 - 9 = 16375 letters make a
        // line of exactly 16384 bytes. That line is read and refused for its message name; one
        // byte more is refused for its length. The invalid UTF-8 row shows that bad bytes end in
        // an ordinary refusal.
        const std::vector<TRow> rows = {
            {"empty line", "", "unsupported protocol"},
            {"lowercase tag", "qv3|PAIR|" + serverId, "unsupported protocol"},
            {"lowercase message name", "QV3|pair|" + serverId, "unsupported protocol"},
            {"tag only", "QV3", "unsupported protocol"},
            {"other message", "QV3|DATA|" + serverId, "unsupported protocol"},
            {"16384 bytes are read", "QV3|NOPE|" + std::string(16384 - 9, 'x'), "unsupported protocol"},
            {"16385 bytes are too long", "QV3|NOPE|" + std::string(16385 - 9, 'x'),
             "Max line length exceeded."},
            {"invalid UTF-8", "QV3|\xff\xfe|x", "unsupported protocol"},
            {"HELLO of two fields reaches the session", "QV3|HELLO", "invalid secure handshake"},
        };
        for (const TRow& row : rows) {
            const std::size_t logFrom = LogSize();
            const std::string reply = OffMainThread([&] { return TRawPhone(Port()).Ask(row.Line); });
            QVERIFY2(reply == "QV3|ERROR|UNAUTHORIZED", Msg(row.Name, reply).c_str());
            const std::vector<std::string> log = AwaitLog(logFrom, 1);
            QVERIFY2(log == std::vector<std::string>{RejectedLine(row.Reason)},
                     Msg(row.Name, log.empty() ? "no line" : log.back()).c_str());
        }
    }

    // Each row says a valid HELLO and then sends a second line with one thing wrong. The line is
    // normally signed after the change, so its proof matches and the named rule is what refuses
    // it.
    void secureSessionRefusalsNameTheirReason() {
        const TTestDevice device = AddDevice(*FForm, "scanner-01", "Scanner");
        // Twelve random bytes give 24 hex digits. The row with 23 digits simply drops the first
        // one.
        const std::string nonce = SecureRandomHex(12);
        const std::string cipher = EncryptPayload(device.Secret, nonce, "text");
        // One accepted ping first, so that a sequence can be "not above the last one".
        const auto [firstChallenge, firstReply] =
            Exchange(device, [&](const std::string& c) { return SignedPing(device, "1", c); });
        // From here on the stored last sequence is 1, so rows can use 5 as a fresh number and 1 as
        // a used one.
        QCOMPARE(firstReply, ExpectedOk(device, "1", firstChallenge));
        struct TRow {
            const char* Name;
            std::function<std::string(const std::string& challenge)> Request; // the second line
            const char* Reason;
        };
        // Shares the server id and the secret with the real device, so its proofs are computed
        // with the right key. Only its device id differs from the one named in the HELLO, and that
        // alone must be enough to refuse the request.
        const TTestDevice stranger{device.ServerId, "scanner-02", "Other", device.Secret};
        const std::vector<TRow> rows = {
            {"garbage", [](const std::string&) { return std::string("hello"); }, "invalid secure request"},
            {"DATA for another device",
             [&](const std::string& c) { return SignedData(stranger, "5", "NONE", nonce, cipher, c); },
             "invalid secure request"},
            {"DATA of 9 fields",
             [&](const std::string& c) {
                 // Cuts at the last bar and so removes the proof, leaving 9 of the 10 fields of a
                 // DATA line.
                 std::string l = SignedData(device, "5", "NONE", nonce, cipher, c);
                 return l.substr(0, l.rfind('|'));
             },
             "invalid secure request"},
            {"sequence 0",
             [&](const std::string& c) { return SignedData(device, "0", "NONE", nonce, cipher, c); },
             "invalid sequence"},
            {"sequence -1",
             [&](const std::string& c) { return SignedData(device, "-1", "NONE", nonce, cipher, c); },
             "invalid sequence"},
            {"sequence not a number",
             [&](const std::string& c) { return SignedData(device, "x", "NONE", nonce, cipher, c); },
             "invalid sequence"},
            {"sequence 2^63",
             [&](const std::string& c) {
                 // 2^63 is one more than a signed 64-bit number can hold. It must be refused as
                 // unreadable; if it wrapped to a negative number or were cut to the maximum, the
                 // reason or the stored sequence would differ.
                 return SignedData(device, "9223372036854775808", "NONE", nonce, cipher, c);
             },
             "invalid sequence"},
            {"unknown action",
             [&](const std::string& c) { return SignedData(device, "5", "SPACE", nonce, cipher, c); },
             "invalid action"},
            {"nonce of 23 digits",
             [&](const std::string& c) {
                 return SignedData(device, "5", "NONE", nonce.substr(1), cipher, c);
             },
             "invalid encrypted payload"},
            {"ciphertext of 8193 characters",
             [&](const std::string& c) {
                 // Consists of valid characters, so it is the length that is refused, before the
                 // proof is looked at and before any decryption.
                 return SignedData(device, "5", "NONE", nonce, std::string(8193, 'A'), c);
             },
             "invalid encrypted payload"},
            {"another challenge",
             [&](const std::string&) {
                 // A challenge of the right shape that this server did not issue in this exchange.
                 // The proof is computed over it, so a server that trusted the echoed value would
                 // accept the line.
                 return SignedData(device, "5", "NONE", nonce, cipher, std::string(32, 'a'));
             },
             "invalid challenge or proof"},
            {"proof of 63 digits",
             [&](const std::string& c) {
                 std::string l = SignedData(device, "5", "NONE", nonce, cipher, c);
                 l.pop_back();
                 return l;
             },
             "invalid challenge or proof"},
            {"wrong proof",
             [&](const std::string& c) {
                 std::string l = SignedData(device, "5", "NONE", nonce, cipher, c);
                 // Swaps the last digit for one that is certain to differ, so the proof keeps 64
                 // digits and fails in the comparison, not in the check of its length.
                 l.back() = l.back() == '0' ? '1' : '0';
                 return l;
             },
             "authentication failed"},
            {"sequence not above the last",
             [&](const std::string& c) { return SignedData(device, "1", "NONE", nonce, cipher, c); },
             "sequence rejected"},
            {"PING sequence not a number", [&](const std::string& c) { return SignedPing(device, "1x", c); },
             "invalid sequence"},
            {"PING with another challenge",
             [&](const std::string&) { return SignedPing(device, "5", std::string(32, 'b')); },
             "invalid challenge or proof"},
            {"PING for another device", [&](const std::string& c) { return SignedPing(stranger, "5", c); },
             "invalid secure request"},
            {"PING proof from another secret",
             [&](const std::string& c) {
                 // Copies the device and changes only the secret, so the ids agree with the HELLO
                 // and the proof alone is wrong.
                 TTestDevice forged = device;
                 forged.Secret = std::string(64, 'd');
                 return SignedPing(forged, "5", c);
             },
             "authentication failed"},
        };
        for (const TRow& row : rows) {
            const std::size_t logFrom = LogSize();
            // Every row opens a new connection and so gets a new challenge; a refusal in one row
            // cannot affect the next.
            const auto [challenge, reply] = Exchange(device, row.Request);
            // The challenge is printed too because it holds the raw reply when the HELLO itself
            // failed, in which case `reply` is empty.
            QVERIFY2(reply == "QV3|ERROR|UNAUTHORIZED", Msg(row.Name, challenge + " / " + reply).c_str());
            const std::vector<std::string> log = AwaitLog(logFrom, 1);
            QVERIFY2(log == std::vector<std::string>{RejectedLine(row.Reason)},
                     Msg(row.Name, log.empty() ? "no line" : log.back()).c_str());
        }
        TPairedDevice stored;
        QVERIFY(FForm->PairingStore()->TryGetDevice(device.DeviceId, stored));
        // Most rows carried 5, above the stored 1. Had a sequence been stored before the proof was
        // checked, a forged line could use up numbers of the real phone.
        QCOMPARE(stored.LastSequence, std::int64_t(1)); // no refusal above advanced it
        // No clipboard or key call at all was made, so nothing of a refused request reached the
        // platform.
        QVERIFY(FInput->Calls().empty());

        struct THelloRow {
            const char* Name;
            std::string Line;
            const char* Reason;
        };
        // An unknown device has its own reason in the log, yet the phone receives the same reply
        // as for a malformed HELLO and cannot learn which ids are paired.
        const std::vector<THelloRow> hellos = {
            {"three fields", "QV3|HELLO|" + device.ServerId, "invalid secure handshake"},
            {"another server", HelloRequest(std::string(32, 'f'), device.DeviceId),
             "invalid secure handshake"},
            {"device id too short", HelloRequest(device.ServerId, "short"), "invalid secure handshake"},
            {"unknown device", HelloRequest(device.ServerId, "scanner-99"), "unknown device"},
        };
        for (const THelloRow& row : hellos) {
            const std::size_t logFrom = LogSize();
            const std::string reply = OffMainThread([&] { return TRawPhone(Port()).Ask(row.Line); });
            QVERIFY2(reply == "QV3|ERROR|UNAUTHORIZED", Msg(row.Name, reply).c_str());
            QVERIFY2(AwaitLog(logFrom, 1) == std::vector<std::string>{RejectedLine(row.Reason)}, row.Name);
        }
    }

    void replaysEchoesAndPayloadEdges() {
        const TTestDevice device = AddDevice(*FForm, "scanner-01", "Scanner");
        // This one nonce is used for the whole test and still accepted with new sequences, so the
        // server does not rely on nonces to detect a repeat; the challenge, the proof and the
        // sequence do that.
        const std::string nonce = SecureRandomHex(12);

        // Upper-case echo: the proof covers the echo as sent, the OK proof the server's own challenge.
        std::string firstLine;
        auto [challenge, reply] = Exchange(device, [&](const std::string& c) {
            // The line is kept outside the lambda so that it can be replayed below. The action is
            // in lower case and is echoed in the proof as sent.
            firstLine = SignedData(device, "1", "tab", nonce, EncryptPayload(device.Secret, nonce, "abc"),
                                   AsciiUpperCase(c));
            return firstLine;
        });
        // `challenge` is the value as the server sent it, not the upper-case echo. An OK computed
        // over the echo would not match here.
        QCOMPARE(reply, ExpectedOk(device, "1", challenge));
        QCOMPARE(FInput->Pastes().back(), (TRecordingPlatformInput::TPaste{"abc", TSubmitKey::skTab}));

        // The same line in a new exchange: the challenge changed.
        std::size_t logFrom = LogSize();
        // The replayed line is unchanged and its proof is still right for its own fields, but it
        // echoes the earlier challenge, which the new exchange does not accept.
        QCOMPARE(Exchange(device, [&](const std::string&) { return firstLine; }).second,
                 std::string("QV3|ERROR|UNAUTHORIZED"));
        QCOMPARE(AwaitLog(logFrom, 1), std::vector<std::string>{RejectedLine("invalid challenge or proof")});
        // The new echo and a new sequence, but the old proof.
        logFrom = LogSize();
        QCOMPARE(Exchange(device,
                          [&](const std::string& c) {
                              // Field 8 is the echoed challenge and field 9 the proof. Both the
                              // challenge and the sequence are made current while the proof stays,
                              // so the line passes the challenge check and fails the proof.
                              TProtocolFields fields = SplitProtocolLine(firstLine);
                              return DataRequest(fields[2], fields[3], "2", fields[5], fields[6], fields[7],
                                                 c, fields[9]);
                          })
                     .second,
                 std::string("QV3|ERROR|UNAUTHORIZED"));
        QCOMPARE(AwaitLog(logFrom, 1), std::vector<std::string>{RejectedLine("authentication failed")});
        // A recomputed proof with the old sequence.
        logFrom = LogSize();
        QCOMPARE(Exchange(device,
                          [&](const std::string& c) {
                              // Now challenge and proof are right and only the number is old:
                              // sequence 1 was used by the first line. The three steps show the
                              // order of the checks: challenge, proof, sequence.
                              return SignedData(device, "1", "tab", nonce,
                                                EncryptPayload(device.Secret, nonce, "abc"), c);
                          })
                     .second,
                 std::string("QV3|ERROR|UNAUTHORIZED"));
        QCOMPARE(AwaitLog(logFrom, 1), std::vector<std::string>{RejectedLine("sequence rejected")});

        // An empty ciphertext is an empty scan, delivered.
        std::tie(challenge, reply) = Exchange(
            device, [&](const std::string& c) { return SignedData(device, "2", "NONE", nonce, "", c); });
        // Sequence 2 is still free although the forged line above carried it, because a line with
        // a wrong proof does not use up its number.
        QCOMPARE(reply, ExpectedOk(device, "2", challenge));
        QCOMPARE(FInput->Pastes().back(), (TRecordingPlatformInput::TPaste{"", TSubmitKey::skNone}));

        // 4097 code units are refused after the sequence advanced; 4096 pass.
        logFrom = LogSize();
        const std::string tooLong(4097, 'z');
        QCOMPARE(Exchange(device,
                          [&](const std::string& c) {
                              return SignedData(device, "3", "NONE", nonce,
                                                EncryptPayload(device.Secret, nonce, tooLong), c);
                          })
                     .second,
                 std::string("QV3|ERROR|UNAUTHORIZED"));
        QCOMPARE(AwaitLog(logFrom, 1), std::vector<std::string>{RejectedLine("invalid encrypted payload")});
        TPairedDevice stored;
        QVERIFY(FForm->PairingStore()->TryGetDevice(device.DeviceId, stored));
        // The length is known only after decryption, and by then the number has been stored. A
        // phone that meets this refusal must go on with the next number.
        QCOMPARE(stored.LastSequence, std::int64_t(3));
        logFrom = LogSize();
        // Confirms the same from outside: a valid ping with 3 is refused, so the next message
        // below uses 4.
        QCOMPARE(Exchange(device, [&](const std::string& c) { return SignedPing(device, "3", c); }).second,
                 std::string("QV3|ERROR|UNAUTHORIZED"));
        QCOMPARE(AwaitLog(logFrom, 1), std::vector<std::string>{RejectedLine("sequence rejected")});
        const std::string longest(4096, 'y');
        std::tie(challenge, reply) = Exchange(device, [&](const std::string& c) {
            return SignedData(device, "4", "NONE", nonce, EncryptPayload(device.Secret, nonce, longest), c);
        });
        QCOMPARE(reply, ExpectedOk(device, "4", challenge));
        QCOMPARE(FInput->Pastes().back().FText, longest);

        // Paste failure: ACTION_FAILED, the failure line, and no "Rejected" line.
        FInput->FailKeyEvents(std::string("no keys"));
        logFrom = LogSize();
        QCOMPARE(Exchange(device,
                          [&](const std::string& c) {
                              return SignedData(device, "5", "ENTER", nonce,
                                                EncryptPayload(device.Secret, nonce, "q"), c);
                          })
                     .second,
                 std::string("QV3|ERROR|ACTION_FAILED"));
        // The request counts as authenticated, so the first line appears as for a good scan; only
        // the second tells of the failure.
        QCOMPARE(
            AwaitLog(logFrom, 2),
            (std::vector<std::string>{"Authenticated device Scanner [127.0.0.1], received Paste + Enter.",
                                      "Paste command failed: no keys"}));
        // The text is put on the clipboard before the keys are pressed, so after a failed key
        // press it is still there.
        QCOMPARE(FInput->ClipboardText(), std::string("q"));
        // The key failure is switched off before the clipboard one is switched on, so that the
        // next result has one possible cause.
        FInput->FailKeyEvents(std::nullopt);
        FInput->FailClipboard(std::string("busy"));
        logFrom = LogSize();
        QCOMPARE(Exchange(device,
                          [&](const std::string& c) {
                              return SignedData(device, "6", "NONE", nonce,
                                                EncryptPayload(device.Secret, nonce, "q"), c);
                          })
                     .second,
                 std::string("QV3|ERROR|ACTION_FAILED"));
        // Sequence 6 follows the 5 of the failed paste: a failure in the action still uses up its
        // number, so the phone cannot repeat the request unchanged.
        QCOMPARE(AwaitLog(logFrom, 2),
                 (std::vector<std::string>{"Authenticated device Scanner [127.0.0.1], received Paste only.",
                                           "Clipboard error: busy"}));
    }

    void oneConnectionCarriesSeveralExchangesWithCrLf() {
        const TTestDevice device = AddDevice(*FForm, "scanner-01", "Scanner");
        // The lambda returns challenge and reply in turn, giving indices 0 and 1 for the first
        // exchange and 2 and 3 for the second.
        const auto replies = OffMainThread([&] {
            std::vector<std::string> got;
            TRawPhone phone(Port());
            for (int sequence = 1; sequence <= 2; ++sequence) {
                // CR LF endings, as some phones write them.
                const std::string challenge = VerifiedChallenge(
                    device, phone.Ask(HelloRequest(device.ServerId, device.DeviceId) + "\r"));
                got.push_back(challenge);
                got.push_back(phone.Ask(SignedPing(device, std::to_string(sequence), challenge) + "\r"));
            }
            return got;
        });
        // Checked before the indexing below; QCOMPARE returns from the test when it fails, so a
        // short list is never read past its end.
        QCOMPARE(replies.size(), std::size_t(4));
        QCOMPARE(replies[1], ExpectedOk(device, "1", replies[0]));
        QCOMPARE(replies[3], ExpectedOk(device, "2", replies[2]));
        // A challenge belongs to one exchange, not to the connection. If it were kept, a line
        // signed earlier on the same connection would still match.
        QVERIFY(replies[0] != replies[2]);
    }

    void silentPeersAreAnsweredAfterTheTimeOut() {
        const TTestDevice device = AddDevice(*FForm, "scanner-01", "Scanner");
        const std::size_t logFrom = LogSize();
        // Both wait out the 5 s read time-out at the same time.
        auto silent = std::async(std::launch::async, [&] { return TRawPhone(Port(), 9000).Receive(); });
        auto late = std::async(std::launch::async, [&] {
            // The phone waits up to 9 s, longer than the server's 5 s, so that the server's answer
            // arrives before the phone gives up.
            TRawPhone phone(Port(), 9000);
            const std::string challenge =
                VerifiedChallenge(device, phone.Ask(HelloRequest(device.ServerId, device.DeviceId)));
            // After the HELLO the phone stays silent, so this first reply is the refusal sent at
            // the time-out. The ping that follows is correctly signed but too late: its challenge
            // has gone with the exchange, and the line is read as the start of a new one.
            std::vector<std::string> got{phone.Receive()};
            got.push_back(phone.Ask(SignedPing(device, "1", challenge)));
            return got;
        });
        // Polling with a zero wait keeps the main thread serving, which the log lines need. 20 s
        // leaves room for the 5 s time-out.
        QVERIFY(ServeUntil(
            [&] {
                return silent.wait_for(0ms) == std::future_status::ready &&
                       late.wait_for(0ms) == std::future_status::ready;
            },
            20s));
        QCOMPARE(silent.get(), std::string("QV3|ERROR|UNAUTHORIZED"));
        QCOMPARE(late.get(), (std::vector<std::string>{"QV3|ERROR|UNAUTHORIZED", "QV3|ERROR|UNAUTHORIZED"}));
        std::vector<std::string> log = AwaitLog(logFrom, 3);
        // The two connections run side by side, so the order of their lines is open and they are
        // compared sorted. The silent phone and the late ping each give "unsupported protocol";
        // the missing second line gives "invalid secure request".
        std::sort(log.begin(), log.end());
        QCOMPARE(log, (std::vector<std::string>{RejectedLine("invalid secure request"),
                                                RejectedLine("unsupported protocol"),
                                                RejectedLine("unsupported protocol")}));
    }

    // One host holding more connections than its share: the one beyond is closed without a reply
    // and logged once; the phone is served again as soon as the host lets go.
    void oneHostBeyondItsShareIsClosedAndLoggedOnce() {
        const TTestDevice device = AddDevice(*FForm, "scanner-01", "Scanner");
        const std::size_t logFrom = LogSize();
        std::vector<std::unique_ptr<TRawPhone>> held;
        // These connections send nothing and only occupy their places. Their time-out of 9 s
        // applies to reading, which they never do.
        for (std::size_t i = 0; i < kMaxConnectionsPerPeer; ++i) {
            held.push_back(std::make_unique<TRawPhone>(Port(), 9000));
            QVERIFY(held.back()->Connected());
        }
        const std::string beyond = OffMainThread([&] {
            TRawPhone phone(Port(), 9000);
            // A served connection would be answered with a refusal for this HELLO of two fields,
            // so getting no reply shows that the connection was closed unserved.
            phone.Send("QV3|HELLO");
            return phone.Receive();
        });
        QVERIFY2(beyond.rfind("<no reply", 0) == 0, beyond.c_str());
        const std::string expected = RejectedLine("too many connections from this address (1 refused)");
        // Searches the log and does not compare it whole, because the idle connections may add
        // refusals of their own once their read time-out passes.
        QVERIFY(ServeUntil([&] {
            const std::vector<std::string> log = LogSince(logFrom);
            return std::find(log.begin(), log.end(), expected) != log.end();
        }));
        // Destroying the phones closes their sockets and frees the places. The server notices this
        // in its own time, which is why the next step retries.
        held.clear();
        const std::string reply = OffMainThread([&] {
            for (int attempt = 0; attempt < 100; ++attempt) { // until the held ones are seen closed
                // A new connection for each attempt, since a refused one is closed by the server
                // and cannot be used again.
                TRawPhone phone(Port());
                const std::string challengeReply = phone.Ask(HelloRequest(device.ServerId, device.DeviceId));
                const std::string challenge = VerifiedChallenge(device, challengeReply);
                if (!challenge.empty())
                    return phone.Ask(SignedPing(device, "1", challenge));
                std::this_thread::sleep_for(50ms); // the retry period of a bounded loop
            }
            return std::string("<never served>");
        });
        // Only the start is compared: the challenge stays in the lambda, so the full OK line
        // cannot be computed here.
        QVERIFY2(reply.rfind("QV3|OK|", 0) == 0, reply.c_str());
        const std::vector<std::string> log = LogSince(logFrom);
        // The retries may have been refused too, and still there is a single line: refusals from
        // one address are gathered and not logged one by one.
        QCOMPARE(std::count_if(log.begin(), log.end(),
                               [](const std::string& line) {
                                   return line.find("too many connections") != std::string::npos;
                               }),
                 std::ptrdiff_t(1));
    }

    // Three races in turn: for a pairing window, for a sequence number and for the paste itself.
    // Which thread wins is left open, so results are compared as sets and counts, not by position.
    void concurrentRequestsAreDecidedOnce() {
        // Two valid PAIR requests for one window: one is paired, the other finds it closed.
        const TPairingPayload payload = FForm->OpenWindow();
        std::vector<std::future<TPhoneOutcome>> pairs;
        for (int i = 0; i < 2; ++i) {
            // `i` is captured by value because the loop changes it while the thread may still be
            // starting. The other captures are references to objects that outlive the futures.
            pairs.push_back(std::async(std::launch::async, [&, i] {
                std::string error;
                TPhoneState state;
                auto transport = TTcpLineTransport::Connect("127.0.0.1", Port(), 8000, error);
                // The two phones have different ids, "racer-0000" and "racer-0001", so the loser
                // is refused for the closed window and not for being a duplicate.
                return PairWithServer(*transport, payload, "racer-000" + std::to_string(i), "Racer", state);
            }));
        }
        QVERIFY(ServeUntil([&] {
            return std::all_of(pairs.begin(), pairs.end(),
                               [](auto& f) { return f.wait_for(0ms) == std::future_status::ready; });
        }));
        std::multiset<TPhoneExit> codes;
        for (auto& f : pairs) {
            codes.insert(f.get().Code);
        }
        // One success and one refusal. Two successes would mean that the window was tested and
        // closed in separate steps.
        QCOMPARE(codes, (std::multiset<TPhoneExit>{pxSuccess, pxRefused}));
        QCOMPARE(FForm->PairingStore()->DeviceCount(), 1);
        QVERIFY(ServeUntil([&] {
            const auto log = Messages(*FForm);
            return std::count(log.begin(), log.end(), "Pairing failed: pairing window is closed") == 1 &&
                   std::count(log.begin(), log.end(), "Secure pairing completed: Racer") == 1;
        }));

        // The same sequence on two connections: exactly one OK.
        const TTestDevice device = AddDevice(*FForm, "scanner-01", "Scanner");
        std::vector<std::future<std::string>> pings;
        for (int i = 0; i < 2; ++i) {
            // Both threads send the same number on purpose, each signed over its own challenge, so
            // both lines are valid by themselves and only the stored sequence can decide between
            // them.
            pings.push_back(std::async(std::launch::async, [&] {
                TRawPhone phone(Port());
                const std::string challenge =
                    VerifiedChallenge(device, phone.Ask(HelloRequest(device.ServerId, device.DeviceId)));
                const std::string reply = phone.Ask(SignedPing(device, "7", challenge));
                // Each OK depends on that thread's own challenge, so it is reduced to a plain "OK"
                // here to make the results comparable.
                return reply == ExpectedOk(device, "7", challenge) ? std::string("OK") : reply;
            }));
        }
        std::multiset<std::string> replies;
        for (auto& f : pings) {
            replies.insert(f.get()); // pings never wait on the main thread; refusals log through it
        }
        QCOMPARE(replies, (std::multiset<std::string>{"OK", "QV3|ERROR|UNAUTHORIZED"}));
        // Waiting for this line also keeps it from arriving after the next log mark, where it
        // would spoil the count of 16.
        QVERIFY(ServeUntil([&] { return Messages(*FForm).back() == RejectedLine("sequence rejected"); }));

        // Eight phones scanning at once: each scan pasted once, in the order the deliveries were logged.
        std::vector<TTestDevice> phones;
        // The list is complete before a thread starts; the threads read it by reference, and
        // adding an element later could move the others.
        for (int i = 0; i < 8; ++i) {
            phones.push_back(AddDevice(*FForm, "phone-00" + std::to_string(i), "Phone " + std::to_string(i)));
        }
        // Drops what was recorded so far, so that the number of pastes below is that of this round
        // alone.
        FInput->Clear();
        const std::size_t logFrom = LogSize();
        std::vector<std::future<TPhoneOutcome>> scans;
        for (int i = 0; i < 8; ++i) {
            scans.push_back(std::async(std::launch::async, [&, i] {
                // Each phone starts its own count, so all eight send sequence 1. That works
                // because the last sequence is kept for each device.
                auto last = std::make_shared<std::atomic<std::int64_t>>(0);
                std::string error;
                std::int64_t sequence = 0;
                auto transport = TTcpLineTransport::Connect("127.0.0.1", Port(), 8000, error);
                return SendScan(*transport, PhoneStateFor(phones[i], Port()), "scan " + std::to_string(i),
                                "NONE", Counter(last), sequence);
            }));
        }
        QVERIFY(ServeUntil([&] {
            return std::all_of(scans.begin(), scans.end(),
                               [](auto& f) { return f.wait_for(0ms) == std::future_status::ready; });
        }));
        for (auto& f : scans) {
            const TPhoneOutcome outcome = f.get();
            QVERIFY2(outcome.Ok(), outcome.Message.c_str());
        }
        const auto pastes = FInput->Pastes();
        QCOMPARE(pastes.size(), std::size_t(8));
        // Two lines for each of the eight scans. The exact size is checked before the lines are
        // indexed.
        const std::vector<std::string> log = AwaitLog(logFrom, 16);
        QCOMPARE(log.size(), std::size_t(16));
        std::set<std::string> seen;
        for (std::size_t k = 0; k < 8; ++k) {
            // "scan " has five characters, so "scan 3" leaves "3", the number of the phone that
            // sent it.
            const std::string digit = pastes[k].FText.substr(5);
            // insert reports false for a value already present, so a scan pasted twice fails here;
            // with eight pastes this also means that none is missing.
            QVERIFY(seen.insert(digit).second);
            QCOMPARE(log[2 * k],
                     "Authenticated device Phone " + digit + " [127.0.0.1], received Paste only.");
            QCOMPARE(log[2 * k + 1], std::string("Executed Paste only."));
        }
    }

    void storeFailureIsAnsweredAndLogged() {
        // The device is added while the folder still takes files, because adding it writes to the
        // store.
        const TTestDevice device = AddDevice(*FForm, "scanner-01", "Scanner");
        testing::TUnwritableFolder readOnly(FHome->Path().toStdString());
        // Where the folder goes on accepting files the store cannot be made to fail, so the test
        // is skipped and not reported as passed.
        if (!readOnly.Engaged()) {
            QSKIP("cannot make the home folder refuse files here");
        }
        const std::size_t logFrom = LogSize();
        // The ping is valid in every respect, yet it is refused because its sequence could not be
        // saved. Answering OK without saving would let the same line pass again after a restart.
        QCOMPARE(Exchange(device, [&](const std::string& c) { return SignedPing(device, "1", c); }).second,
                 std::string("QV3|ERROR|UNAUTHORIZED"));
        const std::vector<std::string> log = AwaitLog(logFrom, 1);
        QCOMPARE(log.size(), std::size_t(1));
        // The rest of the text depends on the system, so the check asks only for the usual start
        // of a refusal, for some reason after it, and for the name of the store file in it.
        QVERIFY2(log[0].rfind(RejectedLine(""), 0) == 0 && log[0].size() > RejectedLine("").size() &&
                     log[0].find(".quorvane_server_security.ini") != std::string::npos,
                 log[0].c_str());
    }

    // A delivery is in the middle of its hand-over when the main thread stops the server. Were
    // StopServer to wait for the connection while the connection waits for the main thread,
    // neither would go on.
    void shutdownReleasesAWaitingDelivery() {
        const TTestDevice device = AddDevice(*FForm, "scanner-01", "Scanner");
        const std::string nonce = SecureRandomHex(12);
        // The main thread serves nothing from here on, so the delivery waits for it.
        auto phone = std::async(std::launch::async, [&] {
            TRawPhone raw(Port());
            const std::string challenge =
                VerifiedChallenge(device, raw.Ask(HelloRequest(device.ServerId, device.DeviceId)));
            return raw.Ask(SignedData(device, "1", "NONE", nonce,
                                      EncryptPayload(device.Secret, nonce, "late"), challenge));
        });
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        bool waiting = false;
        while (!waiting && std::chrono::steady_clock::now() < deadline) {
            // The delivering thread holds this lock while it waits for the main thread, so a
            // failed try_lock is the sign that the delivery has arrived. When the lock is free it
            // is released at once, or the delivery could never take it.
            if (FForm->FFormLock.try_lock()) {
                FForm->FFormLock.unlock();
                std::this_thread::yield();
            } else {
                waiting = true;
            }
        }
        QVERIFY(waiting);
        // Taken before the stop and compared after it: the given-up delivery must not add a line
        // later on.
        const std::size_t logSize = LogSize();
        FForm->StopServer();
        QVERIFY(!FForm->IsListenerActive());
        // Port() reads this value, which is why the phone had to be connected before the stop.
        QCOMPARE(FForm->ServerPort(), 0);
        QVERIFY(phone.wait_for(10s) == std::future_status::ready);
        const std::string reply = phone.get();
        // Both endings are allowed: the connection may still send its failure or may be closed
        // first. An OK would be wrong, because nothing was pasted.
        QVERIFY2(reply == "QV3|ERROR|ACTION_FAILED" || reply.rfind("<no reply", 0) == 0, reply.c_str());
        // Runs whatever is still queued for the main thread. A delivery left in the queue would
        // paste now, after the phone was told that it failed.
        QCoreApplication::processEvents();
        QCOMPARE(LogSize(), logSize);
        QVERIFY(FInput->Calls().empty());
    }

    void portChoiceAndDiscovery() {
        // The form from init() holds the discovery port that the new form needs, so it has to go
        // before the new one is built.
        FForm.reset();
        // The first two ports are held by other sockets.
        TFileDescriptor first, second;
        std::uint16_t bound = 0;
        std::string error;
        TBindFailure failure;
        // Gives 39130. With this port and 39131 held below, 39132 is the first one left for the
        // server.
        const int base = kTestTcpPort + 10;
        QVERIFY(OpenBoundSocket(SOCK_STREAM, base, false, first, bound, error, failure));
        QVERIFY(OpenBoundSocket(SOCK_STREAM, base + 1, false, second, bound, error, failure));
        FForm = std::make_unique<TProtocolForm>(Options(base));
        SettleUpdateCheck(*FForm);
        // The server tries the following ports in turn and does not stop at the first one taken.
        QCOMPARE(FForm->ServerPort(), base + 2);
        const auto log = Messages(*FForm);
        QVERIFY(std::find(log.begin(), log.end(),
                          "Port " + std::to_string(base) + " was in use; automatically switched to " +
                              std::to_string(base + 2) + ".") != log.end());
        QVERIFY(std::find(log.begin(), log.end(),
                          "UDP auto-discovery started on port " + std::to_string(kTestDiscoveryPort) + ".") !=
                log.end());
        QCOMPARE(FForm->StatusText(), ltStatusRunning);

        // Silent rows go first; the one answer must then be the one for the right request.
        const std::string id = FForm->PairingStore()->ServerId();
        // Each entry is close to a good request: id in upper case, an empty extra field, no id, a
        // newline at the end, and a datagram that is too long. They get no answer at all, not even
        // an error.
        const std::vector<std::string> silent = {
            "QV3|DISCOVER|" + AsciiUpperCase(id),
            "QV3|DISCOVER|" + id + "|",
            "QV3|DISCOVER",
            "QV3|DISCOVER|" + id + "\n",
            "QV3|DISCOVER|" + id + "|" + std::string(513 - 14 - id.size(), 'x'),
        };
        // Guards the sum above: "QV3|DISCOVER|" and the second bar make 14 characters, so an id of
        // 32 leaves 513 - 14 - 32 = 467 letters of filling.
        QCOMPARE(Utf16Length(silent.back()), std::size_t(513));
        // The socket is not bound; the system gives it a port at the first sendto, and the answer
        // comes back to that port. The same socket is therefore used for sending and receiving.
        TFileDescriptor udp(::socket(AF_INET, SOCK_DGRAM, 0));
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(kTestDiscoveryPort);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        for (const std::string& datagram : silent) {
            ::sendto(udp.Get(), datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to),
                     sizeof to);
        }
        // Sent last, from the same socket. Had one of the earlier datagrams been answered, that
        // answer would be read first.
        const std::string right = DiscoverRequest(id);
        ::sendto(udp.Get(), right.data(), right.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        // Limits the wait to 5 s, so a missing answer gives a negative count and a failed check,
        // not a test that hangs.
        timeval wait{5, 0};
        ::setsockopt(udp.Get(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        char buffer[2048];
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        // This blocks the main thread and the answer still comes, so discovery must not depend on
        // the main thread being served.
        const ssize_t got =
            ::recvfrom(udp.Get(), buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
        QVERIFY(got > 0);
        // The answer carries the port in use, 39132, not the one that was asked for; a phone with
        // the old port finds the server again this way.
        QCOMPARE(std::string(buffer, static_cast<std::size_t>(got)),
                 "QV3|HERE|" + id + "|" + std::to_string(base + 2));
        // The sender's port arrives in network byte order and is converted before the comparison.
        // The answer must leave from the discovery port itself.
        QCOMPARE(ntohs(from.sin_port), std::uint16_t(kTestDiscoveryPort));

        // The phone simulator finds the server the same way.
        TDiscoveryAnswer answer;
        const TPhoneOutcome found = DiscoverServer("127.0.0.1", kTestDiscoveryPort, id, 3000, answer);
        QVERIFY2(found.Ok(), found.Message.c_str());
        QCOMPARE(answer.Port, base + 2);

        // During shutdown: no answer, whatever reaches the handler.
        FForm->FStopping = true;
        // Calls the handler directly with a request that was answered a moment ago, so the flag is
        // the only difference. An empty optional means that nothing is sent.
        QVERIFY(!FForm->DiscoveryUDPRead(right, TDatagramSender{"127.0.0.1", 1}).has_value());
        // The flag is already set here, and StopServer must still close everything; it may not
        // take the flag as a sign that the work is done.
        FForm->StopServer();
        QVERIFY(!FForm->FDiscoveryServer);
        // A short wait is enough, since nobody listens any more. The phone reports this as a
        // network failure, not as a refusal.
        QCOMPARE(DiscoverServer("127.0.0.1", kTestDiscoveryPort, id, 300, answer).Code, pxNetwork);
    }
};

// Supplies main() with an application object, which the form and processEvents need. The generated
// file is included after it because the class with Q_OBJECT is defined in this source file and not
// in a header.
QTEST_MAIN(TProtocolTest)
#include "ProtocolTest.moc"
