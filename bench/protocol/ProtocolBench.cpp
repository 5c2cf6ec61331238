// The scanner link in this process on 127.0.0.1, with no window: a Qt-free host whose main thread
// is this program's (LinkBenchServer.h) and whose paste returns at once, so what is measured is
// the server's own work beside the fixed 20 ms pause a real paste begins with:
//   ScanRoundTrip   1000 scans (HELLO to verified OK, a new connection each, as the app does):
//                   median and p99 in ms, and as a share of the 20 ms pause.
//   Pings/N         pings per second with N phones, and their ratio to the bare durable store
//                   write rate measured in the same run (AuthenticateAndAdvance on a store alone).
//   Memory          resident size and private dirty memory (ProcessMemory.h) of the process with
//                   the server idle, and per connection with 200 idle connections open from
//                   4 addresses (each holds a connection thread until it is closed).
//   PingWhilePasteWaits (PingDuringPasteBench.cpp) one phone's PING while another's paste holds
//                   the main thread.
#include <benchmark/benchmark.h>

#include "LinkBenchServer.h"
#include "ProcessMemory.h"
#include "uPairingStore.h"
#include "uPhoneBench.h"
#include "uProtocolGrammar.h"
#include "uQVCrypto.h"

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// A step a benchmark times must succeed, or the figure measures a refusal.
void Require(bool ok, const std::string& why) {
    if (!ok) {
        throw std::runtime_error(why);
    }
}

using namespace std::chrono_literals;
using TClock = std::chrono::steady_clock;
// The server the benchmarks of this file share.
qv::bench::TBenchServer* gServer = nullptr;
constexpr double kFixedPauseMs = 20.0;

// The phones run on their own threads; this thread serves the link's main-thread steps meanwhile,
// as the program's event loop does.
qv::TBenchReport Run(const qv::TBenchOptions& options) {
    return gServer->Host().ServeWhile([&] { return qv::RunBench(options); });
}

// The listener serves at most 64 connections of one address, so the idle connections come from
// several loopback addresses, 50 from each.
constexpr int kIdleConnections = 200;
constexpr int kConnectionsPerAddress = 50;

void BM_Memory(benchmark::State& state) {
    long rssIdle = 0, rssLoaded = 0, privateIdle = 0, privateLoaded = 0;
    std::size_t served = 0;
    for (auto _ : state) {
        gServer->Host().ServeFor(0ms);
        rssIdle = qv::bench::SmapsRollupKiB(0, "Rss");
        privateIdle = qv::bench::PrivateDirtyKiB();
        qv::bench::TIdleConnections idle(gServer->Link().ServerPort(), kIdleConnections,
                                         kConnectionsPerAddress);
        const auto deadline = TClock::now() + 10s;
        while (gServer->Link().ActiveConnections() < idle.Count() && TClock::now() < deadline) {
            gServer->Host().ServeFor(5ms);
        }
        rssLoaded = qv::bench::SmapsRollupKiB(0, "Rss");
        privateLoaded = qv::bench::PrivateDirtyKiB();
        served = gServer->Link().ActiveConnections();
    }
    const auto perConnection = [&](long before, long after) {
        return served > 0 ? static_cast<double>(after - before) / static_cast<double>(served) : 0.0;
    };
    state.counters["connections"] = static_cast<double>(served);
    state.counters["rss_idle_MiB"] = static_cast<double>(rssIdle) / 1024.0;
    state.counters["rss_per_connection_KiB"] = perConnection(rssIdle, rssLoaded);
    state.counters["private_idle_MiB"] = static_cast<double>(privateIdle) / 1024.0;
    state.counters["private_per_connection_KiB"] = perConnection(privateIdle, privateLoaded);
}
BENCHMARK(BM_Memory)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ScanRoundTrip(benchmark::State& state) {
    const std::string phone = gServer->AddPhone().StateFile;
    qv::TBenchReport report;
    for (auto _ : state) {
        qv::TBenchOptions options;
        options.StateFiles = {phone};
        options.Count = 1000;
        options.Reconnect = true;
        options.TimeoutMs = 10000;
        options.Action = "ENTER";
        report = Run(options);
    }
    if (report.Failed > 0) {
        state.SkipWithError(report.FirstFailure.Message.c_str());
        return;
    }
    state.counters["p50_ms"] = report.Latency.P50Ms;
    state.counters["p99_ms"] = report.Latency.P99Ms;
    state.counters["p50_of_pause"] = report.Latency.P50Ms / kFixedPauseMs;
    state.counters["p99_of_pause"] = report.Latency.P99Ms / kFixedPauseMs;
}
BENCHMARK(BM_ScanRoundTrip)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// AuthenticateAndAdvance on a store of its own: one durable file write per call.
double BareStoreAdvancesPerSecond() {
    const std::string path = gServer->Folder() + "/bare-store.ini";
    std::filesystem::remove(path);
    qv::TPairingStore store(path);
    const std::string secret = qv::SecureRandomHex(32);
    store.AddOrReplaceDevice("store-device", "Store", secret);
    const std::string authKey = qv::HmacSha256Hex(secret, qv::AuthKeyLabel);
    constexpr int kCount = 300;
    const auto start = TClock::now();
    for (int i = 1; i <= kCount; ++i) {
        const std::string message = "advance " + std::to_string(i);
        qv::TPairedDevice device;
        std::string reason;
        Require(store.AuthenticateAndAdvance("store-device", i, message, qv::HmacSha256Hex(authKey, message),
                                             device, reason),
                reason);
    }
    return kCount / std::chrono::duration<double>(TClock::now() - start).count();
}

void BM_Pings(benchmark::State& state) {
    const int phones = static_cast<int>(state.range(0));
    qv::TBenchOptions options;
    for (int i = 0; i < phones; ++i) {
        options.StateFiles.push_back(gServer->AddPhone().StateFile);
    }
    options.Count = 2000 / phones;
    options.Ping = true;
    options.Reconnect = true;
    options.TimeoutMs = 10000;
    qv::TBenchReport report;
    double storeRate = 0;
    for (auto _ : state) {
        report = Run(options);
        storeRate = BareStoreAdvancesPerSecond();
    }
    if (report.Failed > 0) {
        state.SkipWithError(report.FirstFailure.Message.c_str());
        return;
    }
    const double pingsPerSecond = static_cast<double>(report.Succeeded) / report.Seconds;
    state.counters["pings_per_s"] = pingsPerSecond;
    state.counters["store_writes_per_s"] = storeRate;
    state.counters["ratio_to_store"] = pingsPerSecond / storeRate;
    state.counters["p99_ms"] = report.Latency.P99Ms;
}
BENCHMARK(BM_Pings)->Arg(1)->Arg(8)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    {
        qv::bench::TBenchServer server;
        gServer = &server;
        benchmark::RunSpecifiedBenchmarks();
        gServer = nullptr;
    }
    benchmark::Shutdown();
    return 0;
}
