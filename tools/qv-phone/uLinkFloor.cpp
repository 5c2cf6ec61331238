#include "uLinkFloor.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <thread>

#include "uDurableFile.h"
#include "uSystemError.h"
#include "uTcpLineTransport.h"

namespace qv {
namespace {

using TClock = std::chrono::steady_clock;

double MillisecondsSince(TClock::time_point start) {
    return std::chrono::duration<double, std::milli>(TClock::now() - start).count();
}

// A listener on 127.0.0.1 whose one connection is served by a thread that sends back every byte
// it receives: a round trip with nothing in it but the two wake-ups and the loopback.
class TLoopbackEcho {
public:
    TLoopbackEcho() {
        FListener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (FListener < 0 || ::bind(FListener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(FListener, 1) != 0 ||
            ::getsockname(FListener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            const int error = errno;
            if (FListener >= 0) {
                ::close(FListener);
            }
            throw std::runtime_error("cannot listen on 127.0.0.1 for the round trips: " +
                                     SystemErrorText(error));
        }
        FPort = ntohs(address.sin_port);
        FThread = std::thread([this] { Serve(); });
    }
    ~TLoopbackEcho() {
        ::shutdown(FListener, SHUT_RDWR); // ends a wait in accept()
        FThread.join();
        ::close(FListener);
    }
    TLoopbackEcho(const TLoopbackEcho&) = delete;
    TLoopbackEcho& operator=(const TLoopbackEcho&) = delete;

    int Port() const { return FPort; }

private:
    void Serve() {
        const int fd = ::accept(FListener, nullptr, nullptr);
        if (fd < 0) {
            return;
        }
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0 || ::send(fd, buffer, static_cast<std::size_t>(n), MSG_NOSIGNAL) != n) {
                break;
            }
        }
        ::close(fd);
    }

    int FListener = -1;
    int FPort = 0;
    std::thread FThread;
};

std::vector<double> RoundTrips(int samples) {
    TLoopbackEcho echo;
    std::string error;
    const auto connection =
        TTcpLineTransport::Connect("127.0.0.1", echo.Port(), kDefaultPhoneTimeoutMs, error);
    if (!connection) {
        throw std::runtime_error(error);
    }
    std::vector<double> times;
    std::string line;
    for (int i = 0; i < samples; ++i) {
        const TClock::time_point start = TClock::now();
        if (!connection->WriteLine("QV3|PING", error) || !connection->ReadLine(line, error)) {
            throw std::runtime_error(error);
        }
        times.push_back(MillisecondsSince(start));
    }
    return times;
}

std::vector<double> DurableWrites(const std::string& folder, std::size_t fileBytes, int samples) {
    const std::string path = folder + "/.qv-link-floor-" + std::to_string(::getpid());
    const std::string contents(fileBytes, 'x');
    std::vector<double> times;
    try {
        for (int i = 0; i < samples; ++i) {
            const TClock::time_point start = TClock::now();
            WriteFileDurably(path, contents, 0600);
            times.push_back(MillisecondsSince(start));
        }
    } catch (...) {
        std::remove(path.c_str());
        throw;
    }
    std::remove(path.c_str());
    return times;
}

} // namespace

double MedianOf(std::vector<double> values) {
    if (values.empty()) {
        return 0;
    }
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

TLinkFloor MeasureLinkFloor(const std::string& folder, std::size_t fileBytes, int samples) {
    TLinkFloor floor;
    floor.DurableWriteMs = MedianOf(DurableWrites(folder, fileBytes, samples));
    floor.RoundTripMs = MedianOf(RoundTrips(samples));
    return floor;
}

} // namespace qv
