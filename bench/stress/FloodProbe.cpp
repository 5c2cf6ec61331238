// Connection flood against the TCP line server, measured from outside the serving process.
//
// A child process runs a TTcpLineServer whose handler behaves like the server's connection
// handler: it reads one line with a 5000 ms time-out and answers "QV3|ERROR|UNAUTHORIZED" (and
// counts one "unsupported protocol" log line) on an empty line, a time-out or an over-long line; a
// line of a phone gets a one-line reply. This process opens the flood (silent connections and
// connections that send one byte a second), keeps it open for a while, and meanwhile:
//   - samples the child's threads, resident memory and descriptors (/proc/<pid>/status and fd/),
//   - lets a well-behaved client on 127.0.0.1 make exchanges of one line and one reply, each on
//     a connection of its own, and records their round trips.
// Every socket talks to 127.0.0.1 (the flood comes from other loopback source addresses, so that
// it is a different host to the server than the well-behaved client). Every loop is bounded in
// count and time.
//
//   bench_stress_flood [--silent N] [--trickle N] [--hold SECONDS] [--exchanges N]
//                      [--source single|spread] [--addresses N] [--unbounded] [--server-nofile N]
//                      [--server-pid PID --port P --server-id ID --device-id ID --secret HEX]
// With --server-pid a running server is flooded instead of the child, and the well-behaved client
// is a paired phone (the scanner link client of qv-phone) that pings; nothing is counted inside it.
// --source single: the whole flood from 127.0.0.2 (one host); spread: every connection from an
// address of its own in 127.1.0.0/16, or with --addresses N from N addresses there, connection i
// from the (i mod N)-th (64 addresses of 64 connections fill the default bound exactly). --unbounded: the
// server without its configured connection bounds (it still keeps its descriptor reserve). --server-nofile:
// the serving process's descriptor limit, soft and hard, as on a system where the server cannot raise it.
#include "uPhoneClient.h"
#include "uTcpLineServer.h"
#include "uTcpLineTransport.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr const char* kUnauthorized = "QV3|ERROR|UNAUTHORIZED";

struct TOptions {
    int Silent = 1000;
    int Trickle = 1000;
    int HoldSeconds = 12;
    int Exchanges = 100;
    bool Spread = false;
    int Addresses = 0; // with Spread: 0 for one address per connection
    bool Unbounded = false;
    int ServerNoFile = 0; // 0: inherited
    // A running server instead of the child: its pid and port, and the paired phone's credentials.
    int ServerPid = 0;
    int Port = 0;
    std::string ServerId, DeviceId, Secret;
};

bool ParseOptions(int argc, char** argv, TOptions& options) {
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto number = [&](int& into, int low, int high) {
            if (i + 1 >= argc)
                return false;
            char* end = nullptr;
            long value = std::strtol(argv[++i], &end, 10);
            if (*end != '\0' || value < low || value > high)
                return false;
            into = static_cast<int>(value);
            return true;
        };
        bool ok = true;
        if (arg == "--silent")
            ok = number(options.Silent, 0, 20000);
        else if (arg == "--trickle")
            ok = number(options.Trickle, 0, 20000);
        else if (arg == "--hold")
            ok = number(options.HoldSeconds, 1, 600);
        else if (arg == "--server-nofile")
            ok = number(options.ServerNoFile, 64, 1 << 20);
        else if (arg == "--server-pid")
            ok = number(options.ServerPid, 1, INT_MAX);
        else if (arg == "--port")
            ok = number(options.Port, 1, 65535);
        else if (arg == "--server-id" && i + 1 < argc)
            options.ServerId = argv[++i];
        else if (arg == "--device-id" && i + 1 < argc)
            options.DeviceId = argv[++i];
        else if (arg == "--secret" && i + 1 < argc)
            options.Secret = argv[++i];
        else if (arg == "--addresses")
            ok = number(options.Addresses, 1, 60000);
        else if (arg == "--exchanges")
            ok = number(options.Exchanges, 1, 100000);
        else if (arg == "--source" && i + 1 < argc) {
            std::string source = argv[++i];
            ok = source == "single" || source == "spread";
            options.Spread = source == "spread";
        } else if (arg == "--unbounded")
            options.Unbounded = true;
        else
            ok = false;
        if (!ok) {
            std::fprintf(stderr, "bench_stress_flood: bad argument %s\n", arg.c_str());
            return false;
        }
    }
    return true;
}

// ---- the serving child ----------------------------------------------------------------------

struct TChildCounts {
    unsigned long long UnsupportedLines = 0;
    unsigned long long PhoneReplies = 0;
    unsigned long long RefusalReports = 0;
    unsigned long long Refused = 0;
    unsigned long long Accepted = 0;
};

