#include "NetTestSupport.h"
#include "uSystemError.h"
#include "uText.h"
#include "uUdpResponder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace qv {
namespace {

using test::TTestUdpClient;
using test::WaitFor;

// Replies with the size received and the sender seen; stays silent for "quiet"; throws for "throw".
std::optional<std::string> Describe(std::string_view datagram, const TDatagramSender& sender) {
    if (datagram == "quiet")
        return std::nullopt;
    if (datagram == "throw")
        throw std::runtime_error("handler fault");
    return std::to_string(datagram.size()) + "|" + sender.Address + "|" + std::to_string(sender.Port);
}

class UdpResponderTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        TBindFailure failure = TBindFailure::bfOther;
        ASSERT_TRUE(FResponder.Start(0, error, failure)) << error;
        EXPECT_EQ(failure, TBindFailure::bfNone);
        ASSERT_NE(FResponder.Port(), 0);
    }
    std::string Expected(std::size_t size, const TTestUdpClient& client) {
        return std::to_string(size) + "|127.0.0.1|" + std::to_string(client.LocalPort());
    }

    TUdpResponder FResponder{Describe};
};

// The reply leaves from the responder's own port and goes back to each sender's address and port.
TEST_F(UdpResponderTest, RepliesToEachSenderFromItsOwnPort) {
    TTestUdpClient first, second;
    ASSERT_TRUE(first.SendTo(FResponder.Port(), "QV3|DISCOVER|x"));
    ASSERT_TRUE(second.SendTo(FResponder.Port(), "hi"));
    auto toFirst = first.Receive();
    auto toSecond = second.Receive();
    ASSERT_TRUE(toFirst && toSecond);
    EXPECT_EQ(toFirst->Bytes, Expected(14, first));
    EXPECT_EQ(toSecond->Bytes, Expected(2, second));
    EXPECT_EQ(toFirst->FromAddress, "127.0.0.1");
    EXPECT_EQ(toFirst->FromPort, FResponder.Port());
    EXPECT_EQ(toSecond->FromPort, FResponder.Port());
}

struct SizeCase {
    const char* name;
    std::size_t size;
    bool answered;
    friend void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.name; }
};

class UdpSizes : public UdpResponderTest, public ::testing::WithParamInterface<SizeCase> {};

// Datagrams up to the maximum reach the handler whole; a larger one is dropped unread and the
// responder goes on. "probe" follows each case: one datagram at a time, in order, so when the
// probe's reply is the first to arrive, the case itself got none.
TEST_P(UdpSizes, OversizeDroppedOthersWhole) {
    TTestUdpClient client;
    ASSERT_TRUE(client.SendTo(FResponder.Port(), std::string(GetParam().size, 'd')));
    ASSERT_TRUE(client.SendTo(FResponder.Port(), "probe"));
    if (GetParam().answered) {
        auto reply = client.Receive();
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->Bytes, Expected(GetParam().size, client));
    }
    auto probe = client.Receive();
    ASSERT_TRUE(probe);
    EXPECT_EQ(probe->Bytes, Expected(5, client));
    EXPECT_EQ(FResponder.OversizeDatagrams(), GetParam().answered ? 0u : 1u);
    // Counted just after the reply left, so possibly a moment after it arrived.
    const std::uint64_t handled = GetParam().answered ? 2u : 1u;
    EXPECT_TRUE(WaitFor([&] { return FResponder.HandledDatagrams() >= handled; }));
    EXPECT_EQ(FResponder.HandledDatagrams(), handled);
}

INSTANTIATE_TEST_SUITE_P(Table, UdpSizes,
                         ::testing::Values(SizeCase{"Empty", 0, true}, SizeCase{"One", 1, true},
                                           SizeCase{"Maximum", kMaxDatagramBytes, true},
                                           SizeCase{"OneOver", kMaxDatagramBytes + 1, false},
                                           SizeCase{"LargestUdp", 65507, false}),
                         [](const auto& test) { return test.param.name; });

TEST_F(UdpResponderTest, SilentAndFailingHandlersSendNothingAndKeepServing) {
    TTestUdpClient client;
    for (const char* text : {"quiet", "throw", "quiet"})
        ASSERT_TRUE(client.SendTo(FResponder.Port(), text));
    ASSERT_TRUE(client.SendTo(FResponder.Port(), "probe"));
    auto first = client.Receive();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->Bytes, Expected(5, client));
    EXPECT_TRUE(WaitFor([&] { return FResponder.HandledDatagrams() >= 4u; }));
    EXPECT_EQ(FResponder.HandledDatagrams(), 4u);
    EXPECT_EQ(FResponder.FailedReplies(), 0u);
}

