// The bounds on connections served at once: a host (or many) that opens connections and keeps them
// open must not take the threads and descriptors that phones need. Small bounds here stand for the
// real ones; the flood comes from other loopback addresses than the well-behaved client's 127.0.0.1.
#include "NetTestSupport.h"
#include "uTcpLineServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <condition_variable>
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
        FFd = ::socket(AF_INET, SOCK_STREAM, 0);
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
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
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
    // Echo, and a line starting with "trust" makes the connection one that made a valid request.
    // Records why reads failed.
    void Serve(TLineConnection& connection) {
        TLineReadResult result = connection.ReadLine(60000);
        std::string error;
        if (result.Status == TLineReadStatus::lrLine) {
            if (result.Line.rfind("trust", 0) == 0)
                connection.MarkTrusted();
            connection.WriteLine("LINE:" + result.Line, error);
        } else if (result.Status == TLineReadStatus::lrFailed) {
            std::lock_guard<std::mutex> guard(FLock);
            FReadErrors.push_back(connection.PeerAddress() + ": " + result.Error);
        }
    }
    std::vector<std::string> ReadErrors() {
        std::lock_guard<std::mutex> guard(FLock);
        return FReadErrors;
    }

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

    TTcpLineServer FServer{[this](TLineConnection& connection) { Serve(connection); }};
    std::mutex FLock;
    std::vector<TConnectionRefusal> FReports;
    std::vector<std::string> FReadErrors;
};

struct FloodCase {
    const char* name;
    TConnectionLimits limits;
    bool spread;  // each flood connection from an address of its own, else all from 127.0.0.2
    bool trusted; // each flood connection makes a valid request as soon as it is connected
    int flood;
    int served;                  // flood connections the server keeps serving
    int evicted;                 // flood connections closed to make room: the oldest ones
    const char* reason;          // of the refusals: the newest connections beyond the bounds
    bool phoneServedDuringFlood; // the well-behaved client on 127.0.0.1
    friend void PrintTo(const FloodCase& c, std::ostream* os) { *os << c.name; }
};

class ConnectionFlood : public ConnectionLimitsTest, public ::testing::WithParamInterface<FloodCase> {};

// The flood is held open while a phone asks; every flood connection is then either served as
// before the bound existed (its line answered), closed at once without a reply, or closed later
// to make room for a newer one.
TEST_P(ConnectionFlood, ServesWithinTheBoundsAndClosesTheRest) {
    const FloodCase& c = GetParam();
    if (!CanBindSource(c.spread ? "127.1.0.1" : "127.0.0.2"))
        GTEST_SKIP() << "no loopback address besides 127.0.0.1 on this system";
    Start(c.limits);
    const int refused = c.flood - c.served - c.evicted;
    auto servedToTheEnd = [&](int i) { return c.evicted > 0 ? i >= c.evicted : i < c.served; };
    std::vector<TSourceClient> flood;
    for (int i = 0; i < c.flood; ++i) {
        std::string source = c.spread ? "127.1.0." + std::to_string(i + 1) : "127.0.0.2";
        flood.emplace_back(source.c_str(), FServer.Port());
        ASSERT_TRUE(flood.back().Connected()) << i;
        if (c.trusted) {
            EXPECT_EQ(flood.back().Ask("trust " + std::to_string(i)),
                      servedToTheEnd(i) ? "LINE:trust " + std::to_string(i) : "<end>");
        }
    }
    ASSERT_TRUE(AllDecided(static_cast<std::size_t>(c.flood)));
    EXPECT_EQ(FServer.AcceptedConnections(), static_cast<std::uint64_t>(c.served + c.evicted));
    EXPECT_EQ(FServer.RefusedConnections(), static_cast<std::uint64_t>(refused));
    EXPECT_EQ(FServer.EvictedConnections(), static_cast<std::uint64_t>(c.evicted));
    EXPECT_TRUE(WaitFor([&] { return FServer.ActiveConnections() == static_cast<std::size_t>(c.served); }));

    for (int i = 0; i < c.flood; ++i) {
        const std::string line = "flood " + std::to_string(i);
        EXPECT_EQ(flood[i].Ask(line), servedToTheEnd(i) ? "LINE:" + line : "<end>") << i;
    }
    std::vector<std::string> evictedErrors;
    for (int i = 0; i < c.evicted; ++i)
        evictedErrors.push_back("127.1.0." + std::to_string(i + 1) + ": " + kClosedToMakeRoom);
    std::vector<std::string> errors = ReadErrors(); // in the order their threads got to them
    std::sort(errors.begin(), errors.end());
    std::sort(evictedErrors.begin(), evictedErrors.end());
    // Each connection closed to make room says so to its handler, also one closed before its
    // thread first read from it.
    EXPECT_EQ(errors, evictedErrors);

    {
        TSourceClient phone("127.0.0.1", FServer.Port());
        EXPECT_EQ(phone.Ask("QV3|HELLO|during"),
                  c.phoneServedDuringFlood ? "LINE:QV3|HELLO|during" : "<end>");
    }

    std::vector<TConnectionRefusal> reports = Reports();
    if (refused == 0) {
        EXPECT_TRUE(reports.empty());
    } else {
        ASSERT_EQ(reports.size(), 1u) << "one report per interval, however many were refused";
        EXPECT_EQ(reports[0].Reason, c.reason);
        EXPECT_EQ(reports[0].RefusedSinceLastReport, 1u);
        if (!c.spread) {
            EXPECT_EQ(reports[0].PeerAddress, "127.0.0.2");
        }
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
        FloodCase{
            "OneHostIsHeldToItsShare", {16, 4}, false, false, 12, 4, 0, kTooManyConnectionsFromPeer, true},
        // Nobody made a valid request: the newest are served, the oldest make room (the phone's
        // connection too), nobody is refused.
        FloodCase{"ManyHostsMakeRoomOldestFirst", {6, 4}, true, false, 10, 6, 4, "", true},
        // Everybody made a valid request: nobody is closed for room, so the bound refuses the
        // newest, the phone among them.
        FloodCase{
            "ManyTrustedHostsFillTheWholeBound", {6, 4}, true, true, 10, 6, 0, kTooManyConnections, false},
        FloodCase{"OneHostBelowTheTotalOfManyHosts",
                  {8, 3},
                  false,
                  false,
                  5,
                  3,
                  0,
                  kTooManyConnectionsFromPeer,
                  true}),
    [](const auto& test) { return test.param.name; });

