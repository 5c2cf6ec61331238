#include "NetTestSupport.h"
#include "uSocketSupport.h"
#include "uSystemError.h"
#include "uTcpLineServer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace qv {
namespace {

using namespace std::chrono_literals;
using test::kDeadline;
using test::TTestClient;
using test::WaitFor;

// What the connection threads saw, for the test thread to check.
class TJournal {
public:
    void Add(std::string entry) {
        std::lock_guard<std::mutex> guard(FLock);
        FEntries.push_back(std::move(entry));
    }
    std::vector<std::string> Entries() const {
        std::lock_guard<std::mutex> guard(FLock);
        return FEntries;
    }
    std::size_t Count(const std::string& entry) const {
        std::lock_guard<std::mutex> guard(FLock);
        return static_cast<std::size_t>(std::count(FEntries.begin(), FEntries.end(), entry));
    }

private:
    mutable std::mutex FLock;
    std::vector<std::string> FEntries;
};

// A handler that answers every read with what it saw, so the client can tell lines, time-outs
// and refusals apart; closes and failures are journalled since nobody could be told.
void EchoOnce(TLineConnection& connection, int readTimeoutMs, TJournal& journal) {
    TLineReadResult result = connection.ReadLine(readTimeoutMs);
    std::string error;
    switch (result.Status) {
    case TLineReadStatus::lrLine:
        if (result.Line == "BYE") {
            journal.Add("bye");
            connection.Disconnect();
        } else if (result.Line == "THROW") {
            throw std::runtime_error("handler fault");
        } else if (result.Line == "PEER") {
            connection.WriteLine(connection.PeerAddress(), error);
        } else {
            connection.WriteLine("LINE:" + result.Line, error);
        }
        break;
    case TLineReadStatus::lrTimeout:
        connection.WriteLine(result.Line.empty() ? "TIMEOUT" : "TIMEOUT WITH TEXT", error);
        break;
    case TLineReadStatus::lrTooLong:
        connection.WriteLine("TOOLONG:" + result.Error, error);
        break;
    case TLineReadStatus::lrClosed:
        journal.Add("closed");
        break;
    case TLineReadStatus::lrFailed:
        journal.Add("failed:" + result.Error);
        break;
    }
}

class TcpLineServerTest : public ::testing::Test {
protected:
    // readTimeoutMs: the handler's read time-out; long unless a test wants time-outs to happen.
    void Start(int readTimeoutMs = 60000) {
        FReadTimeoutMs = readTimeoutMs;
        std::string error;
        TBindFailure failure = TBindFailure::bfOther;
        ASSERT_TRUE(FServer.Activate(0, error, failure)) << error;
        EXPECT_EQ(failure, TBindFailure::bfNone);
        ASSERT_NE(FServer.Port(), 0);
        EXPECT_TRUE(FServer.Active());
    }
    void TearDown() override { FServer.Deactivate(); }

    int FReadTimeoutMs = 60000;
    TJournal FJournal;
    TTcpLineServer FServer{[this](TLineConnection& c) { EchoOnce(c, FReadTimeoutMs, FJournal); }};
};

struct LineCase {
    const char* name;
    std::vector<std::string> sends; // sent one after the other, with a reply awaited in between
    std::vector<std::string> replies;
    friend void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }
};

class TcpLines : public TcpLineServerTest, public ::testing::WithParamInterface<LineCase> {};

TEST_P(TcpLines, RepliesOverOneConnection) {
    Start();
    TTestClient client(FServer.Port());
    for (const std::string& piece : GetParam().sends)
        ASSERT_TRUE(client.Send(piece));
    for (const std::string& expected : GetParam().replies)
        EXPECT_EQ(client.ReadLine(), expected);
}

const std::string kFits(kMaxLineLength, 'a');
const std::string kOver(kMaxLineLength + 1, 'b');

