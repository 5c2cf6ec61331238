// The bounds on connections served at once: a host (or many) that opens connections and keeps them
// open must not take the threads and descriptors that phones need. Small bounds here stand for the
// real ones; the flood comes from other loopback addresses than the well-behaved client's 127.0.0.1.
#include "NetTestSupport.h"
#include "uTcpLineServer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace qv {
namespace {

using namespace std::chrono_literals;
using test::kDeadline;
using test::WaitFor;

// A client socket bound to a chosen loopback source address, connected to 127.0.0.1.
class TSourceClient {
public:
    TSourceClient(const char* source, std::uint16_t port) {
        FFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in from{};
        from.sin_family = AF_INET;
        ::inet_pton(AF_INET, source, &from.sin_addr);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (FFd < 0 || ::bind(FFd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
            ::connect(FFd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0)
            Close();
    }
    TSourceClient(TSourceClient&& other) noexcept : FFd(other.FFd) { other.FFd = -1; }
    TSourceClient(const TSourceClient&) = delete;
    TSourceClient& operator=(const TSourceClient&) = delete;
    TSourceClient& operator=(TSourceClient&&) = delete;
    ~TSourceClient() { Close(); }

    bool Connected() const { return FFd >= 0; }
    void Close() {
        if (FFd >= 0)
            ::close(FFd);
        FFd = -1;
    }

    // Sends a line and returns the reply line (without CR LF); "<end>" when the server closed the
    // connection first, "<none>" when nothing came before the deadline.
    std::string Ask(const std::string& line) {
        std::string sent = line + "\n";
        if (FFd < 0)
            return "<no socket>";
        ::send(FFd, sent.data(), sent.size(), MSG_NOSIGNAL);
        std::string received;
        const auto end = std::chrono::steady_clock::now() + kDeadline;
        for (int reads = 0; reads < 1000 && received.find("\r\n") == std::string::npos; ++reads) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            pollfd wait{FFd, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&wait, 1, static_cast<int>(left.count())) != 1)
                return "<none>";
            char buffer[256];
            ssize_t got = ::recv(FFd, buffer, sizeof buffer, 0);
            if (got <= 0)
                return "<end>";
            received.append(buffer, static_cast<std::size_t>(got));
        }
        return received.substr(0, received.find("\r\n"));
    }

private:
    int FFd = -1;
};

// Linux routes all of 127.0.0.0/8 to the loopback interface; other systems (macOS) only have
// 127.0.0.1 unless more aliases are configured.
bool CanBindSource(const char* source) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    ::inet_pton(AF_INET, source, &from.sin_addr);
    const bool ok = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) == 0;
    if (fd >= 0)
        ::close(fd);
    return ok;
}

void Echo(TLineConnection& connection) {
    TLineReadResult result = connection.ReadLine(60000);
    std::string error;
    if (result.Status == TLineReadStatus::lrLine)
        connection.WriteLine("LINE:" + result.Line, error);
    else if (result.Status == TLineReadStatus::lrTimeout)
        connection.WriteLine("TIMEOUT", error);
}

class ConnectionLimitsTest : public ::testing::Test {
protected:
    void Start(TConnectionLimits limits) {
        FServer.SetConnectionLimits(limits);
        FServer.SetRefusalHandler([this](const TConnectionRefusal& refusal) {
            std::lock_guard<std::mutex> guard(FLock);
            FReports.push_back(refusal);
        });
        std::string error;
        TBindFailure failure = TBindFailure::bfOther;
        ASSERT_TRUE(FServer.Activate(0, error, failure)) << error;
    }
    void TearDown() override { FServer.Deactivate(); }
    std::vector<TConnectionRefusal> Reports() {
        std::lock_guard<std::mutex> guard(FLock);
        return FReports;
    }
    // Waits until the server has either served or refused every connection made so far.
    bool AllDecided(std::size_t made) {
        return WaitFor([&] { return FServer.AcceptedConnections() + FServer.RefusedConnections() == made; });
    }

    TTcpLineServer FServer{Echo};
    std::mutex FLock;
    std::vector<TConnectionRefusal> FReports;
};

struct FloodCase {
    const char* name;
    TConnectionLimits limits;
    bool spread; // each flood connection from an address of its own, else all from 127.0.0.2
    int flood;
    int served;                  // flood connections the server keeps serving
    const char* reason;          // of the refusals
    bool phoneServedDuringFlood; // the well-behaved client on 127.0.0.1
};

class ConnectionFlood : public ConnectionLimitsTest, public ::testing::WithParamInterface<FloodCase> {};

