#include "NetTestSupport.h"
#include "uMemoryLineConnection.h"
#include "uSocketLineConnection.h"
#include "uSocketSupport.h"
#include "uSystemError.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace qv {
namespace {

using namespace std::chrono_literals;

// One side of a connection under test, with the means to play its peer.
class TPeer {
public:
    virtual ~TPeer() = default;
    virtual TLineConnection& Connection() = 0;
    virtual void Send(const std::string& bytes) = 0;
    virtual void Close() = 0;
};

class TMemoryPeer : public TPeer {
public:
    TLineConnection& Connection() override { return FConnection; }
    void Send(const std::string& bytes) override { FConnection.Feed(bytes); }
    void Close() override { FConnection.FeedClose(); }

private:
    TMemoryLineConnection FConnection{"10.1.2.3"};
};

// A socket connection over a socket pair: the same byte stream as TCP, without a listener.
class TSocketPeer : public TPeer {
public:
    TSocketPeer() {
        int fds[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        FConnection = std::make_unique<TSocketLineConnection>(fds[0], "10.1.2.3");
        FPeer.Reset(fds[1]);
    }
    TLineConnection& Connection() override { return *FConnection; }
    void Send(const std::string& bytes) override {
        ASSERT_EQ(::send(FPeer.Get(), bytes.data(), bytes.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(bytes.size()));
    }
    void Close() override { FPeer.Reset(); }
    int PeerFd() const { return FPeer.Get(); }
    TSocketLineConnection& Socket() { return *FConnection; }

private:
    std::unique_ptr<TSocketLineConnection> FConnection;
    TFileDescriptor FPeer;
};

struct TStep {
    enum { Send, Close, Read } Kind;
    std::string Bytes; // Send: what the peer sends; Read: the line expected
    TLineReadStatus Status = TLineReadStatus::lrLine;
};

TStep Send(std::string bytes) {
    return {TStep::Send, std::move(bytes)};
}
TStep Close() {
    return {TStep::Close, {}};
}
TStep Read(TLineReadStatus status, std::string line = {}) {
    return {TStep::Read, std::move(line), status};
}

struct ConnectionCase {
    const char* name;
    std::vector<TStep> steps;
    bool connectedAtEnd;
    friend void PrintTo(const ConnectionCase& c, std::ostream* os) { *os << c.name; }
};

const std::string kOverLong(kMaxLineLength + 1, 'x');

const ConnectionCase kConnectionCases[] = {
    {"PartialLineSurvivesTimeOut",
     {Send("QV3|PI"), Read(TLineReadStatus::lrTimeout), Read(TLineReadStatus::lrTimeout), Send("NG\r\n"),
      Read(TLineReadStatus::lrLine, "QV3|PING")},
     true},
    {"LinesBeforeCloseServedThenClosedForGood",
     {Send("a\nb\r\nunfinished"), Close(), Read(TLineReadStatus::lrLine, "a"),
      Read(TLineReadStatus::lrLine, "b"), Read(TLineReadStatus::lrClosed), Read(TLineReadStatus::lrClosed)},
     false},
    {"OverLongLineThenNextLine",
     {Send(kOverLong), Read(TLineReadStatus::lrTooLong), Send("rest of it\nok\n"),
      Read(TLineReadStatus::lrLine, "ok")},
     true},
    {"EmptyLineIsALineNotATimeOut", {Send("\r\n"), Read(TLineReadStatus::lrLine, "")}, true},
};

enum class TKind { Memory, Socket };

const char* KindName(TKind kind) {
    return kind == TKind::Memory ? "Memory" : "Socket";
}

void PrintTo(TKind kind, std::ostream* os) {
    *os << KindName(kind);
}

class LineConnections : public ::testing::TestWithParam<std::tuple<TKind, ConnectionCase>> {};

// The in-memory connection stands in for the socket one in handler tests, so both must answer a
// peer's behaviour identically.
TEST_P(LineConnections, BothImplementationsReadAlike) {
    const auto& [kind, c] = GetParam();
    std::unique_ptr<TPeer> peer;
    if (kind == TKind::Memory)
        peer = std::make_unique<TMemoryPeer>();
    else
        peer = std::make_unique<TSocketPeer>();
    for (const TStep& step : c.steps) {
        switch (step.Kind) {
        case TStep::Send:
            peer->Send(step.Bytes);
            break;
        case TStep::Close:
            peer->Close();
            break;
        case TStep::Read: {
            // Short: reads expected to time out do wait it out.
            TLineReadResult result = peer->Connection().ReadLine(40);
            EXPECT_EQ(result.Status, step.Status);
            EXPECT_EQ(result.Line, step.Bytes);
            if (step.Status == TLineReadStatus::lrTooLong) {
                EXPECT_EQ(result.Error, kMaxLineLengthExceeded);
            }
            break;
        }
        }
    }
    EXPECT_EQ(peer->Connection().Connected(), c.connectedAtEnd);
    EXPECT_EQ(peer->Connection().PeerAddress(), "10.1.2.3");
}

INSTANTIATE_TEST_SUITE_P(Table, LineConnections,
                         ::testing::Combine(::testing::Values(TKind::Memory, TKind::Socket),
                                            ::testing::ValuesIn(kConnectionCases)),
                         [](const auto& test) {
                             return std::string(KindName(std::get<0>(test.param))) +
                                    std::get<1>(test.param).name;
                         });

TEST(SocketLineConnection, WritesCrLfAndReportsABrokenPeer) {
    TSocketPeer peer;
    std::string error;
    ASSERT_TRUE(peer.Connection().WriteLine("QV3|OK|\xE4\xB8\xAD", error)) << error;
    char buffer[64] = {};
    ssize_t n = ::recv(peer.PeerFd(), buffer, sizeof buffer, 0);
    EXPECT_EQ(std::string(buffer, n > 0 ? static_cast<std::size_t>(n) : 0), "QV3|OK|\xE4\xB8\xAD\r\n");

    peer.Close();
    EXPECT_FALSE(peer.Connection().WriteLine("late", error));
    EXPECT_EQ(error, SystemErrorText(EPIPE));
    EXPECT_FALSE(peer.Connection().Connected());
    EXPECT_EQ(peer.Connection().ReadLine(1000).Status, TLineReadStatus::lrFailed);
}

// Abort comes from another thread (the server stopping) while the serving thread waits in a read.
TEST(SocketLineConnection, AbortWakesABlockedReadAndFailsLaterOnes) {
    TSocketPeer peer;
    peer.Send("partial");
    TLineReadResult result;
    std::thread reader([&] { result = peer.Connection().ReadLine(60000); });
    // Whether the reader is already in poll() or not yet, the abort is seen.
    peer.Socket().Abort();
    reader.join();
    EXPECT_EQ(result.Status, TLineReadStatus::lrFailed);
    EXPECT_EQ(result.Error, kNotConnected);
    std::string error;
    EXPECT_FALSE(peer.Connection().WriteLine("x", error));
    EXPECT_EQ(error, kNotConnected);
    EXPECT_FALSE(peer.Connection().Connected());
}

// A zero time-out does not wait but still takes what has already arrived.
TEST(SocketLineConnection, ZeroTimeOutTakesWhatHasArrived) {
    TSocketPeer peer;
    EXPECT_EQ(peer.Connection().ReadLine(0).Status, TLineReadStatus::lrTimeout);
    peer.Send("ready\n");
    TLineReadResult result = peer.Connection().ReadLine(0);
    EXPECT_EQ(result.Status, TLineReadStatus::lrLine);
    EXPECT_EQ(result.Line, "ready");
}

TEST(SocketLineConnection, DisconnectEndsTheStreamForThePeer) {
    TSocketPeer peer;
    peer.Connection().Disconnect();
    EXPECT_FALSE(peer.Connection().Connected());
    char byte;
    EXPECT_EQ(::recv(peer.PeerFd(), &byte, 1, 0), 0);
    EXPECT_EQ(peer.Connection().ReadLine(0).Status, TLineReadStatus::lrFailed);
}

TEST(MemoryLineConnection, RecordsWritesAndTimeOuts) {
    TMemoryLineConnection connection;
    connection.Feed("HELLO\n");
    connection.FeedSilence();
    std::string error;
    EXPECT_EQ(connection.ReadLine(5000).Line, "HELLO");
    EXPECT_TRUE(connection.WriteLine("CHALLENGE", error));
    EXPECT_EQ(connection.ReadLine(5000).Status, TLineReadStatus::lrTimeout) << "silence times out at once";
    EXPECT_TRUE(connection.WriteLine("", error));
    EXPECT_EQ(connection.Written(), (std::vector<std::string>{"CHALLENGE", ""}));
    EXPECT_EQ(connection.WrittenBytes(), "CHALLENGE\r\n\r\n");
    EXPECT_EQ(connection.ReadTimeouts(), (std::vector<int>{5000, 5000}));
    EXPECT_EQ(connection.PeerAddress(), "127.0.0.1");
}

TEST(MemoryLineConnection, FailedWriteBreaksTheConnection) {
    TMemoryLineConnection connection;
    connection.FailNextWrite("Broken pipe");
    std::string error;
    EXPECT_FALSE(connection.WriteLine("QV3|OK", error));
    EXPECT_EQ(error, "Broken pipe");
    EXPECT_FALSE(connection.Connected());
    EXPECT_FALSE(connection.WriteLine("again", error));
    EXPECT_EQ(error, kNotConnected);
    EXPECT_TRUE(connection.Written().empty());
}

// With nothing scripted a read waits like a socket: bytes fed from another thread complete it,
// and Disconnect from another thread ends it.
TEST(MemoryLineConnection, UnscriptedReadWaitsForAnotherThread) {
    TMemoryLineConnection connection;
    TLineReadResult first;
    std::thread reader([&] { first = connection.ReadLine(60000); });
    connection.Feed("la");
    connection.Feed("te\n");
    reader.join();
    EXPECT_EQ(first.Status, TLineReadStatus::lrLine);
    EXPECT_EQ(first.Line, "late");

    TLineReadResult second;
    std::thread waiting([&] { second = connection.ReadLine(60000); });
    ASSERT_TRUE(test::WaitFor([&] { return connection.ReadTimeouts().size() == 2; }));
    connection.Disconnect();
    waiting.join();
    EXPECT_EQ(second.Status, TLineReadStatus::lrFailed);
    EXPECT_EQ(second.Error, kNotConnected);
}

} // namespace
} // namespace qv
