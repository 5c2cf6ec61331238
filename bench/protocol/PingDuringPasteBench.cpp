// Phone B's PING (connect, HELLO, CHALLENGE, PING, OK) while phone A's scan is being pasted and the
// paste holds the main thread for 500 ms, as an X11 paste does when the focused application never
// fetches the text; against B's PING on an idle server, in the same run. Nothing of a PING needs
// the main thread or waits for A's delivery, so the ratio of the two is the figure (goal: at most
// 1.5). B pings throughout; idle and busy spans of equal length take turns, 20 of each, so that a
// change in the machine's load touches both alike. This server's store is on a memory file system
// when there is one: every PING writes it durably, and a busy disk's flushes would otherwise drown
// the wait this looks for.
#include <benchmark/benchmark.h>

#include "LinkBenchServer.h"
#include "uPhoneBench.h"
#include "uPhoneClient.h"
#include "uTcpLineTransport.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using TClock = std::chrono::steady_clock;
using qv::bench::TBenchServer;

constexpr auto kPasteHold = 500ms;
constexpr int kRounds = 20;
constexpr int kPhoneTimeoutMs = 10000;

double MillisecondsSince(TClock::time_point start) {
    return std::chrono::duration<double, std::milli>(TClock::now() - start).count();
}

// A paired phone whose sequence numbers live in memory: the exchange alone is timed.
class TPhone {
public:
    explicit TPhone(TBenchServer& server) {
        const TBenchServer::TPhone paired = server.AddPhone();
        FState.ServerId = server.Store().ServerId();
        FState.Host = "127.0.0.1";
        FState.Port = server.Link().ServerPort();
        FState.DeviceId = paired.DeviceId;
        FState.SecretHex = paired.SecretHex;
    }

    // The whole exchange on a new connection, in ms; raises when it fails.
    double Ping() {
        return Exchange([&](qv::TLineTransport& line, const qv::TSequenceSource& next,
                            std::int64_t& sequence) { return qv::SendPing(line, FState, next, sequence); });
    }
    double Scan() {
        return Exchange(
            [&](qv::TLineTransport& line, const qv::TSequenceSource& next, std::int64_t& sequence) {
                return qv::SendScan(line, FState, "4006381333931", "ENTER", next, sequence);
            });
    }

private:
    template <typename TSend> double Exchange(const TSend& send) {
        const TClock::time_point began = TClock::now();
        std::string error;
        std::unique_ptr<qv::TTcpLineTransport> line =
            qv::TTcpLineTransport::Connect(FState.Host, FState.Port, kPhoneTimeoutMs, error);
        if (!line) {
            throw std::runtime_error(error);
        }
        const qv::TSequenceSource next = [this](std::int64_t& sequence, std::string&) {
            sequence = ++FState.LastSequence;
            return true;
        };
        std::int64_t sequence = 0;
        const qv::TPhoneOutcome outcome = send(*line, next, sequence);
        if (!outcome.Ok()) {
            throw std::runtime_error(outcome.Message);
        }
        return MillisecondsSince(began);
    }

    qv::TPhoneState FState;
};

// The spans of a run as phone B sees them: the idle span of round r, the busy span of round r
// (A's paste holds the main thread), or neither, between them.
constexpr int kBetweenSpans = 0;
constexpr int IdleSpan(int round) {
    return 2 * round + 1;
}
constexpr int BusySpan(int round) {
    return 2 * round + 2;
}

double Median(const std::vector<double>& samples) {
    return qv::SummarizeLatencies(samples).P50Ms;
}

void BM_PingWhilePasteWaits(benchmark::State& state) {
    TBenchServer server(::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "");
    TPhone phoneA(server);
    TPhone phoneB(server);
    std::atomic<int> span{kBetweenSpans};
    std::atomic<bool> stop{false};
    // Written by B's thread only, read once it has ended.
    std::vector<std::vector<double>> samples(static_cast<std::size_t>(BusySpan(kRounds - 1)) + 1);
    std::vector<double> scans;
    int round = 0;
    server.Host().SetPasteHook([&] {
        span = BusySpan(round);
        std::this_thread::sleep_for(kPasteHold);
        span = kBetweenSpans;
    });
    // B pings without a pause, from one thread, for the whole run. A PING counts for the span in
    // which it began, so one that had to wait for the paste to end would show its wait.
    auto phoneBPings = std::async(std::launch::async, [&] {
        while (!stop) {
            const int began = span;
            const double ms = phoneB.Ping();
            if (began != kBetweenSpans) {
                samples[static_cast<std::size_t>(began)].push_back(ms);
            }
        }
    });
    try {
        for (auto _ : state) {
            for (round = 0; round < kRounds; ++round) {
                // The main thread waits for work, as an idle event loop does, as long as a paste.
                span = IdleSpan(round);
                server.Host().ServeWhile([] { std::this_thread::sleep_for(kPasteHold); });
                span = kBetweenSpans;
                scans.push_back(server.Host().ServeWhile([&] { return phoneA.Scan(); }));
            }
        }
        // B's last PING may still need the main thread: it is served until B is done.
        server.Host().ServeWhile([&] {
            stop = true;
            phoneBPings.get();
        });
    } catch (const std::exception& error) {
        stop = true;
        server.Host().SetPasteHook({});
        state.SkipWithError(error.what());
        return;
    }
    server.Host().SetPasteHook({});

    // The machine's other work makes whole spans fast or slow, and a fast span holds many times the
    // PINGs of a slow one; so the figure compares each busy span with the idle span just before it,
    // and takes the median of those ratios.
    std::vector<double> idle;
    std::vector<double> busy;
    std::vector<double> spanRatios;
    for (int r = 0; r < kRounds; ++r) {
        const std::vector<double>& idleSpan = samples[static_cast<std::size_t>(IdleSpan(r))];
        const std::vector<double>& busySpan = samples[static_cast<std::size_t>(BusySpan(r))];
        idle.insert(idle.end(), idleSpan.begin(), idleSpan.end());
        busy.insert(busy.end(), busySpan.begin(), busySpan.end());
        if (!idleSpan.empty() && !busySpan.empty()) {
            spanRatios.push_back(Median(busySpan) / Median(idleSpan));
        }
    }
    if (spanRatios.empty()) {
        state.SkipWithError("no PING began while a paste held the main thread");
        return;
    }
    const qv::TLatencySummary idleSummary = qv::SummarizeLatencies(idle);
    const qv::TLatencySummary busySummary = qv::SummarizeLatencies(busy);
    state.counters["idle_p50_ms"] = idleSummary.P50Ms;
    state.counters["idle_p99_ms"] = idleSummary.P99Ms;
    state.counters["busy_p50_ms"] = busySummary.P50Ms;
    state.counters["busy_p99_ms"] = busySummary.P99Ms;
    state.counters["busy_pings"] = static_cast<double>(busySummary.Count);
    state.counters["ratio_p50"] = Median(spanRatios);
    state.counters["ratio_p99"] = busySummary.P99Ms / idleSummary.P99Ms;
    state.counters["scan_A_p50_ms"] = Median(scans);
}
BENCHMARK(BM_PingWhilePasteWaits)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
