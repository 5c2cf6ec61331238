// Many short connections, each from an address of its own, against a running server: the memory
// that such a flood leaves behind.
//
// Every connection comes from its own loopback address (127.16.0.1 onwards, so none of them is a
// host the server has seen), sends one line that is not a request, reads the refusal, and closes
// (the server keeps a connection open for the next request). Some threads keep this up until the count is
// reached or the time is up. Meanwhile the server's resident size and threads (/proc/<pid>/status) are
// sampled; after the flood they are sampled for a while longer, to see what the server gives back once the
// flood has ended.
//
//   bench_stress_churn --server-pid PID --port P [--connections N] [--seconds S] [--threads T]
//                      [--after SECONDS]
// Prints the resident size and thread count before, at the peak, at the end of the flood and
// --after seconds later (default 10), and the connections made and refused by the server.
#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct TOptions {
    int ServerPid = 0;
    int Port = 0;
    int Connections = 100000;
    int Seconds = 45;
    int Threads = 32;
    int AfterSeconds = 10;
};

bool ParseOptions(int argc, char** argv, TOptions& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto number = [&](int& into, long low, long high) {
            if (i + 1 >= argc)
                return false;
            char* end = nullptr;
            const long value = std::strtol(argv[++i], &end, 10);
            if (*end != '\0' || value < low || value > high)
                return false;
            into = static_cast<int>(value);
            return true;
        };
        bool ok = false;
        if (arg == "--server-pid")
            ok = number(options.ServerPid, 1, INT_MAX);
        else if (arg == "--port")
            ok = number(options.Port, 1, 65535);
        else if (arg == "--connections")
            ok = number(options.Connections, 1, 4000000); // well inside 127.16.0.0 to 127.254.255.254
        else if (arg == "--seconds")
            ok = number(options.Seconds, 1, 600);
        else if (arg == "--threads")
            ok = number(options.Threads, 1, 256);
        else if (arg == "--after")
            ok = number(options.AfterSeconds, 0, 600);
        if (!ok) {
            std::fprintf(stderr, "bench_stress_churn: bad argument %s\n", arg.c_str());
            return false;
        }
    }
    if (options.ServerPid == 0 || options.Port == 0) {
        std::fprintf(stderr, "bench_stress_churn: --server-pid and --port are needed\n");
        return false;
    }
    return true;
}

struct TSample {
    long RssKiB = 0;
    long Threads = 0;
};

TSample Sample(int pid) {
    TSample sample;
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string key;
    while (status >> key) {
        if (key == "VmRSS:")
            status >> sample.RssKiB;
        else if (key == "Threads:")
            status >> sample.Threads;
        status.ignore(4096, '\n');
    }
    return sample;
}

// The n-th address of the flood, in host order: 127.16.0.1 onwards, skipping the .0 and .255 of
// every /24 so that no address looks like a network or broadcast address to anyone.
std::uint32_t FloodAddress(std::uint32_t n) {
    const std::uint32_t block = n / 254, host = n % 254 + 1;
    return (127u << 24) + (16u << 16) + (block << 8) + host;
}

// One connection from `source`: a line that is no request, the server's answer read (for at most
// 2 s), closed. True when the server answered with an error.
bool Churn(std::uint32_t source, int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = htonl(source);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool answered = false;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) == 0 &&
        ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
        static const char kLine[] = "NOT A REQUEST\n";
        if (::send(fd, kLine, sizeof kLine - 1, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof kLine - 1)) {
            const auto deadline = Clock::now() + 2s;
            std::string reply;
            char buffer[512];
            while (Clock::now() < deadline && reply.find('\n') == std::string::npos) {
                pollfd poller{fd, POLLIN, 0};
                const int left = static_cast<int>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
                if (::poll(&poller, 1, std::max(left, 1)) <= 0)
                    break;
                const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
                if (got <= 0)
                    break;
                reply.append(buffer, static_cast<std::size_t>(got));
            }
            answered = reply.find("|ERROR|") != std::string::npos;
        }
    }
    ::close(fd);
    return answered;
}

} // namespace

int main(int argc, char** argv) {
    TOptions options;
    if (!ParseOptions(argc, argv, options))
        return 2;
    if (::kill(options.ServerPid, 0) != 0) {
        std::fprintf(stderr, "bench_stress_churn: no process %d\n", options.ServerPid);
        return 2;
    }

    const TSample before = Sample(options.ServerPid);
    std::atomic<bool> flooding{true};
    std::mutex peakLock;
    TSample peak = before;
    std::thread sampler([&] {
        while (flooding.load()) {
            const TSample now = Sample(options.ServerPid);
            {
                std::lock_guard<std::mutex> guard(peakLock);
                peak.RssKiB = std::max(peak.RssKiB, now.RssKiB);
                peak.Threads = std::max(peak.Threads, now.Threads);
            }
            std::this_thread::sleep_for(50ms); // the sampling period
        }
    });

    std::atomic<std::uint32_t> next{0};
    std::atomic<unsigned long> made{0}, answered{0};
    const auto started = Clock::now();
    const auto deadline = started + std::chrono::seconds(options.Seconds);
    std::vector<std::thread> workers;
    for (int t = 0; t < options.Threads; ++t) {
        workers.emplace_back([&] {
            for (;;) {
                const std::uint32_t n = next.fetch_add(1);
                if (n >= static_cast<std::uint32_t>(options.Connections) || Clock::now() >= deadline)
                    return;
                ++made;
                if (Churn(FloodAddress(n), options.Port))
                    ++answered;
            }
        });
    }
    for (std::thread& worker : workers)
        worker.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    flooding = false;
    sampler.join();
    const TSample end = Sample(options.ServerPid);

    // After the flood: the server's threads wind down and it may give memory back. The lowest
    // resident size in the window and the one at its end are both shown.
    TSample lowest = end;
    const auto afterEnd = Clock::now() + std::chrono::seconds(options.AfterSeconds);
    TSample after = end;
    while (Clock::now() < afterEnd) {
        std::this_thread::sleep_for(100ms); // the sampling period
        after = Sample(options.ServerPid);
        lowest.RssKiB = std::min(lowest.RssKiB, after.RssKiB);
        lowest.Threads = std::min(lowest.Threads, after.Threads);
    }

    const bool alive = ::kill(options.ServerPid, 0) == 0;
    std::printf(
        "  %lu connections from as many addresses in %.1f s (%.0f a second), %lu refused by the server\n",
        made.load(), seconds, static_cast<double>(made.load()) / std::max(seconds, 0.001), answered.load());
    auto mib = [](long kib) { return static_cast<double>(kib) / 1024.0; };
    std::printf(
        "  server resident size: before %.1f MiB, peak %.1f MiB, at the end %.1f MiB, %d s after %.1f MiB"
        " (lowest %.1f MiB)\n",
        mib(before.RssKiB), mib(peak.RssKiB), mib(end.RssKiB), options.AfterSeconds, mib(after.RssKiB),
        mib(lowest.RssKiB));
    std::printf("  server threads: before %ld, peak %ld, at the end %ld, %d s after %ld\n", before.Threads,
                peak.Threads, end.Threads, options.AfterSeconds, after.Threads);
    std::printf("  server still running: %s\n", alive ? "yes" : "NO");
    return alive && answered.load() > 0 ? 0 : 1;
}
