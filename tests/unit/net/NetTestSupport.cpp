/*
 * Implements the blocking loopback clients and the waiting and forking helpers that the socket
 * tests share. Each receiving call fixes an end time once, then alternates poll with a single
 * read, so interruptions and partial data do not extend the wait. The TCP client gathers received
 * bytes in a buffer that outlives the call, from which ReadLine cuts one line at a time and to
 * which WaitForEnd adds what it drains. Failures come back as false, an empty optional, 0 or -1,
 * leaving the verdict to the calling test.
 */
#include "NetTestSupport.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace qv::test {

namespace {

sockaddr_in Loopback(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

// Rounds up, so 0.3 ms left becomes a 1 ms poll and not an early time-out. A passed deadline gives
// 0, since a negative value would make poll wait without limit.
int MillisecondsLeft(std::chrono::steady_clock::time_point until) {
    auto left =
        std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

// Gives 0 when there is no socket or its address cannot be read.
std::uint16_t LocalPortOf(int fd) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (fd < 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return 0;
    return ntohs(address.sin_port);
}

} // namespace

bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds deadline) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    while (!condition()) {
        // One last check after the deadline catches a condition that came true between the
        // previous check and reading the clock.
        if (std::chrono::steady_clock::now() >= until)
            return condition();
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

TTestClient::TTestClient(TTestClient&& other) noexcept : FFd(other.FFd), FBuffer(std::move(other.FBuffer)) {
    // The moved-from client must give up the descriptor, or its destructor would close the
    // connection the new object now owns.
    other.FFd = -1;
}

TTestClient::~TTestClient() {
    Close();
}

bool TTestClient::Connect(std::uint16_t port) {
    // Drops any earlier connection together with its unread bytes. If connecting fails below, the
    // new descriptor stays in FFd until the next Close.
    Close();
    FFd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (FFd < 0)
        return false;
    // Turns off Nagle's delay, so small pieces of a line go out without waiting for earlier ones
    // to be acknowledged.
    int on = 1;
    ::setsockopt(FFd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    sockaddr_in address = Loopback(port);
    return ::connect(FFd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

bool TTestClient::Send(const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // send may take only part of a long line, hence the loop. MSG_NOSIGNAL turns a write to a
        // closed peer into an error return instead of a SIGPIPE that would end the test process.
        ssize_t n = ::send(FFd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

std::optional<std::string> TTestClient::ReadLine(std::chrono::milliseconds deadline) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    for (;;) {
        // The buffer is searched before the socket: when two replies arrive in one read, the
        // second call returns its line without polling.
        std::size_t lf = FBuffer.find('\n');
        if (lf != std::string::npos) {
            std::string line = FBuffer.substr(0, lf);
            FBuffer.erase(0, lf + 1);
            if (line.empty() || line.back() != '\r')
                return "<line without CR LF: " + line + ">";
            line.pop_back();
            return line;
        }
        pollfd wait{FFd, POLLIN, 0};
        int ready = ::poll(&wait, 1, MillisecondsLeft(until));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return std::nullopt;
        char chunk[4096];
        ssize_t n = ::recv(FFd, chunk, sizeof chunk, 0);
        // End of stream and errors both end the read; bytes of an unfinished line stay in FBuffer.
        if (n <= 0)
            return std::nullopt;
        FBuffer.append(chunk, static_cast<std::size_t>(n));
    }
}

bool TTestClient::WaitForEnd(std::chrono::milliseconds deadline) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    for (;;) {
        pollfd wait{FFd, POLLIN, 0};
        int ready = ::poll(&wait, 1, MillisecondsLeft(until));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return false;
        char chunk[4096];
        ssize_t n = ::recv(FFd, chunk, sizeof chunk, 0);
        if (n <= 0)
            return true;
        // Data ahead of the end must be read before the end can be seen. It is kept, so a later
        // ReadLine can still return those lines.
        FBuffer.append(chunk, static_cast<std::size_t>(n));
    }
}

// Closes only the sending direction: the server sees the end of input while its replies can still
// be read.
void TTestClient::ShutdownWrite() {
    ::shutdown(FFd, SHUT_WR);
}

void TTestClient::Close() {
    if (FFd >= 0)
        ::close(FFd);
    FFd = -1;
    FBuffer.clear();
}

std::uint16_t TTestClient::LocalPort() const {
    return LocalPortOf(FFd);
}

TTestUdpClient::TTestUdpClient() {
    FFd = ::socket(AF_INET, SOCK_DGRAM, 0);
    // Port 0 lets the system choose a free port, which LocalPort reads back.
    sockaddr_in address = Loopback(0);
    ::bind(FFd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
}

TTestUdpClient::~TTestUdpClient() {
    if (FFd >= 0)
        ::close(FFd);
}

bool TTestUdpClient::SendTo(std::uint16_t port, const std::string& bytes) {
    sockaddr_in address = Loopback(port);
    return ::sendto(FFd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&address),
                    sizeof address) == static_cast<ssize_t>(bytes.size());
}

std::optional<TTestUdpClient::TReceived> TTestUdpClient::Receive(std::chrono::milliseconds deadline) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    for (;;) {
        pollfd wait{FFd, POLLIN, 0};
        int ready = ::poll(&wait, 1, MillisecondsLeft(until));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return std::nullopt;
        // Larger than any UDP payload over IPv4 (65507 bytes), so a datagram is not cut short.
        std::string buffer(65536, '\0');
        sockaddr_in from{};
        socklen_t length = sizeof from;
        ssize_t n =
            ::recvfrom(FFd, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &length);
        // Unlike in the TCP reads, 0 is a valid result here: an empty datagram, returned with its
        // sender.
        if (n < 0)
            return std::nullopt;
        buffer.resize(static_cast<std::size_t>(n));
        char text[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
        return TReceived{buffer, text, ntohs(from.sin_port)};
    }
}

std::uint16_t TTestUdpClient::LocalPort() const {
    return LocalPortOf(FFd);
}

int RunInChild(const std::function<int()>& body) {
    pid_t child = ::fork();
    if (child < 0)
        return -1;
    // _exit skips the exit handlers and stdio buffers inherited from the parent, which would
    // otherwise run or be flushed twice. Only the low 8 bits of the body's result reach the
    // parent, so it should stay within 0 to 255.
    if (child == 0)
        ::_exit(body());
    int status = 0;
    // Waits again after a signal interrupts it, so the child is reaped.
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace qv::test
