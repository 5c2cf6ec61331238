// The scanner link on its real listener and discovery responder over 127.0.0.1: the phone
// simulator's verified exchanges end to end, silent peers, the bound on one host's connections,
// concurrent requests, shutdown while a delivery waits, port choice and discovery, and the local
// address the pairing code offers.
//
// CTest runs these cases in parallel processes, so each one listens on ports the system picks, and
// a case that needs ports taken holds ports the system handed it.
#include "HeldPorts.h"
#include "LinkTestSupport.h"
#include "uPairingPayload.h"
#include "uPhoneClient.h"
#include "uPhoneDiscovery.h"
#include "uSocketSupport.h"
#include "uTcpLineServer.h"
#include "uText.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <future>
#include <optional>
#include <set>
#include <stdexcept>
#include <tuple>

namespace qv::testing {
namespace {

// Sequence numbers of a test phone, used up as they are handed out.
TSequenceSource Counter(std::shared_ptr<std::atomic<std::int64_t>> last) {
    return [last](std::int64_t& sequence, std::string&) {
        sequence = ++*last;
        return true;
    };
}

// A phone's connection; raises (failing the test) when the listener cannot be reached.
std::unique_ptr<TTcpLineTransport> Connect(int port) {
    std::string error;
    auto transport = TTcpLineTransport::Connect("127.0.0.1", port, 10000, error);
    if (!transport) {
        throw std::runtime_error("cannot connect to port " + std::to_string(port) + ": " + error);
    }
    return transport;
}

// The range the system hands ports out of, for connections and for binds of port 0.
std::pair<int, int> SystemPortRange() {
    std::ifstream in("/proc/sys/net/ipv4/ip_local_port_range");
    int low = 0;
    int high = 0;
    in >> low >> high;
    EXPECT_TRUE(in && low > 0 && high >= low) << "no port range from /proc";
    return {low, high};
}

template <class T> bool Ready(const std::future<T>& future) {
    return future.wait_for(kDeadline) == std::future_status::ready;
}

class LinkOverSockets : public TLinkTest {
protected:
    // A link that listens from `tcpPort` up and answers discovery on `discoveryPort` (0: ports the
    // system picks), started on the host's main thread as the window starts it (the address looked
    // up first).
    TListenerOutcome Start(int tcpPort = 0, int discoveryPort = 0) {
        TScannerLinkOptions options;
        options.TcpPort = tcpPort;
        options.DiscoveryPort = discoveryPort;
        options.LocalAddressLookup = [this](std::string& address, std::string& error) {
            std::lock_guard<std::mutex> lock(FAddressMutex);
            address = FAddress;
            error = FAddressError;
            return FAddressError.empty();
        };
        MakeLink(std::move(options));
        return FHost.OnMainThread([this] {
            Link().RefreshLocalAddress();
            return Link().StartServer();
        });
    }
    int Port() { return Link().ServerPort(); }
    // The discovery responder's port, read on the main thread, which starts and stops it.
    int DiscoveryPort() {
        return FHost.OnMainThread([this] { return Link().DiscoveryPort(); });
    }
    void SetAddress(std::string address, std::string error = {}) {
        std::lock_guard<std::mutex> lock(FAddressMutex);
        FAddress = std::move(address);
        FAddressError = std::move(error);
    }
    // One exchange on a fresh connection: HELLO, then the line `request` builds from the verified
    // challenge; gives the challenge and the reply.
    template <class TRequest>
    std::pair<std::string, std::string> Exchange(const TTestDevice& device, TRequest request) {
        TRawPhone phone(Port());
        const std::string challengeReply = phone.Ask(HelloRequest(device.ServerId, device.DeviceId));
        const std::string challenge = VerifiedChallenge(device, challengeReply);
        if (challenge.empty()) {
            return {challengeReply, std::string()};
        }
        return {challenge, phone.Ask(request(challenge))};
    }
    bool LogHas(const std::string& line) const {
        return FHost.WaitUntil([&] {
            const std::vector<std::string> log = FHost.Log();
            return std::find(log.begin(), log.end(), line) != log.end();
        });
    }