// Room is made by the oldest connection never marked trusted, whatever its age among the marked
// ones; marked connections are never closed for room, and with every served connection marked the
// bound refuses.
TEST_F(ConnectionLimitsTest, TheOldestUntrustedMakesRoomAndTrustedOnesStay) {
    if (!CanBindSource("127.1.0.1"))
        GTEST_SKIP() << "no loopback address besides 127.0.0.1 on this system";
    Start({4, 4});
    std::vector<TSourceClient> clients;
    auto connect = [&](int number) {
        clients.emplace_back(("127.1.0." + std::to_string(number + 1)).c_str(), FServer.Port());
        return AllDecided(clients.size());
    };
    auto trust = [&](int number) {
        const std::string line = "trust " + std::to_string(number);
        return clients[static_cast<std::size_t>(number)].Ask(line) == "LINE:" + line;
    };
    auto alive = [&](int number) {
        const std::string line = "alive " + std::to_string(number);
        return clients[static_cast<std::size_t>(number)].Ask(line) == "LINE:" + line;
    };
    // 0 trusted, 1 silent, 2 trusted, 3 silent: the bound is full.
    for (int number = 0; number < 4; ++number) {
        ASSERT_TRUE(connect(number));
        if (number % 2 == 0) {
            ASSERT_TRUE(trust(number));
        }
    }
    ASSERT_TRUE(connect(4)); // closes 1
    ASSERT_TRUE(connect(5)); // closes 3
    ASSERT_TRUE(connect(6)); // closes 4, the oldest not trusted now
    EXPECT_EQ(FServer.EvictedConnections(), 3u);
    EXPECT_EQ(FServer.RefusedConnections(), 0u);
    for (int number : {1, 3, 4})
        EXPECT_EQ(clients[static_cast<std::size_t>(number)].Ask("closed?"), "<end>") << number;
    for (int number : {0, 2})
        EXPECT_TRUE(alive(number)) << number;
    ASSERT_TRUE(trust(5));
    ASSERT_TRUE(trust(6));

    // Every served connection is trusted now.
    ASSERT_TRUE(connect(7));
    EXPECT_EQ(clients[7].Ask("refused?"), "<end>");
    EXPECT_EQ(FServer.RefusedConnections(), 1u);
    EXPECT_EQ(FServer.EvictedConnections(), 3u);
    for (int number : {0, 2, 5, 6})
        EXPECT_TRUE(alive(number)) << number;
    const std::vector<TConnectionRefusal> reports = Reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].Reason, kTooManyConnections);
    EXPECT_EQ(reports[0].PeerAddress, "127.1.0.8");
}

// A connection closed for room holds its thread and descriptor until its handler has returned.
// While MaxEvicting of them have not, no further room is made: a handler that is held up cannot
// make the server hold more than the bound plus that many.
TEST(ConnectionLimitsEvicting, NoRoomIsMadeWhileTooManyClosedConnectionsLinger) {
    if (!CanBindSource("127.1.0.1"))
        GTEST_SKIP() << "no loopback address besides 127.0.0.1 on this system";
    std::mutex lock;
    std::condition_variable released;
    bool release = false;
    TTcpLineServer server([&](TLineConnection& connection) {
        TLineReadResult result = connection.ReadLine(60000);
        if (result.Status == TLineReadStatus::lrFailed && result.Error == kClosedToMakeRoom) {
            std::unique_lock<std::mutex> guard(lock);
            released.wait_for(guard, kDeadline, [&] { return release; });
        }
    });
    server.SetConnectionLimits({2, 2, 1});
    std::string error;
    TBindFailure failure = TBindFailure::bfOther;
    ASSERT_TRUE(server.Activate(0, error, failure)) << error;
    std::vector<TSourceClient> clients;
    auto connect = [&](int number) {
        clients.emplace_back(("127.1.0." + std::to_string(number + 1)).c_str(), server.Port());
        return WaitFor(
            [&] { return server.AcceptedConnections() + server.RefusedConnections() == clients.size(); });
    };
    ASSERT_TRUE(connect(0));
    ASSERT_TRUE(connect(1));
    ASSERT_TRUE(connect(2)); // closes 0, whose handler is held up
    EXPECT_EQ(server.EvictedConnections(), 1u);
    ASSERT_TRUE(connect(3)); // refused: 0 is still ending
    EXPECT_EQ(server.RefusedConnections(), 1u);
    EXPECT_EQ(server.ActiveConnections(), 3u);
    EXPECT_EQ(clients[3].Ask("refused?"), "<end>");

    {
        std::lock_guard<std::mutex> guard(lock);
        release = true;
    }
    released.notify_all();
    ASSERT_TRUE(WaitFor([&] { return server.ActiveConnections() == 2; }));
    ASSERT_TRUE(connect(4)); // closes 1
    EXPECT_EQ(server.EvictedConnections(), 2u);
    EXPECT_EQ(server.RefusedConnections(), 1u);
    EXPECT_EQ(clients[1].Ask("closed?"), "<end>");
    server.Deactivate();
}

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
