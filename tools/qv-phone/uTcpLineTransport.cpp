/*
 * Exchanges text lines with the server over a non-blocking TCP socket. Connect resolves the host,
 * tries its addresses in turn and wraps the first socket that connects; the object then owns that
 * socket until its destructor closes it. WriteLine and ReadLine each set a fresh deadline on entry
 * and wait in poll only for what is left of it. Bytes received beyond the current line stay in
 * FBuffer for the next ReadLine.
 */
#include "uTcpLineTransport.h"
#include "uPhoneSocket.h"
#include "uSystemError.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "uDurableFile.h"

namespace qv {
namespace {

using TClock = std::chrono::steady_clock;

// Milliseconds left until `deadline`, never negative.
int RemainingMs(TClock::time_point deadline) {
    // The cast drops fractions, so less than one millisecond left counts as 0 and poll returns at
    // once. A negative value must not reach poll, which would take it as no time limit.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TClock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Waits for `events` on fd until the deadline. 1 ready, 0 time-out, -1 error (errno set).
int WaitFor(int fd, short events, TClock::time_point deadline) {
    for (;;) {
        pollfd p{fd, events, 0};
        const int rc = ::poll(&p, 1, RemainingMs(deadline));
        // After a signal the remaining time is computed anew, so repeated signals cannot stretch
        // the wait past the deadline.
        if (rc < 0 && errno == EINTR)
            continue;
        return rc;
    }
}

bool SetNonBlocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL, 0);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// One attempt on one resolved address; the socket on success, -1 with `error` otherwise.
int ConnectOne(const addrinfo& ai, TClock::time_point deadline, const std::string& peer, std::string& error) {
    const int fd = OpenPhoneSocket(ai.ai_family, ai.ai_socktype, ai.ai_protocol);
    if (fd < 0) {
        error = "cannot create a socket: " + SystemErrorText(errno);
        return -1;
    }
    // The message is built from errno before this runs, so the close cannot change the reported
    // reason.
    const auto fail = [&](const std::string& text) {
        error = text;
        ::close(fd);
        return -1;
    };
    // Without this, connect would block for as long as the system likes. The mode stays on
    // afterwards, which is why send and recv must handle EAGAIN.
    if (!SetNonBlocking(fd))
        return fail("cannot configure the socket: " + SystemErrorText(errno));
    if (::connect(fd, ai.ai_addr, ai.ai_addrlen) != 0) {
        // An interrupted connect goes on in the background just like one in progress, so both are
        // waited for and not started again.
        if (errno != EINPROGRESS && errno != EINTR)
            return fail("cannot connect to " + peer + ": " + SystemErrorText(errno));
        const int ready = WaitFor(fd, POLLOUT, deadline);
        if (ready == 0)
            return fail("cannot connect to " + peer + ": no answer in time");
        if (ready < 0)
            return fail("cannot connect to " + peer + ": " + SystemErrorText(errno));
        // poll also reports the socket ready when the attempt has failed; SO_ERROR tells the two
        // apart, with 0 meaning connected.
        int soError = 0;
        socklen_t length = sizeof soError;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &length) != 0)
            soError = errno;
        if (soError != 0)
            return fail("cannot connect to " + peer + ": " + SystemErrorText(soError));
    }
    // Each request is one small line followed by a wait for the reply: send it at once.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

} // namespace