INSTANTIATE_TEST_SUITE_P(
    Table, TcpLines,
    ::testing::Values(
        LineCase{"Lf", {"QV3|PING\n"}, {"LINE:QV3|PING"}},
        LineCase{"CrLfLikeLf", {"QV3|PING\r\n"}, {"LINE:QV3|PING"}},
        LineCase{"LoneCrKept", {"a\rb\r\n"}, {"LINE:a\rb"}},
        LineCase{"LineInPieces", {"QV", "3|HE", "LLO\r", "\n"}, {"LINE:QV3|HELLO"}},
        LineCase{"TwoLinesInOneSend", {"one\ntwo\r\n"}, {"LINE:one", "LINE:two"}},
        LineCase{"Utf8PassesThrough", {"\xE4\xB8\xAD\xE6\x96\x87\n"}, {"LINE:\xE4\xB8\xAD\xE6\x96\x87"}},
        LineCase{"LongestLineAccepted", {kFits + "\n"}, {"LINE:" + kFits}},
        LineCase{"OneByteMoreRefusedThenNextLineServed",
                 {kOver + "\nnext\n"},
                 {std::string("TOOLONG:") + kMaxLineLengthExceeded, "LINE:next"}},
        LineCase{"PeerAddress", {"PEER\n"}, {"127.0.0.1"}}),
    [](const auto& test) { return test.param.name; });

// A silent peer gets the empty line once the time-out passed; what it had sent of a line stays
// buffered and is completed by what it sends later.
TEST_F(TcpLineServerTest, SilentPeerTimesOutAndPartialLineStaysBuffered) {
    Start(150);
    TTestClient client(FServer.Port());
    ASSERT_TRUE(client.Send("QV3|PI"));
    EXPECT_EQ(client.ReadLine(), "TIMEOUT");
    EXPECT_EQ(client.ReadLine(), "TIMEOUT") << "the handler is called again while the peer stays";
    ASSERT_TRUE(client.Send("NG\r\n"));
    // Time-outs may come before the rest arrives; the line itself must come whole.
    std::optional<std::string> reply;
    while ((reply = client.ReadLine()) == "TIMEOUT") {
    }
    EXPECT_EQ(reply, "LINE:QV3|PING");
}

// A peer that closes is reported as closed once, its thread ends and nothing else is called.
// Lines it sent before closing are served first; an unfinished line is dropped.
TEST_F(TcpLineServerTest, ClosedPeerEndsItsConnectionAfterItsLines) {
    Start();
    {
        TTestClient client(FServer.Port());
        ASSERT_TRUE(client.Send("first\nsecond\nunfinished"));
        client.ShutdownWrite();
        EXPECT_EQ(client.ReadLine(), "LINE:first");
        EXPECT_EQ(client.ReadLine(), "LINE:second");
        EXPECT_TRUE(client.WaitForEnd()) << "the server closes once its handler saw the close";
    }
    ASSERT_TRUE(WaitFor([&] { return FServer.ActiveConnections() == 0; }));
    EXPECT_EQ(FJournal.Entries(), std::vector<std::string>{"closed"});
    EXPECT_EQ(FServer.AcceptedConnections(), 1u);
}

TEST_F(TcpLineServerTest, HandlerDisconnectEndsConnection) {
    Start();
    TTestClient client(FServer.Port());
    ASSERT_TRUE(client.Send("BYE\nnot served\n"));
    EXPECT_TRUE(client.WaitForEnd());
    ASSERT_TRUE(WaitFor([&] { return FServer.ActiveConnections() == 0; }));
    EXPECT_EQ(FJournal.Entries(), std::vector<std::string>{"bye"}) << "no call after Disconnect";
}

// An exception out of the handler ends its own connection, not the process or the others.
TEST_F(TcpLineServerTest, EscapingExceptionEndsOnlyThatConnection) {
    Start();
    TTestClient other(FServer.Port());
    ASSERT_TRUE(other.Send("before\n"));
    EXPECT_EQ(other.ReadLine(), "LINE:before");
    TTestClient faulty(FServer.Port());
    ASSERT_TRUE(faulty.Send("THROW\n"));
    EXPECT_TRUE(faulty.WaitForEnd());
    ASSERT_TRUE(other.Send("after\n"));
    EXPECT_EQ(other.ReadLine(), "LINE:after");
}