int RunServerChild(const TOptions& options, int portOut, int controlIn) {
    if (options.ServerNoFile > 0) {
        // Soft and hard: the server cannot raise it, as on a system whose hard limit is that low.
        rlimit limit{static_cast<rlim_t>(options.ServerNoFile), static_cast<rlim_t>(options.ServerNoFile)};
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0)
            return 1;
    }
    std::atomic<unsigned long long> unsupported{0}, replies{0}, reports{0};
    std::mutex logLock; // the log hand-off is serialised in the server too
    qv::TTcpLineServer server([&](qv::TLineConnection& connection) {
        qv::TLineReadResult result = connection.ReadLine(5000);
        std::string error;
        switch (result.Status) {
        case qv::TLineReadStatus::lrLine:
            if (!result.Line.empty()) {
                connection.WriteLine("QV3|OK|" + result.Line.substr(0, 32), error);
                ++replies;
                break;
            }
            [[fallthrough]];
        case qv::TLineReadStatus::lrTimeout:
        case qv::TLineReadStatus::lrTooLong: {
            connection.WriteLine(kUnauthorized, error);
            std::lock_guard<std::mutex> guard(logLock);
            ++unsupported;
            break;
        }
        case qv::TLineReadStatus::lrClosed:
        case qv::TLineReadStatus::lrFailed:
            break;
        }
    });
    if (options.Unbounded)
        server.SetConnectionLimits({SIZE_MAX / 2, SIZE_MAX / 2});
    server.SetRefusalHandler([&](const qv::TConnectionRefusal&) { ++reports; });
    std::string error;
    qv::TBindFailure failure = qv::TBindFailure::bfNone;
    std::uint16_t port = 0;
    if (server.Activate(0, error, failure))
        port = server.Port();
    else
        std::fprintf(stderr, "server: %s\n", error.c_str());
    if (::write(portOut, &port, sizeof port) != sizeof port || port == 0)
        return 1;
    char byte = 0;
    while (::read(controlIn, &byte, 1) < 0 && errno == EINTR) {
    }
    server.Deactivate();
    TChildCounts counts{unsupported.load(), replies.load(), reports.load(), server.RefusedConnections(),
                        server.AcceptedConnections()};
    return ::write(portOut, &counts, sizeof counts) == sizeof counts ? 0 : 1;
}

// ---- the flood and the well-behaved client ------------------------------------------------------

struct TProcessSample {
    long Threads = 0;
    long RssKiB = 0;
    long Descriptors = 0;
};

TProcessSample Sample(pid_t pid) {
    TProcessSample sample;
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Threads:", 0) == 0)
            sample.Threads = std::atol(line.c_str() + 8);
        else if (line.rfind("VmRSS:", 0) == 0)
            sample.RssKiB = std::atol(line.c_str() + 6);
    }
    if (DIR* fds = ::opendir(("/proc/" + std::to_string(pid) + "/fd").c_str())) {
        while (::readdir(fds) != nullptr)
            ++sample.Descriptors;
        ::closedir(fds);
        sample.Descriptors -= 2; // . and ..
    }
    return sample;
}

sockaddr_in Loopback(std::uint32_t hostOrder, std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(hostOrder);
    return address;
}

// A connected socket from source (host order) to 127.0.0.1:port, or -1; waits at most deadline.
int ConnectFrom(std::uint32_t source, std::uint16_t port, std::chrono::milliseconds deadline) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    sockaddr_in from = Loopback(source, 0);
    sockaddr_in to = Loopback(INADDR_LOOPBACK, port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
        (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 && errno != EINPROGRESS)) {
        ::close(fd);
        return -1;
    }
    pollfd wait{fd, POLLOUT, 0};
    int soError = 0;
    socklen_t length = sizeof soError;
    if (::poll(&wait, 1, static_cast<int>(deadline.count())) != 1 ||
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &length) != 0 || soError != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// One exchange of the well-behaved client: connect, send a line, read the reply line, close.
// The round trip in microseconds, or -1 when it failed or took longer than deadline.
long Exchange(std::uint16_t port, int number, std::chrono::milliseconds deadline) {
    const auto start = Clock::now();
    const auto end = start + deadline;
    int fd = ConnectFrom(INADDR_LOOPBACK, port, deadline);
    if (fd < 0)
        return -1;
    std::string line = "QV3|HELLO|phone|" + std::to_string(number) + "\r\n";
    std::string expected = "QV3|OK|QV3|HELLO|phone|" + std::to_string(number) + "\r\n";
    bool ok = ::send(fd, line.data(), line.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(line.size());
    std::string received;
    while (ok && received.find('\n') == std::string::npos) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        pollfd wait{fd, POLLIN, 0};
        if (left <= 0 || ::poll(&wait, 1, static_cast<int>(left)) != 1)
            ok = false;
        else {
            char buffer[256];
            ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
            if (got <= 0)
                ok = false;
            else
                received.append(buffer, static_cast<std::size_t>(got));
        }
    }
    ::close(fd);
    if (!ok || received != expected)
        return -1;
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count());
}

