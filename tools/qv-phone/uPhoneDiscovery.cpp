/*
 * Finds a server by sending one UDP request and waiting for a reply that names the wanted server
 * id. Datagrams that do not fit are skipped, and one fixed deadline limits the whole wait however
 * many of them arrive. The result joins the port written in the reply with the address the reply
 * came from, so it also works when the request went to a broadcast address.
 */
#include "uPhoneDiscovery.h"
#include "uSystemError.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "uDurableFile.h"
#include "uPairingPayload.h"
#include "uPhoneSocket.h"
#include "uProtocolGrammar.h"
#include "uText.h"

namespace qv {
namespace {

using TClock = std::chrono::steady_clock;

// Closes the socket on every path out.
class TSocket {
public:
    // Takes over the descriptor. A negative one from a failed open is accepted, and the destructor
    // then skips the close.
    explicit TSocket(int fd) : FFd(fd) {}
    // A copy would close the same descriptor twice, and the second close could hit an unrelated
    // file that had reused the number.
    TSocket(const TSocket&) = delete;
    TSocket& operator=(const TSocket&) = delete;
    ~TSocket() {
        if (FFd >= 0)
            ::close(FFd);
    }
    int Fd() const { return FFd; }

private:
    int FFd;
};

} // namespace

// Accepts a reply with the right header, the exact field count and the wanted id; otherwise port
// stays 0. The count is tested before fields[2] is read, so a short reply is not indexed past its
// end.
bool ParseHereReply(std::string_view reply, std::string_view serverId, int& port) {
    port = 0;
    const TProtocolFields fields = SplitProtocolLine(reply);
    if (!HasMessageHeader(fields, kMessageHere) || fields.size() != kHereFieldCount || fields[2] != serverId)
        return false;
    std::int64_t value = 0;
    if (!ParseDecimal(fields[3], 1, 65535, value))
        return false;
    port = static_cast<int>(value);
    return true;
}

TPhoneOutcome DiscoverServer(const std::string& address, int discoveryPort, std::string_view serverId,
                             int timeoutMs, TDiscoveryAnswer& answer) {
    answer = {};
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(static_cast<std::uint16_t>(discoveryPort));
    // The cast above wraps a port out of range, 65536 to 0 for example, but this test returns
    // before the target is used. inet_pton gives 1 just for a valid dotted address.
    if (discoveryPort < 1 || discoveryPort > 65535 ||
        ::inet_pton(AF_INET, address.c_str(), &target.sin_addr) != 1)
        return TPhoneOutcome::Failure(pxUsage, "discovery needs an IPv4 address and a port from 1 to 65535");

    TSocket socket(OpenPhoneSocket(AF_INET, SOCK_DGRAM, 0));
    if (socket.Fd() < 0)
        return TPhoneOutcome::Failure(pxNetwork, "cannot create a UDP socket: " + SystemErrorText(errno));
    // A broadcast address reaches every server of the network; the server id picks ours.
    const int one = 1;
    ::setsockopt(socket.Fd(), SOL_SOCKET, SO_BROADCAST, &one, sizeof one);

    const std::string request = DiscoverRequest(serverId);
    if (::sendto(socket.Fd(), request.data(), request.size(), 0, reinterpret_cast<const sockaddr*>(&target),
                 sizeof target) < 0)
        return TPhoneOutcome::Failure(pxNetwork, "cannot send the discovery request to " + address + ":" +
                                                     std::to_string(discoveryPort) + ": " +
                                                     SystemErrorText(errno));

    // Fixed once after sending. A time limit restarted for each datagram could be stretched
    // without end by unrelated traffic.
    const TClock::time_point deadline = TClock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TClock::now()).count();
        pollfd p{socket.Fd(), POLLIN, 0};
        // Poll treats a negative timeout as no limit, so once the time is up it is not called and
        // the result counts as a time-out.
        const int ready = left > 0 ? ::poll(&p, 1, static_cast<int>(left)) : 0;
        // A signal just interrupts the wait; the next pass computes the time left from the same
        // deadline.
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready == 0)
            return TPhoneOutcome::Failure(pxNetwork, "no discovery answer from " + address + ":" +
                                                         std::to_string(discoveryPort) + " within " +
                                                         std::to_string(timeoutMs) + " ms");
        if (ready < 0)
            return TPhoneOutcome::Failure(pxNetwork,
                                          "cannot wait for the discovery answer: " + SystemErrorText(errno));
        char datagram[1024];
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        const ssize_t n = ::recvfrom(socket.Fd(), datagram, sizeof datagram, 0,
                                     reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (n < 0) {
            // A port-unreachable error from an earlier datagram surfaces here; keep waiting.
            if (errno == EINTR || errno == EAGAIN || errno == ECONNREFUSED)
                continue;
            return TPhoneOutcome::Failure(pxNetwork,
                                          "cannot read the discovery answer: " + SystemErrorText(errno));
        }
        int port = 0;
        // Other servers may answer a broadcast too, so a reply that does not match is dropped and
        // the wait goes on.
        if (!ParseHereReply(std::string_view(datagram, static_cast<std::size_t>(n)), serverId, port))
            continue;
        char text[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
        // Taken from the sender and not from the target, which may be a broadcast address that no
        // TCP connection can use.
        answer.Address = text;
        answer.Port = port;
        return TPhoneOutcome::Success();
    }
}

} // namespace qv