// Each connection has its own thread: all of them are served at once, each gets its own replies.
TEST_F(TcpLineServerTest, ManyConcurrentConnections) {
    Start();
    constexpr int kClients = 40;
    std::vector<TTestClient> clients;
    for (int i = 0; i < kClients; ++i) {
        clients.emplace_back(FServer.Port());
        ASSERT_TRUE(clients.back().Send("hello " + std::to_string(i) + "\n"));
    }
    // Every connection now waits in a read at the same time.
    for (int i = 0; i < kClients; ++i)
        EXPECT_EQ(clients[i].ReadLine(), "LINE:hello " + std::to_string(i));
    EXPECT_EQ(FServer.ActiveConnections(), static_cast<std::size_t>(kClients));

    std::vector<std::thread> talkers;
    std::vector<int> good(kClients, 0);
    for (int i = 0; i < kClients; ++i) {
        talkers.emplace_back([&, i] {
            for (int round = 0; round < 20; ++round) {
                std::string text = std::to_string(i) + "." + std::to_string(round);
                if (clients[i].Send(text + "\r\n") && clients[i].ReadLine() == "LINE:" + text)
                    ++good[i];
            }
            clients[i].Close();
        });
    }
    for (auto& talker : talkers)
        talker.join();
    for (int i = 0; i < kClients; ++i)
        EXPECT_EQ(good[i], 20) << "client " << i;
    ASSERT_TRUE(WaitFor([&] { return FServer.ActiveConnections() == 0; }));
    EXPECT_EQ(FServer.AcceptedConnections(), static_cast<std::uint64_t>(kClients));
    EXPECT_EQ(FJournal.Count("closed"), static_cast<std::size_t>(kClients));
}

// The owner's event queue, as a program's main thread has one: a connection thread that needs the
// owner posts a task and waits until the owner has run it.
class TOwnerQueue {
public:
    void RunOnOwner(const std::function<void()>& task) {
        std::unique_lock<std::mutex> lock(FLock);
        bool done = false;
        FTasks.push_back([&] {
            task();
            std::lock_guard<std::mutex> guard(FLock);
            done = true;
            FDone.notify_all();
        });
        FDone.wait(lock, [&] { return done; });
    }
    // Runs what is queued; called on the owner's thread.
    void Pump() {
        std::deque<std::function<void()>> tasks;
        {
            std::lock_guard<std::mutex> guard(FLock);
            tasks.swap(FTasks);
        }
        for (auto& task : tasks)
            task();
    }
    std::size_t Waiting() const {
        std::lock_guard<std::mutex> guard(FLock);
        return FTasks.size();
    }

private:
    mutable std::mutex FLock;
    std::condition_variable FDone;
    std::deque<std::function<void()>> FTasks;
};

