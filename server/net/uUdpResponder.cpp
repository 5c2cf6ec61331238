#include "uUdpResponder.h"

#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <system_error>
#include <vector>

namespace qv {

namespace {

constexpr std::size_t kLargestUdpPayload = 65507;

// After a receive failure a retry cannot fix at once, wait this long before the next attempt
// rather than spin.
constexpr int kReceiveBackOffMs = 100;

} // namespace

TUdpResponder::TUdpResponder(THandler handler, std::size_t maxDatagramBytes)
    : FHandler(std::move(handler)), FMaxDatagramBytes(maxDatagramBytes) {
    if (maxDatagramBytes == 0 || maxDatagramBytes > kLargestUdpPayload)
        throw std::invalid_argument("TUdpResponder: maximum datagram size out of range");
}

TUdpResponder::~TUdpResponder() {
    Stop();
}

bool TUdpResponder::Start(std::uint16_t port, std::string& error, TBindFailure& failure) {
    if (FThread.joinable()) {
        error = "The responder is already started.";
        failure = TBindFailure::bfOther;
        return false;
    }
    TFileDescriptor socketFd;
    std::uint16_t bound = 0;
    TWakePipe wake;
    if (!OpenServedSocket(SOCK_DGRAM, port, false, socketFd, bound, wake, error, failure))
        return false;
    FSocket = std::move(socketFd);
    FWake = std::move(wake);
    FStopping = false;
    try {
        FThread = std::thread(&TUdpResponder::ReceiveLoop, this);
    } catch (const std::system_error& e) {
        FSocket.Reset();
        FWake.Close();
        error = e.what();
        failure = TBindFailure::bfOther;
        return false;
    }
    FPort = bound;
    FActive = true;
    return true;
}

void TUdpResponder::Stop() {
    if (!FThread.joinable())
        return;
    FActive = false;
    FStopping = true;
    FWake.Signal();
    FThread.join();
    FSocket.Reset();
    FWake.Close();
    FPort = 0;
}

void TUdpResponder::ReceiveLoop() {
    // One byte more than the maximum would do on Linux, but MSG_TRUNC in msg_flags is the portable
    // report of a datagram that did not fit.
    std::vector<char> buffer(FMaxDatagramBytes);
    pollfd fds[2] = {{FSocket.Get(), POLLIN, 0}, {FWake.ReadFd(), POLLIN, 0}};
    while (!FStopping.load()) {
        int ready = ::poll(fds, 2, -1);
        if (FStopping.load())
            break;
        if (ready < 0) {
            if (errno != EINTR)
                ::poll(&fds[1], 1, kReceiveBackOffMs);
            continue;
        }
        if ((fds[0].revents & (POLLIN | POLLERR)) == 0)
            continue;

        sockaddr_in from{};
        iovec part{buffer.data(), buffer.size()};
        msghdr message{};
        message.msg_name = &from;
        message.msg_namelen = sizeof from;
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        ssize_t received = ::recvmsg(FSocket.Get(), &message, 0);
        if (received < 0) {
            // Transient failures (interruption, an ICMP error reported for an earlier reply) need
            // no pause; others get one.
            if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK && errno != ECONNREFUSED)
                ::poll(&fds[1], 1, kReceiveBackOffMs);
            continue;
        }
        if ((message.msg_flags & MSG_TRUNC) != 0) {
            ++FOversize;
            continue;
        }
        if (from.sin_family != AF_INET)
            continue;

        TDatagramSender sender{Ipv4Text(from.sin_addr), ntohs(from.sin_port)};
        std::optional<std::string> reply;
        try {
            reply = FHandler(std::string_view(buffer.data(), static_cast<std::size_t>(received)), sender);
        } catch (...) {
            // One bad datagram must not end the responder or the process.
            reply.reset();
        }
        if (reply && ::sendto(FSocket.Get(), reply->data(), reply->size(), NoSignalSendFlags(),
                              reinterpret_cast<const sockaddr*>(&from), sizeof from) < 0)
            ++FFailedReplies;
        // Counted once the datagram is fully dealt with, reply sent included.
        ++FHandled;
    }
}

} // namespace qv
