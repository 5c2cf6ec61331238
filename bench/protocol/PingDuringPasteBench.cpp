// Phone B's PING (connect, HELLO, CHALLENGE, PING, OK) while phone A's scan is being pasted and the
// paste holds the main thread for 500 ms, as an X11 paste does when the focused application never
// fetches the text; against B's PING on an idle server, in the same run. Nothing of a PING needs
// the main thread or waits for A's delivery, so the ratio of the two is the figure (goal: at most
// 1.5). The idle and the busy samples alternate, round by round, so that a change in the machine's
// load during the run touches both alike.
#include <benchmark/benchmark.h>

#include "LinkBenchServer.h"
#include "uPhoneBench.h"
#include "uPhoneClient.h"
#include "uTcpLineTransport.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace qv::bench {
extern TBenchServer* gServer;
} // namespace qv::bench

namespace {

using namespace std::chrono_literals;
using TClock = std::chrono::steady_clock;
using qv::bench::gServer;

constexpr auto kPasteHold = 500ms;
constexpr int kRounds = 10;
constexpr int kIdlePingsPerRound = 30;
constexpr int kPhoneTimeoutMs = 10000;

double MillisecondsSince(TClock::time_point start) {
    return std::chrono::duration<double, std::milli>(TClock::now() - start).count();
}

// A paired phone whose sequence numbers live in memory: the exchange alone is timed.
class TPhone {
public:
    TPhone() {
        const qv::bench::TBenchServer::TPhone paired = gServer->AddPhone();
        FState.ServerId = gServer->Store().ServerId();
        FState.Host = "127.0.0.1";
        FState.Port = gServer->Link().ServerPort();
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

// One paste that holds the main thread: B learns when it began and when it is over.
struct TPasteRound {
    std::promise<void> Began;
    std::atomic<bool> Over{false};
};

void BM_PingWhilePasteWaits(benchmark::State& state) {
    TPhone phoneA;
    TPhone phoneB;
    std::vector<double> idle;
    std::vector<double> busy;
    std::vector<double> scans;
    std::unique_ptr<TPasteRound> round;
    gServer->Host().SetPasteHook([&round] {
        round->Began.set_value();
        std::this_thread::sleep_for(kPasteHold);
        round->Over = true;
    });
    try {
        for (auto _ : state) {
            for (int r = 0; r < kRounds; ++r) {
                auto idlePings = std::async(std::launch::async, [&] {
                    for (int i = 0; i < kIdlePingsPerRound; ++i) {
                        idle.push_back(phoneB.Ping());
                    }
                });
                gServer->Host().ServeUntil(idlePings);

                round = std::make_unique<TPasteRound>();
                std::future<void> began = round->Began.get_future();
                auto scan = std::async(std::launch::async, [&] { return phoneA.Scan(); });
                auto pings = std::async(std::launch::async, [&] {
                    began.wait();
                    // Every exchange that began while the paste held the main thread counts,
                    // so one that waited for the paste to end would show its wait.
                    while (!round->Over) {
                        busy.push_back(phoneB.Ping());
                    }
                });
                scans.push_back(gServer->Host().ServeUntil(scan));
                pings.get();
            }
        }
    } catch (const std::exception& error) {
        gServer->Host().SetPasteHook({});
        state.SkipWithError(error.what());
        return;
    }
    gServer->Host().SetPasteHook({});
    const qv::TLatencySummary idleSummary = qv::SummarizeLatencies(idle);
    const qv::TLatencySummary busySummary = qv::SummarizeLatencies(busy);
    if (busySummary.Count == 0) {
        state.SkipWithError("no PING began while a paste held the main thread");
        return;
    }
    state.counters["idle_p50_ms"] = idleSummary.P50Ms;
    state.counters["idle_p99_ms"] = idleSummary.P99Ms;
    state.counters["busy_p50_ms"] = busySummary.P50Ms;
    state.counters["busy_p99_ms"] = busySummary.P99Ms;
    state.counters["busy_pings"] = static_cast<double>(busySummary.Count);
    state.counters["ratio_p50"] = busySummary.P50Ms / idleSummary.P50Ms;
    state.counters["ratio_p99"] = busySummary.P99Ms / idleSummary.P99Ms;
    state.counters["scan_A_p50_ms"] = qv::SummarizeLatencies(scans).P50Ms;
}
BENCHMARK(BM_PingWhilePasteWaits)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