// Stopping while some connections wait in reads and others are in a handler that waits on the
// owner: BeginStop wakes the readers, Join keeps serving the owner's queue until every thread has
// ended, and no handler starts after the stop.
TEST(TcpLineServerStop, JoinsThreadsBlockedInReadsAndInCallsOntoOwner) {
    TOwnerQueue owner;
    TJournal journal;
    std::atomic<bool> stopped{false};
    const std::thread::id ownerThread = std::this_thread::get_id();
    TTcpLineServer server([&](TLineConnection& connection) {
        if (stopped.load())
            journal.Add("handler called after the stop");
        journal.Add("reading");
        TLineReadResult result = connection.ReadLine(60000);
        if (result.Status == TLineReadStatus::lrFailed) {
            journal.Add("read ended: " + result.Error);
            return;
        }
        if (result.Status != TLineReadStatus::lrLine)
            return;
        if (result.Line == "WAIT") {
            owner.RunOnOwner([&] {
                journal.Add(std::this_thread::get_id() == ownerThread ? "ran on owner" : "ran elsewhere");
            });
            std::string error;
            if (!connection.WriteLine("DONE", error))
                journal.Add("write after stop: " + error);
        }
    });
    // Should an assertion end the test early, the server must still be stopped with the pump:
    // its destructor alone would wait for handlers that wait for this thread.
    struct TStopWithPump {
        TTcpLineServer& Server;
        TOwnerQueue& Owner;
        ~TStopWithPump() {
            Server.Join([this] { Owner.Pump(); });
        }
    } stopGuard{server, owner};
    std::string error;
    TBindFailure failure;
    ASSERT_TRUE(server.Activate(0, error, failure)) << error;

    constexpr int kReaders = 6;
    constexpr int kWaiters = 3;
    std::vector<TTestClient> clients;
    for (int i = 0; i < kReaders + kWaiters; ++i)
        clients.emplace_back(server.Port());
    for (int i = kReaders; i < kReaders + kWaiters; ++i)
        ASSERT_TRUE(clients[i].Send("WAIT\n"));
    ASSERT_TRUE(WaitFor([&] { return owner.Waiting() == kWaiters; }));
    // Connected clients are not all accepted yet: wait until every connection is in its handler.
    // A reader that has not quite reached its poll() yet still finds the abort when it does.
    ASSERT_TRUE(WaitFor([&] { return journal.Count("reading") == kReaders + kWaiters; }));
    EXPECT_EQ(server.ActiveConnections(), static_cast<std::size_t>(kReaders + kWaiters));

    // A watchdog turns a deadlock into a failure instead of a hung test run.
    std::mutex watchLock;
    std::condition_variable watchCv;
    bool joined = false;
    std::thread watchdog([&] {
        std::unique_lock<std::mutex> lock(watchLock);
        if (!watchCv.wait_for(lock, kDeadline, [&] { return joined; })) {
            std::fprintf(stderr, "Join did not return: deadlock\n");
            std::abort();
        }
    });

    server.BeginStop();
    stopped = true;
    EXPECT_FALSE(server.Active());
    EXPECT_EQ(server.Port(), 0);
    int pumps = 0;
    server.Join([&] {
        ++pumps;
        owner.Pump();
    });
    {
        std::lock_guard<std::mutex> guard(watchLock);
        joined = true;
    }
    watchCv.notify_all();
    watchdog.join();

    EXPECT_GT(pumps, 0);
    EXPECT_EQ(server.ActiveConnections(), 0u);
    EXPECT_TRUE(server.TryJoin());
    EXPECT_EQ(journal.Count("ran on owner"), static_cast<std::size_t>(kWaiters));
    EXPECT_EQ(journal.Count(std::string("read ended: ") + kNotConnected), static_cast<std::size_t>(kReaders));
    EXPECT_EQ(journal.Count(std::string("write after stop: ") + kNotConnected),
              static_cast<std::size_t>(kWaiters));
    EXPECT_EQ(journal.Count("handler called after the stop"), 0u);
    for (auto& client : clients)
        EXPECT_TRUE(client.WaitForEnd());
}

// After a stop the listener is closed: nobody can connect, and the same port can be listened on
// again at once, although the connections just closed by this side linger in TIME_WAIT.
TEST(TcpLineServerStop, PortIsFreedAndCanBeReboundAtOnce) {
    TJournal journal;
    TTcpLineServer server([&](TLineConnection& c) { EchoOnce(c, 60000, journal); });
    std::string error;
    TBindFailure failure;
    ASSERT_TRUE(server.Activate(0, error, failure)) << error;
    const std::uint16_t port = server.Port();
    {
        TTestClient client(port);
        ASSERT_TRUE(client.Send("x\n"));
        ASSERT_EQ(client.ReadLine(), "LINE:x");
        server.Deactivate();
        EXPECT_TRUE(client.WaitForEnd());
    }
    EXPECT_FALSE(server.Active());
    TTestClient refused;
    EXPECT_FALSE(refused.Connect(port));

    ASSERT_TRUE(server.Activate(port, error, failure)) << error;
    EXPECT_EQ(server.Port(), port);
    TTestClient again(port);
    ASSERT_TRUE(again.Send("y\n"));
    EXPECT_EQ(again.ReadLine(), "LINE:y");
    server.Deactivate();
}

TEST(TcpLineServerStop, StopWithoutConnectionsAndTwice) {
    TTcpLineServer server([](TLineConnection&) {});
    server.Deactivate(); // never activated
    std::string error;
    TBindFailure failure;
    ASSERT_TRUE(server.Activate(0, error, failure)) << error;
    server.BeginStop();
    server.BeginStop();
    server.Join();
    server.Deactivate();
    EXPECT_FALSE(server.Active());
}

struct BindErrorCase {
    const char* name;
    int code;
    TBindFailure expected;
    friend void PrintTo(const BindErrorCase& c, std::ostream* os) { *os << c.name; }
};

class BindErrorKinds : public ::testing::TestWithParam<BindErrorCase> {};

