// Floods that cannot crowd out the phones, on the link's real listener over 127.0.0.0/8: idle
// connections from many addresses fill the listener's whole bound, and a paired phone still pings
// and scans, because a full listener closes the oldest connection that never made a valid request;
// a phone's connection that made one is never closed for room.
//
// The flood comes from other loopback addresses than the phone's 127.0.0.1 (Linux routes all of
// 127.0.0.0/8 to the loopback interface). The link listens on ports the system picks.
#include "LinkTestSupport.h"
#include "uPhoneClient.h"
#include "uTcpLineServer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <iostream>

namespace qv::testing {
namespace {

// A blocking client socket from `source` to 127.0.0.1:port; -1 when it cannot be had.
int ConnectFrom(const std::string& source, int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::inet_pton(AF_INET, source.c_str(), &from.sin_addr) != 1 ||
        ::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        if (fd >= 0) {
            ::close(fd);
        }
        return -1;
    }
    return fd;
}

// Linux routes all of 127.0.0.0/8 to the loopback interface; macOS only has 127.0.0.1 unless more
// aliases are configured.
bool CanBindSource(const std::string& source) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    const bool ok = fd >= 0 && ::inet_pton(AF_INET, source.c_str(), &from.sin_addr) == 1 &&
                    ::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) == 0;
    if (fd >= 0) {
        ::close(fd);
    }
    return ok;
}

// Reads what the server sent (its time-out replies) without waiting: false once the server has
// closed the connection, true while it is open.
bool StillOpen(int fd) {
    char buffer[512];
    for (;;) {
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (got > 0) {
            continue;
        }
        return got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
}

// True once the server has closed the connection, before the deadline.
bool Ends(int fd) {
    const auto until = std::chrono::steady_clock::now() + kDeadline;
    while (StillOpen(fd)) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        pollfd wait{fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&wait, 1, static_cast<int>(left.count())) < 0) {
            return false;
        }
    }
    return true;
}

// Sequence numbers of a test phone, used up as they are handed out.
TSequenceSource Counter(std::shared_ptr<std::int64_t> last) {
    return [last](std::int64_t& sequence, std::string&) {
        sequence = ++*last;
        return true;
    };
}

class LinkFlood : public TLinkTest {
protected:
    void Start(TConnectionLimits limits) {
        TScannerLinkOptions options;
        options.TcpPort = 0;
        options.DiscoveryPort = 0;
        options.ConnectionLimits = limits;
        options.LocalAddressLookup = [](std::string& address, std::string&) {
            address = "127.0.0.1";
            return true;
        };
        MakeLink(std::move(options));
        ASSERT_EQ(FHost.OnMainThread([this] { return Link().StartServer(); }), TListenerOutcome::loRunning);
    }
    int Port() { return Link().ServerPort(); }
    TPhoneState Phone(const TTestDevice& device) {
        return TPhoneState{device.ServerId, "127.0.0.1",   Port(), device.DeviceId,
                           device.Name,     device.Secret, 0};
    }
    std::unique_ptr<TTcpLineTransport> Connect() {
        std::string error;
        auto transport = TTcpLineTransport::Connect("127.0.0.1", Port(), 10000, error);
        EXPECT_TRUE(transport) << error;
        return transport;
    }
    bool LogHas(const std::string& line) const {
        return FHost.WaitUntil([&] {
            const std::vector<std::string> log = FHost.Log();
            return std::find(log.begin(), log.end(), line) != log.end();
        });
    }
    ~LinkFlood() override {
        for (int fd : FFlood) {
            ::close(fd);
        }
    }

    std::vector<int> FFlood; // the flood's client sockets, oldest first
};