// Stop ends an idle thread at once, frees the port and leaves the responder ready to start again.
TEST_F(UdpResponderTest, StopWhileIdleFreesThePort) {
    const std::uint16_t port = FResponder.Port();
    FResponder.Stop();
    EXPECT_FALSE(FResponder.Active());
    EXPECT_EQ(FResponder.Port(), 0);
    FResponder.Stop();

    std::string error;
    TBindFailure failure;
    ASSERT_TRUE(FResponder.Start(port, error, failure)) << error;
    EXPECT_FALSE(FResponder.Start(port, error, failure)) << "already started";
    EXPECT_EQ(failure, TBindFailure::bfOther);
    TTestUdpClient client;
    ASSERT_TRUE(client.SendTo(port, "again"));
    auto reply = client.Receive();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->Bytes, Expected(5, client));
}

// Stop waits for a handler in progress rather than pulling the socket from under it.
TEST_F(UdpResponderTest, StopWaitsForTheHandlerInProgress) {
    std::atomic<bool> entered{false}, release{false}, finished{false};
    TUdpResponder slow([&](std::string_view, const TDatagramSender&) -> std::optional<std::string> {
        entered = true;
        WaitFor([&] { return release.load(); });
        finished = true;
        return std::nullopt;
    });
    std::string error;
    TBindFailure failure;
    ASSERT_TRUE(slow.Start(0, error, failure)) << error;
    TTestUdpClient client;
    ASSERT_TRUE(client.SendTo(slow.Port(), "x"));
    ASSERT_TRUE(WaitFor([&] { return entered.load(); }));
    std::thread releaser([&] { release = true; });
    slow.Stop();
    EXPECT_TRUE(finished.load());
    releaser.join();
}

// A second responder on a taken port fails with "in use" and the system's text: nothing lets two
// sockets share the port.
TEST_F(UdpResponderTest, TakenPortIsAddressInUse) {
    TUdpResponder second(Describe);
    std::string error;
    TBindFailure failure = TBindFailure::bfNone;
    EXPECT_FALSE(second.Start(FResponder.Port(), error, failure));
    EXPECT_EQ(failure, TBindFailure::bfAddressInUse);
    EXPECT_EQ(error, SystemErrorText(EADDRINUSE));
    EXPECT_FALSE(second.Active());

    // Even a holder that itself allows address reuse keeps the port.
    int holder = ::socket(AF_INET, SOCK_DGRAM, 0);
    int on = 1;
    ::setsockopt(holder, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    ::getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length);
    EXPECT_FALSE(second.Start(ntohs(address.sin_port), error, failure));
    EXPECT_EQ(failure, TBindFailure::bfAddressInUse);
    ::close(holder);
}

TEST(UdpResponderLimits, MaximumSizeMustFitAnIpv4Datagram) {
    auto nothing = [](std::string_view, const TDatagramSender&) { return std::optional<std::string>(); };
    EXPECT_THROW(TUdpResponder(nothing, 0), std::invalid_argument);
    EXPECT_THROW(TUdpResponder(nothing, 65508), std::invalid_argument);
    EXPECT_NO_THROW(TUdpResponder(nothing, 65507));
}

} // namespace
} // namespace qv

namespace qv {
namespace {

// The size limit must not drop a request that could be answered: 512 UTF-16 code units never take
// more than kMaxDatagramBytes bytes, whatever the bytes are, and that many bytes can hold 512 units.
TEST(UdpResponderLimits, MaximumMatchesTheLongestAnswerableRequest) {
    const std::string fits3 = "\xE4\xB8\xAD";      // one unit in three bytes
    const std::string pair4 = "\xF0\x9F\x98\x80";  // two units in four bytes
    const std::string truncated3 = "\xF0\x9F\x98"; // one U+FFFD for three bytes
    std::string longest;
    for (int i = 0; i < 512; ++i)
        longest += fits3;
    EXPECT_EQ(longest.size(), kMaxDatagramBytes);
    EXPECT_EQ(Utf16Length(longest), 512u);
    for (const std::string& unit : {fits3, pair4, truncated3, std::string("a"), std::string("\xC3\xA9")}) {
        std::string over;
        while (over.size() <= kMaxDatagramBytes)
            over += unit;
        EXPECT_GT(Utf16Length(over), 512u) << "built from " << ::testing::PrintToString(unit);
    }
}

} // namespace
} // namespace qv
