// Small POSIX helpers shared by the TCP line server and the UDP responder: owned descriptors,
// a wake-up pipe for threads blocked in poll(), error texts and the bind of a listening socket.
#pragma once

#include <cstdint>
#include <string>

struct in_addr;
struct sockaddr_in;

namespace qv {

// Why binding a local port failed. Port choice moves on to the next port for bfAddressInUse and
// bfAccessDenied only; any other failure ends a start at once.
enum class TBindFailure {
    bfNone,
    bfAddressInUse, // EADDRINUSE: another socket holds the port
    bfAccessDenied, // EACCES or EPERM: the port is not permitted to this process
    bfOther,        // anything else: no socket, no memory, too many open files, ...
};

// Classifies the errno of a failed bind() or listen(); every other call's failure is bfOther.
TBindFailure ClassifyBindError(int errorCode);

// True for the failures that mean "this port cannot be had; another one may".
inline bool IsPortUnavailable(TBindFailure failure) {
    return failure == TBindFailure::bfAddressInUse || failure == TBindFailure::bfAccessDenied;
}

// Dotted decimal text of an IPv4 address.
std::string Ipv4Text(const in_addr& address);

// Owns one file descriptor and closes it once.
class TFileDescriptor {
public:
    TFileDescriptor() = default;
    explicit TFileDescriptor(int fd) : FFd(fd) {}
    TFileDescriptor(TFileDescriptor&& other) noexcept : FFd(other.Release()) {}
    TFileDescriptor& operator=(TFileDescriptor&& other) noexcept;
    TFileDescriptor(const TFileDescriptor&) = delete;
    TFileDescriptor& operator=(const TFileDescriptor&) = delete;
    ~TFileDescriptor() { Reset(); }

    int Get() const { return FFd; }
    bool Valid() const { return FFd >= 0; }
    int Release();
    void Reset(int fd = -1);

private:
    int FFd = -1;
};

// A pipe whose read end becomes readable, and stays readable, once Signal() was called: every
// thread that polls it together with its socket wakes up, however many there are.
class TWakePipe {
public:
    [[nodiscard]] bool Open(std::string& error);
    void Signal();
    int ReadFd() const { return FRead.Get(); }
    void Close();

private:
    TFileDescriptor FRead;
    TFileDescriptor FWrite;
};

// Marks a descriptor close-on-exec, so a program this server starts never inherits a socket.
void SetCloseOnExec(int fd);

// The descriptors below are close-on-exec from the moment they exist (SOCK_CLOEXEC, accept4,
// pipe2): a program started by another thread at the same moment (the browser for the download
// page) never inherits a phone's connection. macOS has none of these calls; there the flag follows
// at once with SetCloseOnExec, which leaves that moment open.
// socket(); -1 with errno on failure.
int OpenSocket(int domain, int type, int protocol);
// accept() of an IPv4 listener, the peer's address in `peer`; -1 with errno on failure.
int AcceptConnection(int listener, sockaddr_in& peer);
// pipe(); false with errno on failure.
bool OpenPipe(int (&fds)[2]);

// Creates a socket of the given type (SOCK_STREAM or SOCK_DGRAM) bound to the IPv4 wildcard
// address at port (0: the system picks one), listening when it is a stream socket. On success
// boundPort is the port actually bound. On failure error holds the system's text and failure
// what kind of failure it was.
[[nodiscard]] bool OpenBoundSocket(int type, std::uint16_t port, bool reuseAddress, TFileDescriptor& socketFd,
                                   std::uint16_t& boundPort, std::string& error, TBindFailure& failure);

// OpenBoundSocket and the wake pipe that ends the thread serving that socket: both or neither.
[[nodiscard]] bool OpenServedSocket(int type, std::uint16_t port, bool reuseAddress,
                                    TFileDescriptor& socketFd, std::uint16_t& boundPort, TWakePipe& wake,
                                    std::string& error, TBindFailure& failure);

// Flags for send()/sendto() that turn a write to a closed peer into EPIPE instead of SIGPIPE.
int NoSignalSendFlags();
// Same purpose for systems without MSG_NOSIGNAL: set on the socket itself.
void DisableSigPipe(int fd);

} // namespace qv