// 64 addresses with 64 idle connections each: 4096, the whole default bound and every address at
// its own bound. The phone's connections make room by closing the oldest idle one; the flood is
// never refused and nothing else of it is closed.
TEST_F(LinkFlood, SixtyFourAddressesOfSixtyFourIdleConnectionsDoNotLockOutThePhone) {
    if (!CanBindSource("127.3.0.1")) {
        GTEST_SKIP() << "no loopback address besides 127.0.0.1 on this system";
    }
    // Both ends of every connection are in this process, beside what the test itself holds. With
    // fewer descriptors the same shape is kept at a lower bound: as many addresses as connections
    // of one address, filling the total bound exactly.
    std::size_t addresses = 64;
    TConnectionLimits limits; // the defaults: 4096 in all, 64 per address
    const std::size_t wanted = 2 * limits.MaxConnections + kReservedDescriptors + 256;
    const bool defaults = RaiseOpenFileLimit(wanted) >= wanted && limits.MaxPerPeer == addresses &&
                          limits.MaxConnections == addresses * addresses;
    if (!defaults) {
        addresses = 16;
        limits = {addresses * addresses, addresses};
    }
    std::cout << "bounds: " << (defaults ? "the defaults" : "lowered for want of descriptors") << ", "
              << limits.MaxConnections << " in all, " << limits.MaxPerPeer << " per address\n";
    RecordProperty("bounds", defaults ? "defaults" : "lowered");

    Start(limits);
    const TTestDevice device = AddDevice(FStore, "scanner-01", "Scanner");
    const std::size_t flood = addresses * addresses;
    for (std::size_t i = 0; i < flood; ++i) {
        // Round the addresses: the oldest connections are the first of each address.
        FFlood.push_back(ConnectFrom("127.3.0." + std::to_string(1 + i % addresses), Port()));
        ASSERT_NE(FFlood.back(), -1) << i << ": " << std::strerror(errno);
    }
    ASSERT_TRUE(FHost.WaitUntil([&] { return Link().ActiveConnections() == flood; }, 120s))
        << Link().ActiveConnections() << " of " << flood << " served";

    auto last = std::make_shared<std::int64_t>(0);
    std::int64_t sequence = 0;
    const TPhoneOutcome ping = SendPing(*Connect(), Phone(device), Counter(last), sequence);
    EXPECT_TRUE(ping.Ok()) << ping.Message;
    // The flood takes the freed place again (its first address is back at its bound), so the scan
    // finds the bound full as well.
    ASSERT_TRUE(Ends(FFlood[0]));
    ASSERT_TRUE(FHost.WaitUntil([&] { return Link().ActiveConnections() == flood - 1; }));
    FFlood.push_back(ConnectFrom("127.3.0.1", Port()));
    ASSERT_NE(FFlood.back(), -1);
    ASSERT_TRUE(FHost.WaitUntil([&] { return Link().ActiveConnections() == flood; }));
    const TPhoneOutcome scan =
        SendScan(*Connect(), Phone(device), "4006381333931", "ENTER", Counter(last), sequence);
    EXPECT_TRUE(scan.Ok()) << scan.Message;
    ASSERT_EQ(FHost.Scans().size(), 1u);
    EXPECT_EQ(Describe(FHost.Scans()[0]), "\"4006381333931\" ENTER by Scanner [127.0.0.1]");

    // Room was made by the two oldest flood connections, one for each exchange; the rest of the
    // flood is still served.
    EXPECT_TRUE(Ends(FFlood[1]));
    std::size_t open = 0;
    for (std::size_t i = 2; i < FFlood.size(); ++i) {
        open += StillOpen(FFlood[i]) ? 1 : 0;
    }
    EXPECT_EQ(open, flood - 1);
    EXPECT_TRUE(FHost.WaitUntil([&] { return Link().ActiveConnections() == flood - 1; }));
}

// A phone that keeps its connection after a valid exchange is never closed for room, however old:
// the idle connection after it goes instead.
TEST_F(LinkFlood, AConnectionThatMadeAValidRequestIsNeverClosedForRoom) {
    if (!CanBindSource("127.3.0.1")) {
        GTEST_SKIP() << "no loopback address besides 127.0.0.1 on this system";
    }
    Start({3, kMaxConnectionsPerPeer});
    const TTestDevice device = AddDevice(FStore, "scanner-01", "Scanner");
    TRawPhone kept(Port());
    auto ping = [&](TRawPhone& phone, const std::string& sequence) {
        const std::string challenge =
            VerifiedChallenge(device, phone.Ask(HelloRequest(device.ServerId, device.DeviceId)));
        return phone.Ask(SignedPing(device, sequence, challenge)) == ExpectedOk(device, sequence, challenge);
    };
    ASSERT_TRUE(ping(kept, "1"));
    FFlood.push_back(ConnectFrom("127.3.0.1", Port()));
    FFlood.push_back(ConnectFrom("127.3.0.2", Port()));
    ASSERT_TRUE(FHost.WaitUntil([&] { return Link().ActiveConnections() == 3; }));

    TRawPhone other(Port());
    EXPECT_TRUE(ping(other, "2"));
    EXPECT_TRUE(Ends(FFlood[0]));
    EXPECT_TRUE(StillOpen(FFlood[1]));
    EXPECT_TRUE(ping(kept, "3"));
    // The closed connection's handler says why, in the refusal line of its peer.
    EXPECT_TRUE(LogHas(RejectedLine(kClosedToMakeRoom, "127.3.0.1")));
}

} // namespace
} // namespace qv::testing
