// Time from a phone's DATA line leaving to the scanned text being in the target's field, through
// the whole server (listener, proof checks, the store's write of the sequence number, the hand-over
// to the main thread, the X11 paste), on a virtual X display of the benchmark's own. Each case runs
// 200 scans over one connection, as a phone keeps it open; the counters give the median and the
// 99th percentile in ms, set beside the fixed 20 ms pause every paste starts with, and the time
// until the phone holds the OK.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "TempFolder.h"
#include "uChildProcess.h"
#include "uPhoneClient.h"
#include "uTcpLineTransport.h"

namespace {

using TClock = std::chrono::steady_clock;
constexpr double kFixedPauseMs = 20.0;
constexpr int kTimeoutMs = 10000;

double Ms(TClock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

double Quantile(std::vector<double> values, double q) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(q * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(index, values.size() - 1)];
}

// Notes when the DATA line is handed to the socket.
class TTimedTransport : public qv::TLineTransport {
public:
    explicit TTimedTransport(std::unique_ptr<qv::TTcpLineTransport> inner) : FInner(std::move(inner)) {}
    bool WriteLine(std::string_view line, std::string& error) override {
        if (line.starts_with("QV3|DATA|")) {
            FDataSent = TClock::now();
        }
        return FInner->WriteLine(line, error);
    }
    bool ReadLine(std::string& line, std::string& error) override { return FInner->ReadLine(line, error); }
    TClock::time_point FDataSent{};

private:
    std::unique_ptr<qv::TTcpLineTransport> FInner;
};

// The X server, the target window, the server with one paired phone, and that phone's connection.
struct TStage {
    qv::testing::TTempFolder FHome;
    qv::test::TXvfb FXvfb;
    qv::test::TChildProcess FTarget;
    qv::test::TChildProcess FServer;
    qv::TPhoneState FPhone;
    std::unique_ptr<TTimedTransport> FConnection;
    std::int64_t FSequence = 0;
    std::string FError;

    bool Start() {
        if (!FXvfb.Start({}, FError)) {
            return false;
        }
        const std::vector<std::string> display{"DISPLAY=" + FXvfb.Display(), "QT_QPA_PLATFORM=xcb"};
        if (!FTarget.Start({QV_PASTE_TARGET, "--clear-on-submit"}, display, FError) ||
            !FTarget.ReadLineStartingWith("READY", std::chrono::seconds(60))) {
            return Fail("the target window did not start");
        }
        std::vector<std::string> serverEnv = display;
        serverEnv.push_back("HOME=" + FHome.Path());
        if (!FServer.Start({QV_SERVER_HOST, "--tcp-port=38950", "--discovery-port=38949"}, serverEnv,
                           FError)) {
            return false;
        }
        const auto ready = FServer.ReadLineStartingWith("READY ", std::chrono::seconds(60));
        FServer.WriteLine("PAIR");
        const auto payloadLine = FServer.ReadLineStartingWith("PAYLOAD ", std::chrono::seconds(30));
        qv::TPairingPayload payload;
        if (!ready || !payloadLine || !qv::ParsePairingPayload(payloadLine->substr(8), payload, FError)) {
            return Fail("the server did not start or open its pairing window " + FError);
        }
        auto pairing = qv::TTcpLineTransport::Connect("127.0.0.1", payload.Port, kTimeoutMs, FError);
        if (!pairing) {
            return false;
        }
        const qv::TPhoneOutcome paired =
            qv::PairWithServer(*pairing, payload, "bench-phone", "Bench Phone", FPhone);
        if (!paired.Ok()) {
            return Fail("pairing failed: " + paired.Message);
        }
        auto connection = qv::TTcpLineTransport::Connect("127.0.0.1", payload.Port, kTimeoutMs, FError);
        if (!connection) {
            return false;
        }
        FConnection = std::make_unique<TTimedTransport>(std::move(connection));
        return true;
    }

    bool Fail(const std::string& error) {
        FError = error;
        return false;
    }

    // The server's log lines are read as they come, so that its output pipe never fills.
    void DrainServer() {
        while (FServer.ReadLine(std::chrono::milliseconds(0))) {
        }
    }

    ~TStage() {
        FConnection.reset();
        FServer.Stop();
        FTarget.Stop();
        FXvfb.Stop();
    }
};

TStage* gStage = nullptr;

// The target's report of a field holding `text` at its end: its steady-clock time (the target's
// clock is the same monotonic clock as ours).
std::optional<long long> WaitForText(const std::string& text) {
    const auto deadline = TClock::now() + std::chrono::seconds(10);
    while (TClock::now() < deadline) {
        const auto line = gStage->FTarget.ReadLine(std::chrono::milliseconds(100));
        if (!line || !line->starts_with("TEXT ")) {
            continue;
        }
        const auto words = qv::test::SplitWords(*line);
        if (words.size() == 4 && qv::test::FromHex(words[2]).ends_with(text)) {
            return std::stoll(words[3]);
        }
    }
    return std::nullopt;
}

void BM_ScanToField(benchmark::State& state, const char* action) {
    if (gStage == nullptr) {
        state.SkipWithError("no stage for the benchmark (Xvfb missing?)");
        return;
    }
    const qv::TSequenceSource nextSequence = [](std::int64_t& sequence, std::string&) {
        sequence = ++gStage->FSequence;
        return true;
    };
    std::vector<double> toText, toOk;
    int n = 0;
    for (auto _ : state) {
        const std::string text = "|scan-" + std::to_string(n++) + "-(01)09506000134352(17)201225(10)ABC123";
        std::int64_t sequence = 0;
        const qv::TPhoneOutcome outcome =
            qv::SendScan(*gStage->FConnection, gStage->FPhone, text, action, nextSequence, sequence);
        const auto okAt = TClock::now();
        if (!outcome.Ok()) {
            state.SkipWithError(("the scan failed: " + outcome.Message).c_str());
            break;
        }
        const auto arrived = WaitForText(text);
        if (!arrived) {
            state.SkipWithError("the text never reached the target");
            break;
        }
        const double latency =
            Ms(std::chrono::nanoseconds(*arrived) - gStage->FConnection->FDataSent.time_since_epoch());
        toText.push_back(latency);
        toOk.push_back(Ms(okAt - gStage->FConnection->FDataSent));
        state.SetIterationTime(latency / 1000.0);
        gStage->DrainServer();
    }
    const double median = Quantile(toText, 0.5);
    const double p99 = Quantile(toText, 0.99);
    state.counters["to_text_median_ms"] = median;
    state.counters["to_text_p99_ms"] = p99;
    state.counters["fixed_pause_ms"] = kFixedPauseMs;
    state.counters["median_per_pause"] = median / kFixedPauseMs;
    state.counters["p99_per_pause"] = p99 / kFixedPauseMs;
    state.counters["over_pause_median_ms"] = median - kFixedPauseMs;
    state.counters["to_ok_median_ms"] = Quantile(toOk, 0.5);
    state.counters["to_ok_p99_ms"] = Quantile(toOk, 0.99);
}

BENCHMARK_CAPTURE(BM_ScanToField, none, "NONE")
    ->Iterations(200)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ScanToField, enter, "ENTER")
    ->Iterations(200)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    TStage stage;
    if (stage.Start()) {
        gStage = &stage;
    } else {
        std::fprintf(stderr, "bench_scan_to_field: %s\n", stage.FError.c_str());
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    gStage = nullptr;
    return 0;
}
