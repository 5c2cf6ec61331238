// The scanner link in this process on 127.0.0.1, with a recording paste that returns at once, so
// what is measured is the server's own work beside the fixed 20 ms pause a real paste begins with:
//   ScanRoundTrip   1000 scans (HELLO to verified OK, a new connection each, as the app does):
//                   median and p99 in ms, and as a share of the 20 ms pause.
//   Pings/N         pings per second with N phones, and their ratio to the bare durable store
//                   write rate measured in the same run (AuthenticateAndAdvance on a store alone).
//   Memory          resident size of the process with the server idle, and with 200 idle
//                   connections open (each holds a connection thread until it is closed).
#include <benchmark/benchmark.h>

#include "uLanguageSettings.h"
#include "uMain.h"
#include "uPairingStore.h"
#include "uPhoneBench.h"
#include "uPhoneState.h"
#include "uProtocolGrammar.h"
#include "uQVCrypto.h"
#include "uRecordingPlatformInput.h"

#include <QApplication>
#include <QEventLoop>
#include <QTemporaryDir>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using TClock = std::chrono::steady_clock;
constexpr double kFixedPauseMs = 20.0;
constexpr int kBenchTcpPort = 39320;
constexpr int kBenchDiscoveryPort = 39319;

struct TServer {
    QTemporaryDir Home;
    std::shared_ptr<qv::TRecordingPlatformInput> Input = std::make_shared<qv::TRecordingPlatformInput>();
    std::unique_ptr<qv::TForm1> Form;
    int Phones = 0;

    TServer() {
        qputenv("HOME", Home.path().toUtf8());
        qv::TServerOptions options;
        options.TcpPort = kBenchTcpPort;
        options.DiscoveryPort = kBenchDiscoveryPort;
        options.Arguments = {"--update-manifest="};
        options.PlatformInput = Input;
        options.SystemTrayAvailable = true;
        Form = std::make_unique<qv::TForm1>(options);
    }
    // A paired phone with a state file of its own.
    std::string AddPhone() {
        const int n = ++Phones;
        qv::TPhoneState state;
        state.ServerId = Form->PairingStore()->ServerId();
        state.Host = "127.0.0.1";
        state.Port = Form->ServerPort();
        state.DeviceId = "bench-phone-" + std::to_string(n);
        state.DeviceName = "Bench " + std::to_string(n);
        state.SecretHex = qv::SecureRandomHex(32);
        Form->PairingStore()->AddOrReplaceDevice(state.DeviceId, state.DeviceName, state.SecretHex);
        const std::string path = Home.filePath(QString("phone-%1.ini").arg(n)).toStdString();
        std::string error;
        qv::SavePhoneState(path, state, error);
        return path;
    }
    // The phones run on their own threads; this thread runs its event loop meanwhile, as the
    // program does, so it sleeps until a hand-over wakes it.
    qv::TBenchReport Run(const qv::TBenchOptions& options) {
        QEventLoop loop;
        auto report = std::async(std::launch::async, [&] {
            qv::TBenchReport result = qv::RunBench(options);
            QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
            return result;
        });
        loop.exec();
        return report.get();
    }
};

TServer* gServer = nullptr;

long ResidentKiB() {
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmRSS:") {
            long kib = 0;
            status >> kib;
            return kib;
        }
        status.ignore(4096, '\n');
    }
    return 0;
}

void BM_Memory(benchmark::State& state) {
    long idle = 0;
    long loaded = 0;
    for (auto _ : state) {
        QCoreApplication::processEvents();
        idle = ResidentKiB();
        std::vector<int> sockets;
        for (int i = 0; i < 200; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_port = htons(static_cast<std::uint16_t>(gServer->Form->ServerPort()));
            to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
                sockets.push_back(fd);
            } else {
                ::close(fd);
            }
        }
        const auto deadline = TClock::now() + 10s;
        while (gServer->Form->Link()->ActiveConnections() < sockets.size() && TClock::now() < deadline) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        loaded = ResidentKiB();
        state.counters["connections"] = static_cast<double>(gServer->Form->Link()->ActiveConnections());
        for (int fd : sockets) {
            ::close(fd);
        }
    }
    state.counters["rss_idle_MiB"] = static_cast<double>(idle) / 1024.0;
    state.counters["rss_200_idle_MiB"] = static_cast<double>(loaded) / 1024.0;
    state.counters["per_connection_KiB"] = static_cast<double>(loaded - idle) / 200.0;
}
BENCHMARK(BM_Memory)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ScanRoundTrip(benchmark::State& state) {
    const std::string phone = gServer->AddPhone();
    qv::TBenchReport report;
    for (auto _ : state) {
        qv::TBenchOptions options;
        options.StateFiles = {phone};
        options.Count = 1000;
        options.Reconnect = true;
        options.TimeoutMs = 10000;
        options.Action = "ENTER";
        report = gServer->Run(options);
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
    QTemporaryDir folder;
    qv::TPairingStore store(folder.filePath("store.ini").toStdString());
    const std::string secret = qv::SecureRandomHex(32);
    store.AddOrReplaceDevice("store-device", "Store", secret);
    const std::string authKey = qv::HmacSha256Hex(secret, qv::AuthKeyLabel);
    constexpr int kCount = 300;
    const auto start = TClock::now();
    for (int i = 1; i <= kCount; ++i) {
        const std::string message = "advance " + std::to_string(i);
        qv::TPairedDevice device;
        std::string reason;
        store.AuthenticateAndAdvance("store-device", i, message, qv::HmacSha256Hex(authKey, message), device,
                                     reason);
    }
    return kCount / std::chrono::duration<double>(TClock::now() - start).count();
}

void BM_Pings(benchmark::State& state) {
    const int phones = static_cast<int>(state.range(0));
    qv::TBenchOptions options;
    for (int i = 0; i < phones; ++i) {
        options.StateFiles.push_back(gServer->AddPhone());
    }
    options.Count = 2000 / phones;
    options.Ping = true;
    options.Reconnect = true;
    options.TimeoutMs = 10000;
    qv::TBenchReport report;
    double storeRate = 0;
    for (auto _ : state) {
        report = gServer->Run(options);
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
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    {
        TServer server;
        gServer = &server;
        benchmark::RunSpecifiedBenchmarks();
        gServer = nullptr;
    }
    benchmark::Shutdown();
    return 0;
}