TEST_P(BindErrorKinds, Classified) {
    EXPECT_EQ(ClassifyBindError(GetParam().code), GetParam().expected);
    EXPECT_EQ(IsPortUnavailable(GetParam().expected),
              GetParam().expected == TBindFailure::bfAddressInUse ||
                  GetParam().expected == TBindFailure::bfAccessDenied);
}

INSTANTIATE_TEST_SUITE_P(Table, BindErrorKinds,
                         ::testing::Values(BindErrorCase{"InUse", EADDRINUSE, TBindFailure::bfAddressInUse},
                                           BindErrorCase{"Access", EACCES, TBindFailure::bfAccessDenied},
                                           BindErrorCase{"NotPermitted", EPERM, TBindFailure::bfAccessDenied},
                                           BindErrorCase{"NotAvailable", EADDRNOTAVAIL,
                                                         TBindFailure::bfOther},
                                           BindErrorCase{"NoFiles", EMFILE, TBindFailure::bfOther},
                                           BindErrorCase{"NoMemory", ENOBUFS, TBindFailure::bfOther}),
                         [](const auto& test) { return test.param.name; });

// A port another socket listens on is refused as "in use" with the system's text, whether the
// holder is one of ours or a plain socket; the refused server can then listen elsewhere.
TEST(TcpLineServerBind, TakenPortIsAddressInUse) {
    TTcpLineServer holder([](TLineConnection&) {});
    std::string error;
    TBindFailure failure;
    ASSERT_TRUE(holder.Activate(0, error, failure)) << error;

    int plain = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(plain, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(plain, 1), 0);
    socklen_t length = sizeof address;
    ::getsockname(plain, reinterpret_cast<sockaddr*>(&address), &length);

    TTcpLineServer second([](TLineConnection&) {});
    for (std::uint16_t taken : {holder.Port(), static_cast<std::uint16_t>(ntohs(address.sin_port))}) {
        error.clear();
        failure = TBindFailure::bfNone;
        EXPECT_FALSE(second.Activate(taken, error, failure)) << "port " << taken;
        EXPECT_EQ(failure, TBindFailure::bfAddressInUse);
        EXPECT_EQ(error, SystemErrorText(EADDRINUSE));
        EXPECT_FALSE(second.Active());
        EXPECT_EQ(second.Port(), 0);
    }
    ::close(plain);

    ASSERT_TRUE(second.Activate(0, error, failure)) << error;
    EXPECT_FALSE(second.Activate(0, error, failure)) << "already active";
    EXPECT_EQ(failure, TBindFailure::bfOther);
    second.Deactivate();
    holder.Deactivate();
}

// A port this process may not use is told apart from one in use. Needs a user without the right
// to bind low ports: as root, the child gives that right up first.
TEST(TcpLineServerBind, ForbiddenPortIsAccessDenied) {
    int status = test::RunInChild([] {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            return 10;
        TTcpLineServer server([](TLineConnection&) {});
        std::string error;
        TBindFailure failure = TBindFailure::bfNone;
        if (server.Activate(1, error, failure))
            return 11; // low ports are open to everyone here
        if (failure != TBindFailure::bfAccessDenied)
            return 12;
        return error == SystemErrorText(EACCES) ? 0 : 13;
    });
    if (status == 11)
        GTEST_SKIP() << "this system lets any user bind port 1";
    EXPECT_EQ(status, 0);
}

// A failure that is not about the port (here: no descriptor left for a socket) is "other", with
// the system's text.
TEST(TcpLineServerBind, NoSocketIsOtherFailure) {
    int status = test::RunInChild([] {
        rlimit none{0, 0};
        ::getrlimit(RLIMIT_NOFILE, &none);
        none.rlim_cur = 0;
        if (::setrlimit(RLIMIT_NOFILE, &none) != 0)
            return 10;
        TTcpLineServer server([](TLineConnection&) {});
        std::string error;
        TBindFailure failure = TBindFailure::bfNone;
        if (server.Activate(0, error, failure))
            return 11;
        if (failure != TBindFailure::bfOther)
            return 12;
        return error == SystemErrorText(EMFILE) ? 0 : 13;
    });
    EXPECT_EQ(status, 0);
}

} // namespace
} // namespace qv
