// Ports a test holds itself, as another program on the machine would hold them. Tests run side by
// side, so no test names a fixed port: each one takes a port the system hands out and builds on it.
// Linux only (the SO_REUSEADDR and SO_REUSEPORT rules used here are Linux's).
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace qv::testing {

// One bound socket and its port; closed when dropped.
class THeldPort {
public:
    THeldPort() = default;
    THeldPort(int fd, int port) : FFd(fd), FPort(port) {}
    THeldPort(THeldPort&& other) noexcept : FFd(other.FFd), FPort(other.FPort) { other.FFd = -1; }
    THeldPort& operator=(THeldPort&& other) noexcept {
        if (this != &other) {
            Close();
            FFd = other.FFd;
            FPort = other.FPort;
            other.FFd = -1;
        }
        return *this;
    }
    THeldPort(const THeldPort&) = delete;
    THeldPort& operator=(const THeldPort&) = delete;
    ~THeldPort() { Close(); }

    bool Held() const { return FFd >= 0; }
    int Port() const { return FPort; }
    void Close() {
        if (FFd >= 0)
            ::close(FFd);
        FFd = -1;
    }

private:
    int FFd = -1;
    int FPort = 0;
};

// How a held port keeps others off it.
enum class THold {
    // A TCP listener, as a program serving on the port: every other listener is refused. With
    // SO_REUSEADDR, so that connections of an earlier test lingering there do not stand in the way.
    hoListening,
    // A TCP listener with SO_REUSEPORT: refused to a listener without that option (the server's),
    // while other tests may hold the same port the same way at once. For the one port every such
    // test needs, the last one there is.
    hoSharedListening,
    // A TCP socket bound with SO_REUSEADDR that never listens: the system hands the port neither to
    // an outgoing connection nor to a bind of port 0, while a listener with SO_REUSEADDR (the
    // server's) may still take it. It keeps a port free for the server until the server comes.
    hoReserved,
    // A bound UDP socket.
    hoDatagram,
};

// Binds `port` on the IPv4 wildcard address (0: a port the system picks); a THeldPort that holds
// nothing when the bind failed, with the reason in `error`.
inline THeldPort HoldPort(THold hold, int port, std::string* error = nullptr) {
    const auto fail = [&](const char* step, int fd) {
        if (error)
            *error = std::string(step) + " of port " + std::to_string(port) + ": " + std::strerror(errno);
        if (fd >= 0)
            ::close(fd);
        return THeldPort();
    };
    const int fd = ::socket(AF_INET, hold == THold::hoDatagram ? SOCK_DGRAM : SOCK_STREAM, 0);
    if (fd < 0)
        return fail("socket", fd);
    // A program the test starts must not hold the port on after the test let it go.
    if (::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0)
        return fail("fcntl", fd);
    const int on = 1;
    const int option = hold == THold::hoSharedListening ? SO_REUSEPORT : SO_REUSEADDR;
    if (hold != THold::hoDatagram && ::setsockopt(fd, SOL_SOCKET, option, &on, sizeof on) != 0)
        return fail("setsockopt", fd);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return fail("bind", fd);
    if ((hold == THold::hoListening || hold == THold::hoSharedListening) && ::listen(fd, 16) != 0)
        return fail("listen", fd);
    socklen_t length = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return fail("getsockname", fd);
    return THeldPort(fd, ntohs(address.sin_port));
}

// `taken` consecutive TCP ports held by listeners and the port after them reserved (hoReserved),
// the first one a port the system picked: a server asked to start at Taken[0] must end on Free.
struct TTakenRun {
    std::vector<THeldPort> Taken;
    THeldPort Free;
    int First() const { return Taken.empty() ? Free.Port() : Taken.front().Port(); }
};

// Raises std::runtime_error when no such run is found in a bounded number of tries.
inline TTakenRun HoldTakenRun(std::size_t taken) {
    for (int attempt = 0; attempt < 200; ++attempt) {
        TTakenRun run;
        THeldPort first = HoldPort(taken == 0 ? THold::hoReserved : THold::hoListening, 0);
        if (!first.Held())
            break;
        int next = first.Port() + 1;
        if (taken == 0) {
            run.Free = std::move(first);
            return run;
        }
        run.Taken.push_back(std::move(first));
        while (next <= 65535 && run.Taken.size() < taken) {
            THeldPort held = HoldPort(THold::hoListening, next);
            if (!held.Held())
                break;
            run.Taken.push_back(std::move(held));
            ++next;
        }
        if (run.Taken.size() < taken || next > 65535)
            continue;
        run.Free = HoldPort(THold::hoReserved, next);
        if (run.Free.Held())
            return run;
    }
    throw std::runtime_error("no run of " + std::to_string(taken) + " free ports followed by a free one");
}

} // namespace qv::testing
