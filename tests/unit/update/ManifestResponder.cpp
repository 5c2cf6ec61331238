/*
 * Serves scripted HTTP replies over loopback sockets, and provides ports where a connect hangs or
 * is refused. One thread accepts connections and starts a further thread for each, which reads the
 * request head, records it and then acts on the mode in force at that moment. The reply, the mode,
 * the recorded requests and the open connections are shared under one mutex, and a single
 * condition variable announces new requests, releases and stopping. Stopping sets a flag, shuts
 * the connections down, writes to a wake pipe and joins the threads before it closes the listener
 * and the pipe.
 */
#include "ManifestResponder.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace qv::test {
namespace {

// Checked before each read, so a head may pass it by up to one 4096-byte buffer: at exactly 65536
// bytes ReadHead still reads once more.
constexpr std::size_t kMaxHeadBytes = 64 * 1024;

[[noreturn]] void ThrowSystemError(const char* what) {
    throw std::system_error(errno, std::generic_category(), what);
}

sockaddr_in Loopback(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

std::uint16_t BoundPort(int socket) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        ThrowSystemError("getsockname");
    return ntohs(address.sin_port);
}

int BoundLoopbackSocket() {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        ThrowSystemError("socket");
    // Port 0 lets the system choose a free port; BoundPort reads the choice back.
    const sockaddr_in address = Loopback(0);
    if (::bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(s);
        ThrowSystemError("bind");
    }
    return s;
}

// False when the client went away (there is nothing to tell it).
bool SendAll(int socket, std::string_view bytes) {
    while (!bytes.empty()) {
        // Without MSG_NOSIGNAL, writing to a connection the client has closed would raise SIGPIPE
        // and could kill the whole test process. A send may take only part of the bytes, so the
        // loop goes on with the rest.
        const ssize_t sent = ::send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent <= 0) {
            if (sent < 0 && errno == EINTR)
                continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

// An empty Raw counts as not set. Otherwise Content-Length comes from the body itself, so
// TReply::Json("x") announces 1 and an empty body announces 0.
std::string Render(const TReply& reply) {
    if (!reply.Raw.empty())
        return reply.Raw;
    std::string text = "HTTP/1.1 " + std::to_string(reply.Status) + " " + reply.Reason + "\r\n";
    for (const auto& [name, value] : reply.Headers)
        text += name + ": " + value + "\r\n";
    text += "Content-Length: " + std::to_string(reply.Body.size()) + "\r\nConnection: close\r\n\r\n";
    return text + reply.Body;
}

} // namespace

TReply TReply::Json(std::string body) {
    TReply reply;
    reply.Headers = {{"Content-Type", "application/json"}};
    reply.Body = std::move(body);
    return reply;
}

void KeepHttpOffProxies() {
    for (const char* name : {"no_proxy", "NO_PROXY"})
        ::setenv(name, "*", 1);
}

TManifestResponder::TManifestResponder() {
    KeepHttpOffProxies();
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0)
        ThrowSystemError("pipe2");
    FWakeRead = pipe[0];
    FWakeWrite = pipe[1];
    FListener = BoundLoopbackSocket();
    if (::listen(FListener, 16) != 0) {
        // Stop makes system calls that may overwrite errno, so the cause is kept first.
        const int error = errno;
        Stop();
        throw std::system_error(error, std::generic_category(), "listen");
    }
    FPort = BoundPort(FListener);
    // Started last: the thread uses the listener and the wake pipe, and setenv above must not run
    // beside other threads.
    FAcceptor = std::thread(&TManifestResponder::AcceptLoop, this);
}

TManifestResponder::~TManifestResponder() {
    Stop();
}

std::string TManifestResponder::URL(std::string_view pathAndQuery) const {
    return "http://127.0.0.1:" + std::to_string(FPort) + std::string(pathAndQuery);
}

void TManifestResponder::SetReply(TReply reply) {
    std::lock_guard lock(FLock);
    FReply = std::move(reply);
}

void TManifestResponder::SetMode(TMode mode) {
    std::lock_guard lock(FLock);
    FMode = mode;
    // A release lasts until the mode is set again, so without this reset a new Hold would answer
    // at once.
    FReleased = false;
}

void TManifestResponder::ReleaseHeld() {
    {
        std::lock_guard lock(FLock);
        FReleased = true;
    }
    FChanged.notify_all();
}

std::vector<std::string> TManifestResponder::Requests() const {
    std::lock_guard lock(FLock);
    return FRequests;
}

bool TManifestResponder::WaitForRequests(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(FLock);
    // The predicate is tested before waiting, so requests that came earlier count, and a count of
    // 0 returns true immediately.
    return FChanged.wait_for(lock, timeout, [&] { return FRequests.size() >= count; });
}

std::size_t TManifestResponder::AcceptedConnections() const {
    std::lock_guard lock(FLock);
    return FAccepted;
}

// The order matters: the flag first, then the wake-ups, then the joins, and the descriptors last,
// because the threads still poll them until they end.
void TManifestResponder::Stop() {
    std::vector<std::thread> servers;
    {
        std::lock_guard lock(FLock);
        // A later call finds the flag set and returns, so the destructor may follow an explicit
        // Stop.
        if (FStopping)
            return;
        FStopping = true;
        // Wakes connections blocked in a read; their threads close them.
        for (const int connection : FConnections)
            ::shutdown(connection, SHUT_RDWR);
    }
    FChanged.notify_all();
    if (FWakeWrite >= 0) {
        // The byte is never read back, so the pipe stays readable and wakes every poll on it,
        // present or future, not just one.
        const char byte = 0;
        [[maybe_unused]] const ssize_t written = ::write(FWakeWrite, &byte, 1);
    }
    if (FAcceptor.joinable())
        FAcceptor.join();
    {
        // With the acceptor joined, no further thread can be added to the list. The joins below
        // happen outside the lock because each Serve needs it to finish.
        std::lock_guard lock(FLock);
        servers.swap(FServers);
    }
    for (std::thread& server : servers)
        server.join();
    for (int* fd : {&FListener, &FWakeRead, &FWakeWrite}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
}

void TManifestResponder::AcceptLoop() {
    for (;;) {
        pollfd fds[2] = {{FListener, POLLIN, 0}, {FWakeRead, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        // Looked at before the listener, so stopping wins when a connection is waiting as well.
        if (fds[1].revents != 0)
            return;
        const int connection = ::accept4(FListener, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0)
            continue;
        // Holding the lock from the check to the registration leaves no gap: either Stop finds
        // this connection in the list and shuts it down, or this thread sees the flag and closes
        // it.
        std::lock_guard lock(FLock);
        if (FStopping) {
            ::close(connection);
            return;
        }
        ++FAccepted;
        FConnections.push_back(connection);
        FServers.emplace_back(&TManifestResponder::Serve, this, connection);
    }
}

bool TManifestResponder::ReadHead(int connection, std::string& head) {
    char buffer[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
        if (head.size() > kMaxHeadBytes)
            return false;
        pollfd fds[2] = {{connection, POLLIN, 0}, {FWakeRead, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        // Also gives up on a client that connected but sent nothing, which would otherwise keep
        // Stop waiting in its join.
        if (fds[1].revents != 0)
            return false;
        const ssize_t received = ::recv(connection, buffer, sizeof buffer, 0);
        if (received <= 0)
            return false;
        head.append(buffer, static_cast<std::size_t>(received));
    }
    // Drops whatever arrived after the blank line. For "GET / HTTP/1.1" followed directly by the
    // blank line, the match is at 14 and 18 bytes remain.
    head.resize(head.find("\r\n\r\n") + 4);
    return true;
}

void TManifestResponder::Serve(int connection) {
    std::string head;
    if (ReadHead(connection, head)) {
        std::unique_lock lock(FLock);
        FRequests.push_back(head);
        FChanged.notify_all();
        // Read once per request: a later SetMode does not move a connection that is already being
        // served to another mode.
        const TMode mode = FMode;
        const auto stopping = [this] { return FStopping; };
        switch (mode) {
        case TMode::Answer:
        case TMode::Hold: {
            if (mode == TMode::Hold)
                FChanged.wait(lock, [&] { return FStopping || FReleased; });
            // Decided while the lock is held; a held connection woken by Stop is closed without a
            // reply.
            const bool answer = !FStopping;
            const std::string reply = Render(FReply); // as it is now: a held reply may have changed
            // Sending can block on a slow client, and Stop needs this lock to shut the connection
            // down and so end the send.
            lock.unlock();
            if (answer)
                SendAll(connection, reply);
            break;
        }
        case TMode::NeverAnswer:
            FChanged.wait(lock, stopping);
            break;
        case TMode::AnswerThenStayOpen: {
            const std::string reply = Render(FReply);
            lock.unlock();
            SendAll(connection, reply);
            // The wait needs the lock again. If Stop ran during the send, the predicate is already
            // true and the wait returns at once.
            lock.lock();
            FChanged.wait(lock, stopping);
            break;
        }
        case TMode::Endless:
            lock.unlock();
            SendEndless(connection);
            break;
        }
    }
    std::lock_guard lock(FLock);
    // Removed and closed under one lock, so Stop cannot shut down a descriptor number that has
    // been closed and given to something else.
    std::erase(FConnections, connection);
    ::close(connection);
}

void TManifestResponder::SendEndless(int connection) {
    // No Content-Length: the body ends only when the connection does.
    if (!SendAll(connection, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n"
                             "{\"version\":\"1.0.3\",\"notes\":\""))
        return;
    // The opening sent above leaves a JSON string unclosed, and each chunk only lengthens it, so
    // the document never becomes complete.
    const std::string chunk(16 * 1024, 'a');
    for (;;) {
        {
            std::lock_guard lock(FLock);
            if (FStopping)
                return;
        }
        // Fails once the client has closed (or Stop has shut the connection down).
        if (!SendAll(connection, chunk))
            return;
    }
}

// FListener is declared before FPort and so is initialised first, which BoundPort relies on.
TStallingPort::TStallingPort() : FListener(BoundLoopbackSocket()), FPort(BoundPort(FListener)) {
    // A backlog of 0 still queues one connection; every later request finds the queue full.
    if (::listen(FListener, 0) != 0) {
        const int error = errno;
        CloseAll();
        throw std::system_error(error, std::generic_category(), "listen");
    }
    const sockaddr_in address = Loopback(FPort);
    // Fills the queue by trial, since its real size is up to the system. If one connection fits,
    // the first probe is kept, the second gets no answer within 200 ms, and the constructor
    // returns. Sixteen accepted probes count as failure.
    for (int attempt = 0; attempt < 16; ++attempt) {
        const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (probe < 0) {
            const int error = errno;
            CloseAll();
            throw std::system_error(error, std::generic_category(), "socket");
        }
        const bool connected =
            ::connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        pollfd wait{probe, POLLOUT, 0};
        if (connected || ::poll(&wait, 1, 200) > 0) {
            // Kept open until CloseAll so that it goes on occupying its place in the queue.
            FQueued.push_back(probe); // taken into the queue
            continue;
        }
        // This request was dropped: the queue is full, and stays so while nothing accepts.
        ::close(probe);
        return;
    }
    CloseAll();
    throw std::runtime_error("the listener's queue did not fill up");
}

TStallingPort::~TStallingPort() {
    CloseAll();
}

std::string TStallingPort::URL() const {
    return "http://127.0.0.1:" + std::to_string(FPort) + "/quorvane/latest.json";
}

void TStallingPort::CloseAll() {
    for (const int fd : FQueued)
        ::close(fd);
    FQueued.clear();
    if (FListener >= 0)
        ::close(FListener);
    FListener = -1;
}

bool ConnectionAttemptPending(std::uint16_t port) {
    // Lines of "sl local_address rem_address st ...", addresses as hex "IP:PORT"; state 02 is SYN-SENT.
    std::ifstream table("/proc/net/tcp");
    char wanted[16];
    std::snprintf(wanted, sizeof wanted, "0100007F:%04X", static_cast<unsigned>(port));
    std::string line;
    std::getline(table, line); // the heading
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        if (fields >> slot >> local >> remote >> state && remote == wanted && state == "02")
            return true;
    }
    return false;
}

// Never calls listen, which is what makes the system refuse connections. FSocket must stay
// declared before FPort, whose initialiser reads it.
TRefusingPort::TRefusingPort() : FSocket(BoundLoopbackSocket()), FPort(BoundPort(FSocket)) {}

TRefusingPort::~TRefusingPort() {
    ::close(FSocket);
}

} // namespace qv::test
