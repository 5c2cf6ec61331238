/*
 * Creates IPv4 sockets and pipes and keeps them owned by TFileDescriptor, so an early return
 * closes whatever was opened before it. OpenServedSocket builds on OpenBoundSocket, which creates,
 * configures, binds and, for streams, listens in that order, and then adds the wake pipe. System
 * failures become error text plus a TBindFailure, which tells the caller whether another port is
 * worth trying.
 */
#include "uSocketSupport.h"
#include "uSystemError.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <system_error>
#include <unistd.h>

namespace qv {

TBindFailure ClassifyBindError(int errorCode) {
    switch (errorCode) {
    case EADDRINUSE:
        return TBindFailure::bfAddressInUse;
    case EACCES:
    // A security policy (a cgroup or LSM hook) refusing this port answers EPERM: the next port may
    // be allowed.
    case EPERM:
        return TBindFailure::bfAccessDenied;
    default:
        return TBindFailure::bfOther;
    }
}

std::string Ipv4Text(const in_addr& address) {
    char text[INET_ADDRSTRLEN] = {};
    if (inet_ntop(AF_INET, &address, text, sizeof text) == nullptr)
        return std::string();
    return text;
}

TFileDescriptor& TFileDescriptor::operator=(TFileDescriptor&& other) noexcept {
    // other gives up its descriptor before Reset closes the one held here, so two objects never
    // own the same number.
    if (this != &other)
        Reset(other.Release());
    return *this;
}

int TFileDescriptor::Release() {
    int fd = FFd;
    FFd = -1;
    return fd;
}

void TFileDescriptor::Reset(int fd) {
    if (FFd >= 0) {
        // close() is not retried on EINTR: on Linux the descriptor is gone either way, and a
        // retry could close a descriptor another thread has just been given.
        ::close(FFd);
    }
    FFd = fd;
}

void SetCloseOnExec(int fd) {
    // The current flags are read first, so adding FD_CLOEXEC keeps the others.
    int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0)
        ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

int OpenSocket(int domain, int type, int protocol) {
#if defined(__APPLE__)
    const int fd = ::socket(domain, type, protocol);
    if (fd >= 0)
        SetCloseOnExec(fd);
    return fd;
#else
    return ::socket(domain, type | SOCK_CLOEXEC, protocol);
#endif
}

int AcceptConnection(int listener, sockaddr_in& peer) {
    // Both a capacity and a result: accept reads the size of peer from it and writes back the
    // length of the address.
    socklen_t length = sizeof peer;
#if defined(__APPLE__)
    const int fd = ::accept(listener, reinterpret_cast<sockaddr*>(&peer), &length);
    if (fd >= 0)
        SetCloseOnExec(fd);
    return fd;
#else
    return ::accept4(listener, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
#endif
}

bool OpenPipe(int (&fds)[2]) {
#if defined(__APPLE__)
    if (::pipe(fds) != 0)
        return false;
    SetCloseOnExec(fds[0]);
    SetCloseOnExec(fds[1]);
    return true;
#else
    return ::pipe2(fds, O_CLOEXEC) == 0;
#endif
}

bool TWakePipe::Open(std::string& error) {
    int fds[2];
    if (!OpenPipe(fds)) {
        error = SystemErrorText(errno);
        return false;
    }
    // Reset closes the ends of an earlier pipe, so opening again does not leak them.
    FRead.Reset(fds[0]);
    FWrite.Reset(fds[1]);
    return true;
}

void TWakePipe::Signal() {
    // Before Open or after Close there is no write end, and the call does nothing.
    if (!FWrite.Valid())
        return;
    const char byte = 1;
    // One byte is enough and is never read back: the read end stays readable for good. A full
    // pipe (EAGAIN cannot happen: blocking, nobody reads) or EINTR leaves it readable too.
    while (::write(FWrite.Get(), &byte, 1) < 0 && errno == EINTR) {
    }
}

void TWakePipe::Close() {
    FRead.Reset();
    FWrite.Reset();
}

int NoSignalSendFlags() {
#ifdef MSG_NOSIGNAL
    return MSG_NOSIGNAL;
#else
    return 0;
#endif
}

void DisableSigPipe(int fd) {
#ifdef SO_NOSIGPIPE
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on);
#else
    (void)fd;
#endif
}

bool OpenBoundSocket(int type, std::uint16_t port, bool reuseAddress, TFileDescriptor& socketFd,
                     std::uint16_t& boundPort, std::string& error, TBindFailure& failure) {
    auto fail = [&](int code, TBindFailure kind) {
        error = SystemErrorText(code);
        failure = kind;
        return false;
    };
    TFileDescriptor fd(OpenSocket(AF_INET, type, 0));
    if (!fd.Valid())
        return fail(errno, TBindFailure::bfOther);
    DisableSigPipe(fd.Get());
    // Has to be set before bind(), which is where the option takes effect.
    if (reuseAddress) {
        int on = 1;
        if (::setsockopt(fd.Get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0)
            return fail(errno, TBindFailure::bfOther);
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(port);
    if (::bind(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        // One copy of errno serves both the text and the classification, whatever the calls in
        // between do to errno.
        int code = errno;
        return fail(code, ClassifyBindError(code));
    }
    // Datagram sockets are ready once bound. listen() can also report EADDRINUSE, so its errors
    // are classified like those of bind().
    if (type == SOCK_STREAM && ::listen(fd.Get(), SOMAXCONN) != 0) {
        int code = errno;
        return fail(code, ClassifyBindError(code));
    }
    // For port 0 the system picks the number during bind(), so it is read back from the socket; a
    // request for 8080 reads back 8080.
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    if (::getsockname(fd.Get(), reinterpret_cast<sockaddr*>(&bound), &length) != 0)
        return fail(errno, TBindFailure::bfOther);
    boundPort = ntohs(bound.sin_port);
    // Handed over after the last step that can fail: on failure socketFd keeps what it held.
    socketFd = std::move(fd);
    error.clear();
    failure = TBindFailure::bfNone;
    return true;
}

bool OpenServedSocket(int type, std::uint16_t port, bool reuseAddress, TFileDescriptor& socketFd,
                      std::uint16_t& boundPort, TWakePipe& wake, std::string& error, TBindFailure& failure) {
    // Held locally until the pipe exists, so a failed Open closes the socket and gives up the
    // port.
    TFileDescriptor opened;
    if (!OpenBoundSocket(type, port, reuseAddress, opened, boundPort, error, failure))
        return false;
    if (!wake.Open(error)) {
        // OpenBoundSocket has left bfNone here, which would read as success.
        failure = TBindFailure::bfOther;
        return false;
    }
    socketFd = std::move(opened);
    return true;
}

} // namespace qv