// One ping of the paired phone over a connection of its own; the round trip in microseconds or -1.
long PhonePing(const TOptions& options, std::int64_t& sequence) {
    const auto start = Clock::now();
    qv::TPhoneState phone{
        options.ServerId, "127.0.0.1", options.Port, options.DeviceId, "stress phone", options.Secret, 0};
    std::string error;
    auto transport = qv::TTcpLineTransport::Connect("127.0.0.1", options.Port, 10000, error);
    if (!transport)
        return -1;
    std::int64_t used = 0;
    qv::TPhoneOutcome outcome = qv::SendPing(
        *transport, phone,
        [&](std::int64_t& number, std::string&) {
            number = sequence++;
            return true;
        },
        used);
    if (!outcome.Ok()) {
        std::fprintf(stderr, "phone: %s\n", outcome.Message.c_str());
        return -1;
    }
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count());
}

// In microseconds; -1 when there are no values.
long Percentile(std::vector<long> values, double fraction) {
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    std::size_t index = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(index, values.size() - 1)];
}

// Microseconds as milliseconds for printing; a round trip is far below where a double loses digits.
double Milliseconds(long microseconds) {
    return static_cast<double>(microseconds) / 1000.0;
}

} // namespace

int main(int argc, char** argv) {
    TOptions options;
    if (!ParseOptions(argc, argv, options))
        return 2;
    std::signal(SIGPIPE, SIG_IGN);
    qv::RaiseOpenFileLimit(static_cast<std::size_t>(options.Silent + options.Trickle) + 256);

    const bool external = options.ServerPid > 0;
    if (external && (options.Port == 0 || options.ServerId.empty() || options.DeviceId.empty() ||
                     options.Secret.empty())) {
        std::fprintf(
            stderr, "bench_stress_flood: --server-pid needs --port, --server-id, --device-id and --secret\n");
        return 2;
    }
    int toParent[2], toChild[2];
    if (::pipe(toParent) != 0 || ::pipe(toChild) != 0)
        return 1;
    pid_t child = external ? static_cast<pid_t>(options.ServerPid) : ::fork();
    if (child < 0)
        return 1;
    if (!external && child == 0) {
        ::close(toParent[0]);
        ::close(toChild[1]);
        ::_exit(RunServerChild(options, toParent[1], toChild[0]));
    }
    ::close(toParent[1]);
    ::close(toChild[0]);
    std::uint16_t port = static_cast<std::uint16_t>(options.Port);
    if (!external && (::read(toParent[0], &port, sizeof port) != sizeof port || port == 0)) {
        std::fprintf(stderr, "the server did not start\n");
        ::close(toChild[1]);
        ::waitpid(child, nullptr, 0);
        return 1;
    }

    const TProcessSample idle = Sample(child);
    const std::uint32_t single = (127u << 24) | 2u;
    auto sourceOf = [&](int i) {
        // 127.1.x.y with y in 1..250, never 127.0.0.1 (the well-behaved client's address).
        const int address = options.Addresses > 0 ? i % options.Addresses : i;
        return options.Spread ? (127u << 24) | (1u << 16) | (static_cast<std::uint32_t>(address / 250) << 8) |
                                    static_cast<std::uint32_t>(1 + address % 250)
                              : single;
    };

    // The flood: silent connections first, then the trickling ones.
    std::vector<int> silent, trickle;
    int connectFailures = 0;
    const auto floodStart = Clock::now();
    for (int i = 0; i < options.Silent + options.Trickle; ++i) {
        int fd = ConnectFrom(sourceOf(i), port, 3000ms);
        if (fd < 0) {
            ++connectFailures;
            continue;
        }
        (i < options.Silent ? silent : trickle).push_back(fd);
    }
    const double floodSeconds = std::chrono::duration<double>(Clock::now() - floodStart).count();

    // Hold: the trickling ones send a byte a second; the well-behaved client makes its exchanges
    // spread over the hold; the child is sampled all along.
    TProcessSample peak = Sample(child);
    std::vector<long> roundTrips;
    int exchangeFailures = 0;
    int trickleSendFailures = 0;
    const auto holdStart = Clock::now();
    const auto holdEnd = holdStart + std::chrono::seconds(options.HoldSeconds);
    const auto exchangeGap = std::chrono::duration_cast<Clock::duration>(
        std::chrono::seconds(options.HoldSeconds) * 0.8 / options.Exchanges);
    auto nextTrickle = holdStart;
    // The exchanges fill the middle 80 % of the hold, so that all of them happen within it.
    auto nextExchange = holdStart + std::chrono::duration_cast<Clock::duration>(
                                        std::chrono::seconds(options.HoldSeconds) * 0.1);
    int exchangesDone = 0;
    std::int64_t phoneSequence = 1;
    for (int round = 0; round < 1000000 && Clock::now() < holdEnd; ++round) {
        const auto now = Clock::now();
        if (now >= nextTrickle) {
            for (int fd : trickle)
                if (::send(fd, "x", 1, MSG_NOSIGNAL | MSG_DONTWAIT) != 1)
                    ++trickleSendFailures;
            nextTrickle += 1s;
        }
        if (exchangesDone < options.Exchanges && now >= nextExchange) {
            long micros =
                external ? PhonePing(options, phoneSequence) : Exchange(port, exchangesDone, 10000ms);
            if (micros < 0)
                ++exchangeFailures;
            else
                roundTrips.push_back(micros);
            ++exchangesDone;
            nextExchange += exchangeGap;
        }
        TProcessSample now_ = Sample(child);
        peak.Threads = std::max(peak.Threads, now_.Threads);
        peak.RssKiB = std::max(peak.RssKiB, now_.RssKiB);
        peak.Descriptors = std::max(peak.Descriptors, now_.Descriptors);
        std::this_thread::sleep_for(20ms); // the sampling period of a bounded loop
    }
    const double holdSeconds = std::chrono::duration<double>(Clock::now() - holdStart).count();

    // Connections the server still holds open at the end of the hold are those it serves.
    int servedAtEnd = 0;
    for (auto* group : {&silent, &trickle})
        for (int fd : *group) {
            char buffer[512];
            ssize_t got = 0;
            bool ended = false;
            for (int reads = 0; reads < 64; ++reads) {
                got = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
                if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
                    ended = true;
                    break;
                }
                if (got < 0)
                    break;
            }
            if (!ended)
                ++servedAtEnd;
            ::close(fd);
        }

    ::close(toChild[1]); // the child stops its server
    TChildCounts counts;
    bool haveCounts = false;
    int status = 0;
    if (!external) {
        haveCounts = ::read(toParent[0], &counts, sizeof counts) == sizeof counts;
        ::waitpid(child, &status, 0);
    }
    const bool serverAlive = external ? ::kill(child, 0) == 0 : WIFEXITED(status) && WEXITSTATUS(status) == 0;

    const int floodWanted = options.Silent + options.Trickle;
    const std::string sources = !options.Spread ? "one host (127.0.0.2)"
                                : options.Addresses > 0
                                    ? std::to_string(options.Addresses) + " addresses in turn (127.1.0.0/16)"
                                    : "one address each (127.1.0.0/16)";
    std::printf("flood: %d silent + %d trickling connections from %s, %s\n", options.Silent, options.Trickle,
                sources.c_str(),
                external            ? "the running server (pid given), a paired phone pinging"
                : options.Unbounded ? "line server WITHOUT its configured bounds"
                                    : "line server with its connection bounds");
    if (options.ServerNoFile > 0)
        std::printf("  server descriptor limit: %d (soft and hard)\n", options.ServerNoFile);
    std::printf("  connects: %d of %d succeeded in %.2f s\n", floodWanted - connectFailures, floodWanted,
                floodSeconds);
    std::printf("  server idle: threads %ld, RSS %ld KiB, descriptors %ld\n", idle.Threads, idle.RssKiB,
                idle.Descriptors);
    std::printf("  server peak: threads %ld, RSS %ld KiB, descriptors %ld\n", peak.Threads, peak.RssKiB,
                peak.Descriptors);
    std::printf("  flood connections still served at the end of the hold: %d\n", servedAtEnd);
    std::printf("  well-behaved client: %zu of %d exchanges answered; round trip p50 %.2f ms, p99 %.2f ms, "
                "max %.2f ms\n",
                roundTrips.size(), options.Exchanges, Milliseconds(Percentile(roundTrips, 0.5)),
                Milliseconds(Percentile(roundTrips, 0.99)), Milliseconds(Percentile(roundTrips, 1.0)));
    if (haveCounts) {
        std::printf("  log: %llu \"unsupported protocol\" lines in %.1f s of hold (%.0f a second); "
                    "%llu refusal reports for %llu refused connections\n",
                    counts.UnsupportedLines, holdSeconds,
                    static_cast<double>(counts.UnsupportedLines) / holdSeconds, counts.RefusalReports,
                    counts.Refused);
    }
    std::printf("  trickle sends that failed (connection closed by the server): %d\n", trickleSendFailures);
    const bool served = exchangeFailures == 0 && static_cast<int>(roundTrips.size()) == options.Exchanges;
    std::printf("  verdict: the well-behaved client was %s; the server %s\n",
                served ? "served every time" : "REFUSED or lost", serverAlive ? "ran on" : "DIED");
    return served && serverAlive ? 0 : 1;
}