// The flood is held open while a phone asks; every flood connection is then either served as
// before the bound existed (its line answered) or closed at once without a reply.
TEST_P(ConnectionFlood, ServesWithinTheBoundsAndClosesTheRest) {
    const FloodCase& c = GetParam();
    if (!CanBindSource(c.spread ? "127.1.0.1" : "127.0.0.2"))
        GTEST_SKIP() << "no loopback address besides 127.0.0.1 on this system";
    Start(c.limits);
    std::vector<TSourceClient> flood;
    for (int i = 0; i < c.flood; ++i) {
        std::string source = c.spread ? "127.1.0." + std::to_string(i + 1) : "127.0.0.2";
        flood.emplace_back(source.c_str(), FServer.Port());
        ASSERT_TRUE(flood.back().Connected()) << i;
    }
    ASSERT_TRUE(AllDecided(static_cast<std::size_t>(c.flood)));
    EXPECT_EQ(FServer.AcceptedConnections(), static_cast<std::uint64_t>(c.served));
    EXPECT_EQ(FServer.RefusedConnections(), static_cast<std::uint64_t>(c.flood - c.served));
    EXPECT_EQ(FServer.ActiveConnections(), static_cast<std::size_t>(c.served));

    int answered = 0, ended = 0;
    for (int i = 0; i < c.flood; ++i) {
        std::string reply = flood[i].Ask("flood " + std::to_string(i));
        if (reply == "LINE:flood " + std::to_string(i))
            ++answered;
        else if (reply == "<end>")
            ++ended;
        else
            ADD_FAILURE() << "flood connection " << i << " got " << reply;
    }
    EXPECT_EQ(answered, c.served);
    EXPECT_EQ(ended, c.flood - c.served);

    {
        TSourceClient phone("127.0.0.1", FServer.Port());
        EXPECT_EQ(phone.Ask("QV3|HELLO|during"),
                  c.phoneServedDuringFlood ? "LINE:QV3|HELLO|during" : "<end>");
    }

    std::vector<TConnectionRefusal> reports = Reports();
    ASSERT_EQ(reports.size(), 1u) << "one report per interval, however many were refused";
    EXPECT_EQ(reports[0].Reason, c.reason);
    EXPECT_EQ(reports[0].RefusedSinceLastReport, 1u);
    if (!c.spread) {
        EXPECT_EQ(reports[0].PeerAddress, "127.0.0.2");
    }

    // Once the flood is gone its places are free again, for the flooding host too.
    flood.clear();
    ASSERT_TRUE(WaitFor([&] { return FServer.ActiveConnections() == 0; }));
    TSourceClient phone("127.0.0.1", FServer.Port());
    EXPECT_EQ(phone.Ask("QV3|HELLO|after"), "LINE:QV3|HELLO|after");
    TSourceClient again(c.spread ? "127.1.0.1" : "127.0.0.2", FServer.Port());
    EXPECT_EQ(again.Ask("back"), "LINE:back");
}

INSTANTIATE_TEST_SUITE_P(
    Table, ConnectionFlood,
    ::testing::Values(
        FloodCase{"OneHostIsHeldToItsShare", {16, 4}, false, 12, 4, kTooManyConnectionsFromPeer, true},
        FloodCase{"ManyHostsFillTheWholeBound", {6, 4}, true, 10, 6, kTooManyConnections, false},
        FloodCase{"OneHostBelowTheTotalOfManyHosts", {8, 3}, false, 5, 3, kTooManyConnectionsFromPeer, true}),
    [](const auto& test) { return test.param.name; });

// Without a flood nothing changes: many connections of one host within its share are all served.
TEST_F(ConnectionLimitsTest, ConnectionsWithinTheBoundsAreAllServedAndNothingIsReported) {
    Start({});
    EXPECT_EQ(FServer.ConnectionLimits().MaxPerPeer, kMaxConnectionsPerPeer);
    std::vector<TSourceClient> clients;
    for (int i = 0; i < 40; ++i)
        clients.emplace_back("127.0.0.1", FServer.Port());
    for (int i = 0; i < 40; ++i)
        EXPECT_EQ(clients[i].Ask(std::to_string(i)), "LINE:" + std::to_string(i));
    EXPECT_EQ(FServer.RefusedConnections(), 0u);
    EXPECT_TRUE(Reports().empty());
}

// The descriptor limit of the process: raised as far as allowed, never lowered, and what cannot
// be had lowers the bound instead, so the server never runs into "too many open files".
TEST(ConnectionLimitsDescriptors, RaisedWithinTheHardLimitAndBoundFollowsIt) {
    int status = test::RunInChild([] {
        rlimit low{256, 1024};
        if (::setrlimit(RLIMIT_NOFILE, &low) != 0)
            return 10;
        if (RaiseOpenFileLimit(100) != 256)
            return 11; // never lowered
        if (RaiseOpenFileLimit(600) != 600)
            return 12;
        if (RaiseOpenFileLimit(100000) != 1024)
            return 13; // the hard limit is the end
        rlimit now{};
        ::getrlimit(RLIMIT_NOFILE, &now);
        if (now.rlim_cur != 1024 || now.rlim_max != 1024)
            return 14;

        TTcpLineServer server(Echo);
        std::string error;
        TBindFailure failure = TBindFailure::bfOther;
        if (!server.Activate(0, error, failure))
            return 15;
        TConnectionLimits limits = server.ConnectionLimits();
        server.Deactivate();
        if (limits.MaxConnections != 1024 - kReservedDescriptors)
            return 16;
        return limits.MaxPerPeer == kMaxConnectionsPerPeer ? 0 : 17;
    });
    EXPECT_EQ(status, 0);
}

} // namespace
} // namespace qv