    std::mutex FAddressMutex;
    std::string FAddress = "127.0.0.1";
    std::string FAddressError;
};

TEST_F(LinkOverSockets, PairingThenScanAndPingAreVerifiedByThePhone) {
    ASSERT_EQ(Start(), TListenerOutcome::loRunning);
    // Add Device, and the text of its QR code as the phone reads it.
    const std::string text = FHost.OnMainThread([this] {
        EXPECT_TRUE(Link().OpenPairingWindow());
        return Link().PairingPayloadText();
    });
    TPairingPayload payload;
    std::string error;
    ASSERT_TRUE(ParsePairingPayload(text, payload, error)) << error << ": " << text;
    EXPECT_EQ(payload.ServerId, ServerId());
    EXPECT_EQ(payload.Address, "127.0.0.1");
    EXPECT_EQ(payload.Port, Port());

    TPhoneState paired;
    const TPhoneOutcome pairing =
        PairWithServer(*Connect(Port()), payload, "phone-0001", "Lab phone", paired);
    ASSERT_TRUE(pairing.Ok()) << pairing.Message;
    EXPECT_FALSE(Link().PairingSlot().State().HasWindow());
    EXPECT_EQ(Stored("phone-0001"), (TPairedDevice{"phone-0001", "Lab phone", payload.PairingSecret, 0}));
    ASSERT_TRUE(FHost.WaitUntil([&] { return FHost.PairingResults().size() == 1; }));
    EXPECT_EQ(Describe(FHost.PairingResults()[0]), "accepted Lab phone");

    auto last = std::make_shared<std::atomic<std::int64_t>>(0);
    std::int64_t sequence = 0;
    const TPhoneOutcome scan =
        SendScan(*Connect(Port()), paired, "4006381333931", "enter", Counter(last), sequence);
    ASSERT_TRUE(scan.Ok()) << scan.Message;
    ASSERT_EQ(FHost.Scans().size(), 1u);
    EXPECT_EQ(Describe(FHost.Scans()[0]), "\"4006381333931\" ENTER by Lab phone [127.0.0.1]");

    const std::size_t logFrom = FHost.LogSize();
    const TPhoneOutcome ping = SendPing(*Connect(Port()), paired, Counter(last), sequence);
    ASSERT_TRUE(ping.Ok()) << ping.Message;
    FHost.Drain();
    EXPECT_EQ(FHost.LogSince(logFrom), std::vector<std::string>{});

    // The file holds what the link accepted, as a fresh store reads it.
    TPairingStore reread(FStore.SettingsPath());
    EXPECT_EQ(reread.ServerId(), ServerId());
    TPairedDevice stored;
    ASSERT_TRUE(reread.TryGetDevice("phone-0001", stored));
    EXPECT_EQ(stored.LastSequence, 2);
    EXPECT_EQ(stored.SecretHex, payload.PairingSecret);

    // The window was consumed: the same request again is refused.
    TPhoneState ignored;
    EXPECT_EQ(PairWithServer(*Connect(Port()), payload, "phone-0001", "Lab phone", ignored).Code, pxRefused);
    ASSERT_TRUE(FHost.WaitUntil([&] { return FHost.PairingResults().size() == 2; }));
    EXPECT_EQ(Describe(FHost.PairingResults()[1]), "refused (Lab phone): pairing window is closed");
    EXPECT_EQ(FHost.CallsOffMainThread(), 0);
}

TEST_F(LinkOverSockets, OneConnectionCarriesSeveralExchangesWithCrLf) {
    ASSERT_EQ(Start(), TListenerOutcome::loRunning);
    const TTestDevice device = AddDevice(FStore, "scanner-01", "Scanner");
    TRawPhone phone(Port());
    std::vector<std::string> challenges;
    for (int sequence = 1; sequence <= 2; ++sequence) {
        // CR LF endings, as some phones write them.
        const std::string challenge =
            VerifiedChallenge(device, phone.Ask(HelloRequest(device.ServerId, device.DeviceId) + "\r"));
        ASSERT_FALSE(challenge.empty());
        challenges.push_back(challenge);
        EXPECT_EQ(phone.Ask(SignedPing(device, std::to_string(sequence), challenge) + "\r"),
                  ExpectedOk(device, std::to_string(sequence), challenge));
    }
    EXPECT_NE(challenges[0], challenges[1]);
}

// Reads one line (without its LF) from a plain socket, or "<closed>".
std::string ReadSocketLine(int fd) {
    std::string line;
    char c = 0;
    while (::recv(fd, &c, 1, 0) == 1) {
        if (c == '\n') {
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            return line;
        }
        line += c;
    }
    return "<closed>";
}

// A phone that resets its connection (SO_LINGER 0) right after the DATA of a scan: the scan is
// pasted, and whichever of the OK's write or the next read sees the reset, it is no refusal.
TEST_F(LinkOverSockets, AResetRightAfterAPastedScanIsNoRefusal) {
    ASSERT_EQ(Start(0, 0), TListenerOutcome::loRunning);
    const TTestDevice device = AddDevice(FStore, "scanner-01", "Scanner");
    for (int sequence = 1; sequence <= 3; ++sequence) {
        SCOPED_TRACE(sequence);
        TFileDescriptor phone(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        ASSERT_TRUE(phone.Valid());
        sockaddr_in server{};
        server.sin_family = AF_INET;
        server.sin_port = htons(static_cast<std::uint16_t>(Port()));
        server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::connect(phone.Get(), reinterpret_cast<const sockaddr*>(&server), sizeof server), 0);
        const std::string hello = HelloRequest(device.ServerId, device.DeviceId) + "\n";
        ASSERT_EQ(::send(phone.Get(), hello.data(), hello.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(hello.size()));
        const std::string challenge = VerifiedChallenge(device, ReadSocketLine(phone.Get()));
        ASSERT_FALSE(challenge.empty());
        const std::string data =
            SignedScan(device, std::to_string(sequence), "ENTER", "4006381333931", challenge) + "\n";
        ASSERT_EQ(::send(phone.Get(), data.data(), data.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(data.size()));
        ASSERT_TRUE(
            FHost.WaitUntil([&] { return FHost.Scans().size() == static_cast<std::size_t>(sequence); }));
        const linger reset{1, 0};
        ASSERT_EQ(::setsockopt(phone.Get(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset), 0);
        phone.Reset();
        ASSERT_TRUE(FHost.WaitUntil([&] { return Link().ActiveConnections() == 0; }));
    }
    FHost.Drain();
    for (const std::string& line : FHost.Log()) {
        EXPECT_EQ(line.find("Rejected unauthorized connection"), std::string::npos) << line;
    }
    EXPECT_EQ(Stored(device.DeviceId).LastSequence, 3);
}

// Both wait out the 5 s read time-out at the same time.
TEST_F(LinkOverSockets, SilentPeersAreAnsweredAfterTheTimeOut) {
    ASSERT_EQ(Start(), TListenerOutcome::loRunning);
    const TTestDevice device = AddDevice(FStore, "scanner-01", "Scanner");
    const std::size_t logFrom = FHost.LogSize();
    auto silent = std::async(std::launch::async, [&] { return TRawPhone(Port(), 15000).Receive(); });
    auto late = std::async(std::launch::async, [&] {
        TRawPhone phone(Port(), 15000);
        const std::string challenge =
            VerifiedChallenge(device, phone.Ask(HelloRequest(device.ServerId, device.DeviceId)));
        std::vector<std::string> got{challenge.empty() ? "<no challenge>" : phone.Receive()};
        got.push_back(phone.Ask(SignedPing(device, "1", challenge)));
        return got;
    });
    ASSERT_TRUE(Ready(silent) && Ready(late));
    EXPECT_EQ(silent.get(), kUnauthorized);
    EXPECT_EQ(late.get(), (std::vector<std::string>{kUnauthorized, kUnauthorized}));
    std::vector<std::string> log = FHost.AwaitLog(logFrom, 3);
    std::sort(log.begin(), log.end());
    EXPECT_EQ(log, (std::vector<std::string>{RejectedLine("invalid secure request"),
                                             RejectedLine("unsupported protocol"),
                                             RejectedLine("unsupported protocol")}));
    EXPECT_EQ(Stored(device.DeviceId).LastSequence, 0);
}

// One host holding more connections than its share: the one beyond is closed without a reply and
// logged once; the phone is served again as soon as the host lets go.
TEST_F(LinkOverSockets, OneHostBeyondItsShareIsClosedAndLoggedOnce) {
    ASSERT_EQ(Start(), TListenerOutcome::loRunning);
    const TTestDevice device = AddDevice(FStore, "scanner-01", "Scanner");
    const std::size_t logFrom = FHost.LogSize();
    std::vector<std::unique_ptr<TRawPhone>> held;
    for (std::size_t i = 0; i < kMaxConnectionsPerPeer; ++i) {
        held.push_back(std::make_unique<TRawPhone>(Port()));
        ASSERT_TRUE(held.back()->Connected()) << held.back()->Error();
    }
    TRawPhone beyond(Port());
    beyond.Send("QV3|HELLO");
    const std::string reply = beyond.Receive();
    EXPECT_EQ(reply.rfind("<no reply", 0), 0u) << reply;
    EXPECT_TRUE(LogHas(RejectedLine("too many connections from this address (1 refused)")));

    held.clear();
    ASSERT_TRUE(FHost.WaitUntil([&] { return Link().ActiveConnections() == 0; }));
    const auto [challenge, ok] =
        Exchange(device, [&](const std::string& c) { return SignedPing(device, "1", c); });
    EXPECT_EQ(ok, ExpectedOk(device, "1", challenge));
    const std::vector<std::string> log = FHost.LogSince(logFrom);
    EXPECT_EQ(std::count_if(log.begin(), log.end(),
                            [](const std::string& line) {
                                return line.find("too many connections") != std::string::npos;
                            }),
              1);
}

TEST_F(LinkOverSockets, ConcurrentRequestsAreDecidedOnce) {
    ASSERT_EQ(Start(), TListenerOutcome::loRunning);

    // Two valid PAIR requests for one window: one is paired, the other finds it closed.
    const std::string text = FHost.OnMainThread([this] {
        Link().OpenPairingWindow();
        return Link().PairingPayloadText();
    });
    TPairingPayload payload;
    std::string error;
    ASSERT_TRUE(ParsePairingPayload(text, payload, error)) << error;
    std::vector<std::future<TPhoneOutcome>> pairs;
    for (int i = 0; i < 2; ++i) {
        pairs.push_back(std::async(std::launch::async, [&, i] {
            TPhoneState state;
            return PairWithServer(*Connect(Port()), payload, "racer-000" + std::to_string(i), "Racer", state);
        }));
    }
    std::multiset<TPhoneExit> codes;
    for (auto& pair : pairs) {
        ASSERT_TRUE(Ready(pair));
        codes.insert(pair.get().Code);
    }
    EXPECT_EQ(codes, (std::multiset<TPhoneExit>{pxSuccess, pxRefused}));
    EXPECT_EQ(FStore.DeviceCount(), 1);
    ASSERT_TRUE(FHost.WaitUntil([&] { return FHost.PairingResults().size() == 2; }));
    std::multiset<std::string> outcomes;
    for (const TPairingResult& result : FHost.PairingResults()) {
        outcomes.insert(Describe(result));
    }
    EXPECT_EQ(outcomes,
              (std::multiset<std::string>{"accepted Racer", "refused (Racer): pairing window is closed"}));

    // The same sequence on two connections: exactly one OK.
    const TTestDevice device = AddDevice(FStore, "scanner-01", "Scanner");
    std::vector<std::future<std::string>> pings;
    for (int i = 0; i < 2; ++i) {
        pings.push_back(std::async(std::launch::async, [&] {
            const auto [challenge, reply] =
                Exchange(device, [&](const std::string& c) { return SignedPing(device, "7", c); });
            return reply == ExpectedOk(device, "7", challenge) ? std::string("OK") : reply;
        }));
    }
    std::multiset<std::string> replies;
    for (auto& ping : pings) {
        ASSERT_TRUE(Ready(ping));
        replies.insert(ping.get());
    }
    EXPECT_EQ(replies, (std::multiset<std::string>{"OK", kUnauthorized}));
    EXPECT_TRUE(LogHas(RejectedLine("sequence rejected")));

    // Eight phones scanning at once: each scan delivered once, with its own phone's name.
    std::vector<TTestDevice> phones;
    for (int i = 0; i < 8; ++i) {
        phones.push_back(AddDevice(FStore, "phone-00" + std::to_string(i), "Phone " + std::to_string(i)));
    }
    std::vector<std::future<TPhoneOutcome>> scans;
    for (int i = 0; i < 8; ++i) {
        scans.push_back(std::async(std::launch::async, [&, i] {
            TPhoneState state{phones[i].ServerId, "127.0.0.1",      Port(), phones[i].DeviceId,
                              phones[i].Name,     phones[i].Secret, 0};
            auto last = std::make_shared<std::atomic<std::int64_t>>(0);
            std::int64_t sequence = 0;
            return SendScan(*Connect(Port()), state, "scan " + std::to_string(i), "NONE", Counter(last),
                            sequence);
        }));
    }
    for (auto& scan : scans) {
        ASSERT_TRUE(Ready(scan));
        const TPhoneOutcome outcome = scan.get();
        EXPECT_TRUE(outcome.Ok()) << outcome.Message;
    }
    std::set<std::string> delivered;
    for (const TScan& scan : FHost.Scans()) {
        EXPECT_TRUE(delivered.insert(Describe(scan)).second) << "twice: " << Describe(scan);
    }
    std::set<std::string> expected;
    for (int i = 0; i < 8; ++i) {
        expected.insert("\"scan " + std::to_string(i) + "\" NONE by Phone " + std::to_string(i) +
                        " [127.0.0.1]");
    }
    EXPECT_EQ(delivered, expected);
    EXPECT_EQ(FHost.CallsOffMainThread(), 0);
}

// The main thread is busy when the delivery arrives, and shuts the link down before it serves the
// queue again (as the window does after its event loop ended): the waiting connection thread is
// released, so the stop can join it, and the scan is never pasted.
TEST_F(LinkOverSockets, ShutdownReleasesADeliveryThatWaitsForTheMainThread) {
    ASSERT_EQ(Start(), TListenerOutcome::loRunning);
    const TTestDevice device = AddDevice(FStore, "scanner-01", "Scanner");
    const std::size_t logSize = FHost.LogSize();
    TGate busy;
    auto stop = std::async(std::launch::async, [&] {
        FHost.OnMainThread([&] {
            busy.Open();
            EXPECT_TRUE(FHost.WaitUntil([&] { return FHost.QueuedSteps() >= 1; }));
            Link().StopServer();
        });
    });
    ASSERT_TRUE(busy.Wait());
    auto phone = std::async(std::launch::async, [&] {
        return Exchange(device,
                        [&](const std::string& c) { return SignedScan(device, "1", "NONE", "late", c); })
            .second;
    });
    ASSERT_TRUE(Ready(stop));
    stop.get();
    ASSERT_TRUE(Ready(phone));
    const std::string reply = phone.get();
    // ACTION_FAILED, unless the stop closed the connection before the reply got out.
    EXPECT_TRUE(reply == kActionFailed || reply.rfind("<no reply", 0) == 0) << reply;
    EXPECT_FALSE(Link().IsListenerActive());
    EXPECT_EQ(Link().ServerPort(), 0);
    FHost.Drain();
    EXPECT_TRUE(FHost.Scans().empty());
    EXPECT_EQ(FHost.LogSize(), logSize);
}

// A second phone's scan waits while the first one's paste runs; shutdown comes next on the main
// thread and releases it: the first is answered OK, the second never pasted.
TEST_F(LinkOverSockets, ShutdownReleasesADeliveryWaitingBehindAPaste) {
    ASSERT_EQ(Start(), TListenerOutcome::loRunning);
    const TTestDevice first = AddDevice(FStore, "scanner-01", "First");
    const TTestDevice second = AddDevice(FStore, "scanner-02", "Second");
    TGate pasting;
    TGate releasePaste;
    TGate firstAnswered;
    TGate stopped;
    FHost.SetPaste([&](const TScan& scan) {
        if (scan.Text == "first") {
            pasting.Open();
            EXPECT_TRUE(releasePaste.Wait());
        }
        return true;
    });
    auto firstPhone = std::async(std::launch::async, [&] {
        auto replies =
            Exchange(first, [&](const std::string& c) { return SignedScan(first, "1", "NONE", "first", c); });
        firstAnswered.Open();
        return replies;
    });
    ASSERT_TRUE(pasting.Wait());
    auto secondPhone = std::async(std::launch::async, [&] {
        return Exchange(second,
                        [&](const std::string& c) { return SignedScan(second, "1", "NONE", "second", c); })
            .second;
    });
    // The second scan has passed its checks (its sequence is on the disk) and waits its turn.
    ASSERT_TRUE(FHost.WaitUntil([&] {
        TPairedDevice device;
        return FStore.TryGetDevice(second.DeviceId, device) && device.LastSequence == 1;
    }));
    FHost.PostToMainThread([&] {
        EXPECT_TRUE(firstAnswered.Wait());
        Link().StopServer();
        stopped.Open();
    });
    releasePaste.Open();
    ASSERT_TRUE(stopped.Wait());
    ASSERT_TRUE(Ready(firstPhone) && Ready(secondPhone));
    const auto [challenge, firstReply] = firstPhone.get();
    EXPECT_EQ(firstReply, ExpectedOk(first, "1", challenge));
    const std::string secondReply = secondPhone.get();
    EXPECT_TRUE(secondReply == kActionFailed || secondReply.rfind("<no reply", 0) == 0) << secondReply;
    FHost.Drain();
    ASSERT_EQ(FHost.Scans().size(), 1u);
    EXPECT_EQ(FHost.Scans()[0].Text, "first");
}

// Where the listener ends up and what the log says: the system's choice for port 0, the first port
// when it is free, the next free one when others hold the first ones; discovery tells a paired
// phone the port in use, whatever was asked for.
TEST_F(LinkOverSockets, PortChoice) {
    struct TRow {
        const char* Name;
        std::optional<std::size_t> Taken; // ports held from the first one up; none: ask for port 0
    };
    const TRow rows[] = {{"port 0", std::nullopt}, {"first free", 0}, {"first taken", 1}, {"three taken", 3}};
    int rowNumber = 0;
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.Name);
        ++rowNumber;
        std::optional<TTakenRun> run;
        if (row.Taken) {
            run = HoldTakenRun(*row.Taken);
        }
        const std::size_t logFrom = FHost.LogSize();
        ASSERT_EQ(Start(run ? run->First() : 0), TListenerOutcome::loRunning);
        ASSERT_GT(Port(), 0);
        if (run) {
            // The reservation only kept the port for the listener.
            EXPECT_EQ(Port(), run->Free.Port());
        } else {
            // Handed out by the system, not found by walking up from some port of ours.
            const auto [low, high] = SystemPortRange();
            EXPECT_TRUE(Port() >= low && Port() <= high) << Port() << " outside " << low << "-" << high;
        }
        ASSERT_GT(DiscoveryPort(), 0);
        EXPECT_NE(DiscoveryPort(), Port());
        const std::string inUse = std::to_string(Port());
        const std::string listening =
            !run || run->Taken.empty()
                ? "Server started automatically and is listening on port " + inUse + "."
                : "Port " + std::to_string(run->First()) + " was in use; automatically switched to " + inUse +
                      ".";
        EXPECT_EQ(
            FHost.LogSince(logFrom),
            (std::vector<std::string>{
                "UDP auto-discovery started on port " + std::to_string(DiscoveryPort()) + ".", listening}));

        // The port is the listener's: a phone is served there.
        const TTestDevice device = AddDevice(FStore, "scanner-0" + std::to_string(rowNumber), "Scanner");
        const auto [challenge, reply] =
            Exchange(device, [&](const std::string& c) { return SignedPing(device, "1", c); });
        EXPECT_EQ(reply, ExpectedOk(device, "1", challenge));
        TDiscoveryAnswer answer;
        const TPhoneOutcome found = DiscoverServer("127.0.0.1", DiscoveryPort(), ServerId(), 10000, answer);
        ASSERT_TRUE(found.Ok()) << found.Message;
        EXPECT_EQ(answer.Port, Port());
        FHost.OnMainThread([this] { Link().StopServer(); });
    }
}

// The discovery datagrams, answered only for this server's id, with the port in use (here not the
// first one asked for).
TEST_F(LinkOverSockets, PortChoiceAndDiscovery) {
    // The first two ports are held by other programs.
    const TTakenRun run = HoldTakenRun(2);
    ASSERT_EQ(Start(run.First()), TListenerOutcome::loRunning);
    ASSERT_EQ(Port(), run.Free.Port());
    const int discoveryPort = DiscoveryPort();
    ASSERT_GT(discoveryPort, 0);

    // Silent rows go first; the one answer must then be the one for the right request.
    const std::string id = ServerId();
    const std::vector<std::string> silent = {
        "QV3|DISCOVER|" + AsciiUpperCase(id),
        "QV3|DISCOVER|" + id + "|",
        "QV3|DISCOVER",
        "QV3|DISCOVER|" + id + "\n",
        "QV3|DISCOVER|" + id + "|" + std::string(513 - 14 - id.size(), 'x'),
    };
    ASSERT_EQ(Utf16Length(silent.back()), 513u);
    TFileDescriptor udp(::socket(AF_INET, SOCK_DGRAM, 0));
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(discoveryPort));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const auto send = [&](const std::string& datagram) {
        EXPECT_EQ(::sendto(udp.Get(), datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to),
                           sizeof to),
                  static_cast<ssize_t>(datagram.size()));
    };
    for (const std::string& datagram : silent) {
        send(datagram);
    }
    send(DiscoverRequest(id));
    timeval wait{10, 0};
    ::setsockopt(udp.Get(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    char buffer[2048];
    sockaddr_in from{};
    socklen_t fromLength = sizeof from;
    const ssize_t got =
        ::recvfrom(udp.Get(), buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
    ASSERT_GT(got, 0);
    EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(got)),
              "QV3|HERE|" + id + "|" + std::to_string(run.Free.Port()));
    EXPECT_EQ(ntohs(from.sin_port), discoveryPort);

    // The phone simulator finds the server the same way.
    TDiscoveryAnswer answer;
    const TPhoneOutcome found = DiscoverServer("127.0.0.1", discoveryPort, id, 10000, answer);
    ASSERT_TRUE(found.Ok()) << found.Message;
    EXPECT_EQ(answer.Port, run.Free.Port());
    EXPECT_EQ(answer.Address, "127.0.0.1");

    // Once stopping: no answer, whatever reaches the handler, and the responder is gone.
    FHost.OnMainThread([this] { Link().StopServer(); });
    EXPECT_FALSE(Link().DiscoveryUDPRead(DiscoverRequest(id), TDatagramSender{"127.0.0.1", 1}).has_value());
    EXPECT_EQ(DiscoverServer("127.0.0.1", discoveryPort, id, 300, answer).Code, pxNetwork);
}

TEST_F(LinkOverSockets, NoDiscoveryAnswerBeforeTheListenerRuns) {
    MakeLink();
    EXPECT_FALSE(
        Link().DiscoveryUDPRead(DiscoverRequest(ServerId()), TDatagramSender{"127.0.0.1", 1}).has_value());
}

// Another program holds the discovery port: one line says so, and pairing and scanning over TCP
// go on.
TEST_F(LinkOverSockets, DiscoveryOnATakenPort) {
    const THeldPort held = HoldPort(THold::hoDatagram, 0);
    ASSERT_TRUE(held.Held());
    ASSERT_EQ(Start(0, held.Port()), TListenerOutcome::loRunning);
    EXPECT_EQ(DiscoveryPort(), 0);
    EXPECT_EQ(FHost.Log(),
              (std::vector<std::string>{
                  "UDP auto-discovery failed to start: Address already in use",
                  "Server started automatically and is listening on port " + std::to_string(Port()) + ".",
              }));
    const TTestDevice device = AddDevice(FStore, "scanner-01", "Scanner");
    const auto [challenge, reply] =
        Exchange(device, [&](const std::string& c) { return SignedPing(device, "1", c); });
    EXPECT_EQ(reply, ExpectedOk(device, "1", challenge));
}

// Every port from the first one up is taken (here the first is the last there is; other tests may
// hold it at the same time, each the same way).
TEST_F(LinkOverSockets, NoPortLeft) {
    std::string error;
    const THeldPort held = HoldPort(THold::hoSharedListening, 65535, &error);
    ASSERT_TRUE(held.Held()) << error;
    EXPECT_EQ(Start(65535), TListenerOutcome::loNoPort);
    EXPECT_EQ(FHost.Log(), std::vector<std::string>{"No available port found: Address already in use"});
    EXPECT_FALSE(Link().IsListenerActive());
    EXPECT_EQ(Port(), 0);
    // Add Device needs a listener; without one there is no pairing code.
    EXPECT_EQ(FHost.OnMainThread([this] { return Link().OpenPairingWindow(); }), false);
    EXPECT_EQ(FHost.OnMainThread([this] { return Link().PairingPayloadText(); }), "");
}

TEST_F(LinkOverSockets, NoPortToTryAtAll) {
    EXPECT_EQ(Start(65536), TListenerOutcome::loNoPort);
    EXPECT_EQ(FHost.Log(), std::vector<std::string>{"No available port found."});
}

// The address the pairing code offers: looked up at start-up (not logged then), and again whenever
// the window is shown; a change is logged once the listener runs, a change of letter case is none.
TEST_F(LinkOverSockets, LocalAddressAndThePairingCode) {
    SetAddress("192.168.1.20");
    ASSERT_EQ(Start(), TListenerOutcome::loRunning);
    EXPECT_EQ(FHost.OnMainThread([this] { return Link().LocalAddress(); }), "192.168.1.20");
    const std::size_t logFrom = FHost.LogSize();
    struct TRow {
        const char* Address;
        const char* Error;
        bool Changed;
        std::vector<std::string> Log;
        const char* Then;
    };
    const TRow rows[] = {
        {"192.168.1.20", "", false, {}, "192.168.1.20"},
        {"10.0.0.7", "", true, {"Connection IP automatically updated to 10.0.0.7."}, "10.0.0.7"},
        {"fe80::1", "", true, {"Connection IP automatically updated to fe80::1."}, "fe80::1"},
        {"FE80::1", "", false, {}, "fe80::1"},
        {"",
         "no network",
         true,
         {"Failed to get the local IP: no network", "Connection IP automatically updated to 127.0.0.1."},
         "127.0.0.1"},
        {"", "no network", false, {"Failed to get the local IP: no network"}, "127.0.0.1"},
    };
    for (const TRow& row : rows) {
        SetAddress(row.Address, row.Error);
        const std::size_t from = FHost.LogSize();
        EXPECT_EQ(FHost.OnMainThread([this] { return Link().RefreshLocalAddress(); }), row.Changed)
            << row.Address;
        EXPECT_EQ(FHost.LogSince(from), row.Log) << row.Address;
        EXPECT_EQ(FHost.OnMainThread([this] { return Link().LocalAddress(); }), row.Then) << row.Address;
    }
    EXPECT_GT(FHost.LogSize(), logFrom);

    SetAddress("", "no network");
    {
        const auto [found, address, error] = FHost.OnMainThread([this] {
            std::string looked;
            std::string why;
            const bool ok = Link().GetLocalIPAddress(looked, why);
            return std::make_tuple(ok, looked, why);
        });
        EXPECT_FALSE(found);
        EXPECT_EQ(address, "");
        EXPECT_EQ(error, "no network");
    }

    // The pairing code carries the address and the port.
    SetAddress("10.0.0.7");
    const std::string text = FHost.OnMainThread([this] {
        Link().RefreshLocalAddress();
        EXPECT_EQ(Link().PairingPayloadText(), ""); // no window yet
        EXPECT_TRUE(Link().OpenPairingWindow());
        return Link().PairingPayloadText();
    });
    const TPairingSlotState window = Link().PairingSlot().State();
    EXPECT_EQ(text, "QV3PAIR|" + ServerId() + "|10.0.0.7|" + std::to_string(Port()) + "|" + window.PairingId +
                        "|" + window.PairingSecret.str() + "|" + std::to_string(window.UnixExpiresAt));
    FHost.OnMainThread([this] { Link().ClosePairingWindow(); });
    EXPECT_EQ(FHost.OnMainThread([this] { return Link().PairingPayloadText(); }), "");
}

} // namespace
} // namespace qv::testing