std::unique_ptr<TTcpLineTransport> TTcpLineTransport::Connect(const std::string& host, int port,
                                                              int timeoutMs, std::string& error) {
    const std::string peer = host + ":" + std::to_string(port);
    if (port < 1 || port > 65535) {
        error = "cannot connect to " + peer + ": the port must be from 1 to 65535";
        return nullptr;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
    if (rc != 0) {
        error = "cannot resolve \"" + host + "\": " + ::gai_strerror(rc);
        return nullptr;
    }
    // One deadline serves all addresses: a host with three of them does not get three times the
    // time-out.
    const TClock::time_point deadline = TClock::now() + std::chrono::milliseconds(timeoutMs);
    int fd = -1;
    // Stops at the first socket that connects. When none does, error holds the reason of the last
    // attempt.
    for (const addrinfo* ai = found; ai != nullptr && fd < 0; ai = ai->ai_next)
        fd = ConnectOne(*ai, deadline, peer, error);
    ::freeaddrinfo(found);
    if (fd < 0)
        return nullptr;
    // An earlier address may have failed and left its text here although a later one connected.
    error.clear();
    // The constructor is private, so std::make_unique could not call it.
    return std::unique_ptr<TTcpLineTransport>(new TTcpLineTransport(fd, timeoutMs, peer));
}

TTcpLineTransport::TTcpLineTransport(int fd, int timeoutMs, std::string peer)
    : FFd(fd), FTimeoutMs(timeoutMs), FPeer(std::move(peer)) {}

TTcpLineTransport::~TTcpLineTransport() {
    ::close(FFd);
}

bool TTcpLineTransport::WriteLine(std::string_view line, std::string& error) {
    // Copied so that line and line end go out in one send; with TCP_NODELAY, a separate send could
    // put the line end in a packet of its own.
    std::string data(line);
    data.push_back('\n');
    std::string_view rest = data;
    const TClock::time_point deadline = TClock::now() + std::chrono::milliseconds(FTimeoutMs);
    while (!rest.empty()) {
        const ssize_t n = ::send(FFd, rest.data(), rest.size(), PhoneSendFlags());
        if (n >= 0) {
            // send may take only part of the data: if 4 of 10 bytes go out, the loop carries on
            // with the other 6.
            rest.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            error = "cannot send to " + FPeer + ": " + SystemErrorText(errno);
            return false;
        }
        // Reached only when the socket's send buffer is full. A broken connection also ends this
        // wait, and the next send then reports the actual error.
        const int ready = WaitFor(FFd, POLLOUT, deadline);
        if (ready <= 0) {
            error = "cannot send to " + FPeer + ": " +
                    (ready == 0 ? std::string("the server took nothing in time") : SystemErrorText(errno));
            return false;
        }
    }
    return true;
}

bool TTcpLineTransport::ReadLine(std::string& line, std::string& error) {
    line.clear();
    const TClock::time_point deadline = TClock::now() + std::chrono::milliseconds(FTimeoutMs);
    for (;;) {
        // The buffer is searched before the socket is read. If "A\r\nB\n" arrives at once, the
        // first call returns "A" and the second returns "B" without waiting.
        const std::size_t lf = FBuffer.find('\n');
        if (lf != std::string::npos) {
            // The limit counts the bytes before the line feed, a carriage return included: 16384
            // pass, 16385 do not.
            if (lf > kMaxReplyLineBytes) {
                error = "the reply from " + FPeer + " is longer than " + std::to_string(kMaxReplyLineBytes) +
                        " bytes";
                return false;
            }
            line.assign(FBuffer, 0, lf);
            FBuffer.erase(0, lf + 1);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            return true;
        }
        // Stops a line without an end from growing the buffer further. Exactly 16384 bytes may
        // still wait, because the next one can be the line feed.
        if (FBuffer.size() > kMaxReplyLineBytes) {
            error = "the reply from " + FPeer + " is longer than " + std::to_string(kMaxReplyLineBytes) +
                    " bytes";
            return false;
        }
        const int ready = WaitFor(FFd, POLLIN, deadline);
        if (ready == 0) {
            error = "no reply from " + FPeer + " within " + std::to_string(FTimeoutMs) + " ms";
            return false;
        }
        if (ready < 0) {
            error = "cannot read from " + FPeer + ": " + SystemErrorText(errno);
            return false;
        }
        char chunk[4096];
        const ssize_t n = ::recv(FFd, chunk, sizeof chunk, 0);
        if (n == 0) {
            // Bytes in the buffer at this point are the start of a line that never ended, and they
            // are not handed out.
            error = FBuffer.empty()
                        ? "the server " + FPeer + " closed the connection without a reply"
                        : "the server " + FPeer + " closed the connection in the middle of a reply";
            return false;
        }
        if (n < 0) {
            // Readiness does not guarantee data, so the loop returns to waiting, still under the
            // same deadline.
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)
                continue;
            error = "cannot read from " + FPeer + ": " + SystemErrorText(errno);
            return false;
        }
        FBuffer.append(chunk, static_cast<std::size_t>(n));
    }
}

} // namespace qv
