// The whole server as a phone and the user see it, on a virtual X display of the benchmark's own:
// the host program of the server's end-to-end tests (the server's window class, its listener and
// its X11 paste, the security file in a home folder of its own on the disk) pasting into the
// two-field target window. Every figure is set beside what it is measured against in the same run:
//   StartToListening  from starting the program to the first connection its listener accepts,
//                     median of 5 starts (the security file already there, one phone paired)
//   Memory            the server's private dirty memory (ProcessMemory.h) idle, and per idle
//                     connection with 200 of them open from 4 addresses; and the address space
//                     each of those connections reserves (its thread's stack, mostly)
//   PingOverFloor     a PING on a new connection from the phone of qv-phone bench (1000, in 10
//                     rounds), over its floor measured after each round: a durable write of a file
//                     of the security file's size in the home folder, and 3 loopback round trips
//   ScanToField       200 scans over one connection, as a phone keeps it open: from the DATA line
//                     leaving to the phone holding the OK, and to the text being in the target's
//                     field; its floor is the durable write and one round trip, measured after
//                     the scans
// The figures are printed as a table at the end; bench/README.md explains them. QV_SERVER_HOST
// names another build of the host program to measure (a copy kept from before a change).
#include <benchmark/benchmark.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "HeldPorts.h"
#include "PasteBenchSupport.h"
#include "ProcessMemory.h"
#include "TempFolder.h"
#include "uChildProcess.h"
#include "uLinkFloor.h"
#include "uPhoneBench.h"
#include "uPhoneClient.h"
#include "uPhoneState.h"
#include "uTcpLineTransport.h"

namespace {

using namespace std::chrono_literals;
using qv::bench::Ms;
using qv::bench::Quantile;
using qv::bench::TClock;
constexpr int kTimeoutMs = 10000;
constexpr int kStarts = 5;
constexpr int kIdleConnections = 200;
constexpr int kConnectionsPerAddress = 50;
constexpr int kPings = 1000;
constexpr int kPingRounds = 10;
constexpr int kFloorSamples = 200;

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

std::string ServerHostProgram() {
    const char* other = std::getenv("QV_SERVER_HOST");
    return other != nullptr && other[0] != '\0' ? other : QV_SERVER_HOST;
}

// True once a connection to the port on 127.0.0.1 is accepted (closed again at once).
bool Listening(int port) {
    std::string ignored;
    return qv::TTcpLineTransport::Connect("127.0.0.1", port, 100, ignored) != nullptr;
}

// The rows of the table printed at the end, in the order the cases filled them.
struct TRow {
    std::string Figure, Measured, Against;
};
std::vector<TRow> gTable;

std::string Fixed(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// The X server, the target window, the server with one paired phone, and that phone's connection.
struct TStage {
    // The listener's port, picked by the system once and kept from it while the stage lasts, so
    // that every start of the server (and the paired phone's stored port) finds it again.
    qv::testing::THeldPort FPort = qv::testing::HoldPort(qv::testing::THold::hoReserved, 0);
    qv::testing::TTempFolder FHome;
    qv::test::TXvfb FXvfb;
    qv::test::TChildProcess FTarget;
    qv::test::TChildProcess FServer;
    std::vector<std::string> FDisplay;
    std::string FPhoneFile;
    std::unique_ptr<TTimedTransport> FConnection;
    std::string FError;

    bool Start() {
        if (!FPort.Held()) {
            return Fail("no port for the server");
        }
        if (!FXvfb.Start({}, FError)) {
            return false;
        }
        FDisplay = {"DISPLAY=" + FXvfb.Display(), "QT_QPA_PLATFORM=xcb"};
        if (!FTarget.Start({QV_PASTE_TARGET, "--clear-on-submit"}, FDisplay, FError) ||
            !FTarget.ReadLineStartingWith("READY", 60s)) {
            return Fail("the target window did not start");
        }
        if (!StartServer()) {
            return false;
        }
        FServer.WriteLine("PAIR");
        const auto payloadLine = FServer.ReadLineStartingWith("PAYLOAD ", 30s);
        qv::TPairingPayload payload;
        if (!payloadLine || !qv::ParsePairingPayload(payloadLine->substr(8), payload, FError)) {
            return Fail("the server did not open its pairing window " + FError);
        }
        auto pairing = qv::TTcpLineTransport::Connect("127.0.0.1", payload.Port, kTimeoutMs, FError);
        if (!pairing) {
            return false;
        }
        qv::TPhoneState phone;
        const qv::TPhoneOutcome paired =
            qv::PairWithServer(*pairing, payload, "bench-phone", "Bench Phone", phone);
        FPhoneFile = FHome.File("phone.ini");
        if (!paired.Ok() || !qv::SavePhoneState(FPhoneFile, phone, FError)) {
            return Fail("pairing failed: " + paired.Message + FError);
        }
        return true;
    }

    std::vector<std::string> ServerArguments() const {
        return {ServerHostProgram(), "--tcp-port=" + std::to_string(FPort.Port())};
    }

    // Starts the server and waits until its start-up has run.
    bool StartServer() {
        std::vector<std::string> env = FDisplay;
        env.push_back("HOME=" + FHome.Path());
        if (!FServer.Start(ServerArguments(), env, FError)) {
            return false;
        }
        const auto ready = FServer.ReadLineStartingWith("READY ", 60s);
        if (!ready) {
            return Fail("the server did not start");
        }
        if (*ready != "READY " + std::to_string(FPort.Port())) {
            return Fail("the server did not listen on the port kept for it: " + *ready);
        }
        return true;
    }

    bool Fail(const std::string& error) {
        FError = error;
        return false;
    }

    std::string SecurityFile() const { return FHome.File(".quorvane_server_security.ini"); }

    // The server's log lines are read as they come, so that its output pipe never fills.
    void DrainServer() {
        while (FServer.ReadLine(0ms)) {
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

bool NeedStage(benchmark::State& state) {
    if (gStage == nullptr) {
        state.SkipWithError("no stage for the benchmark (Xvfb missing?)");
    }
    return gStage != nullptr;
}

void BM_StartToListening(benchmark::State& state) {
    if (!NeedStage(state)) {
        return;
    }
    std::vector<double> starts;
    for (auto _ : state) {
        for (int i = 0; i < kStarts; ++i) {
            gStage->FConnection.reset();
            gStage->FServer.Stop();
            std::vector<std::string> env = gStage->FDisplay;
            env.push_back("HOME=" + gStage->FHome.Path());
            const TClock::time_point before = TClock::now();
            if (!gStage->FServer.Start(gStage->ServerArguments(), env, gStage->FError)) {
                state.SkipWithError(gStage->FError.c_str());
                return;
            }
            // Each attempt is refused at once until the listener is up; a millisecond between them.
            const TClock::time_point deadline = before + 60s;
            while (!Listening(gStage->FPort.Port()) && TClock::now() < deadline) {
                std::this_thread::sleep_for(1ms);
            }
            starts.push_back(Ms(TClock::now() - before));
            if (!gStage->FServer.ReadLineStartingWith("READY ", 60s)) {
                state.SkipWithError("the server did not start");
                return;
            }
        }
    }
    const double median = Quantile(starts, 0.5);
    state.counters["start_to_listening_ms"] = median;
    gTable.push_back({"start to listening (median of " + std::to_string(kStarts) + " starts)",
                      Fixed(median, 0) + " ms", "goal <= 200 ms"});
}

void BM_Memory(benchmark::State& state) {
    if (!NeedStage(state)) {
        return;
    }
    const pid_t server = gStage->FServer.Pid();
    long idle = 0, loaded = 0, idleSpace = 0, loadedSpace = 0;
    std::size_t connections = 0;
    for (auto _ : state) {
        gStage->DrainServer();
        idle = qv::bench::PrivateDirtyKiB(server);
        idleSpace = qv::bench::AddressSpaceKiB(server);
        qv::bench::TIdleConnections open(gStage->FPort.Port(), kIdleConnections, kConnectionsPerAddress);
        connections = open.Count();
        // Every connection is served (its thread started and waiting for a line) before the look:
        // one more connection, from an address of its own, gets its answer only after those ahead.
        std::string error;
        auto probe = qv::TTcpLineTransport::Connect("127.0.0.1", gStage->FPort.Port(), kTimeoutMs, error);
        std::string line;
        if (!probe || !probe->WriteLine("QV3|PROBE", error) || !probe->ReadLine(line, error)) {
            state.SkipWithError(("the server did not answer with 200 connections open: " + error).c_str());
            return;
        }
        loaded = qv::bench::PrivateDirtyKiB(server);
        loadedSpace = qv::bench::AddressSpaceKiB(server);
    }
    const double perConnection =
        connections > 0 ? static_cast<double>(loaded - idle) / static_cast<double>(connections) : 0;
    state.counters["private_idle_MiB"] = static_cast<double>(idle) / 1024.0;
    state.counters["private_per_connection_KiB"] = perConnection;
    state.counters["connections"] = static_cast<double>(connections);
    const double spacePerConnection =
        connections > 0 ? static_cast<double>(loadedSpace - idleSpace) / static_cast<double>(connections) : 0;
    state.counters["address_space_per_connection_KiB"] = spacePerConnection;
    gTable.push_back(
        {"private memory, idle", Fixed(static_cast<double>(idle) / 1024.0, 1) + " MiB", "goal <= 10 MB"});
    gTable.push_back({"private memory per idle connection (" + std::to_string(connections) + " open)",
                      Fixed(perConnection, 1) + " KiB", "goal <= 64 kB"});
    gTable.push_back({"address space reserved per idle connection", Fixed(spacePerConnection, 0) + " KiB",
                      "stack 256 KiB (default 8 MiB), malloc arenas"});
}

void BM_PingOverFloor(benchmark::State& state) {
    if (!NeedStage(state)) {
        return;
    }
    qv::TBenchOptions options;
    options.StateFiles = {gStage->FPhoneFile};
    options.Count = kPings;
    options.Ping = true;
    options.Reconnect = true;
    options.TimeoutMs = kTimeoutMs;
    struct stat file {};
    ::stat(gStage->SecurityFile().c_str(), &file);
    qv::TFloorReport report;
    for (auto _ : state) {
        report = qv::RunBenchOverFloor(options, gStage->FHome.Path(), static_cast<std::size_t>(file.st_size),
                                       kPingRounds);
        gStage->DrainServer();
    }
    if (report.Bench.Failed > 0) {
        state.SkipWithError(report.Bench.FirstFailure.Message.c_str());
        return;
    }
    state.counters["ping_p50_ms"] = report.Bench.Latency.P50Ms;
    state.counters["floor_ms"] = report.FloorMs;
    state.counters["ratio_to_floor"] = report.RatioToFloor;
    const qv::TPhaseSummary& phases = report.Bench.Phases;
    gTable.push_back({"PING on a new connection: p50 over its floor",
                      Fixed(report.Bench.Latency.P50Ms, 3) + " / " + Fixed(report.FloorMs, 3) +
                          " ms = " + Fixed(report.RatioToFloor, 2),
                      "goal <= 1.3"});
    gTable.push_back({"  connect, HELLO to CHALLENGE, PING to OK (p50)",
                      Fixed(phases.ConnectMs, 3) + ", " + Fixed(phases.ChallengeMs, 3) + ", " +
                          Fixed(phases.ReplyMs, 3) + " ms",
                      "round trip " + Fixed(report.Floor.RoundTripMs, 3) + " ms, write " +
                          Fixed(report.Floor.DurableWriteMs, 3) + " ms"});
}

// The target's report of a field holding `text` at its end: its steady-clock time (the target's
// clock is the same monotonic clock as ours).
std::optional<long long> WaitForText(const std::string& text) {
    const auto deadline = TClock::now() + 10s;
    while (TClock::now() < deadline) {
        const auto line = gStage->FTarget.ReadLine(100ms);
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
    if (!NeedStage(state)) {
        return;
    }
    std::string error;
    if (!gStage->FConnection) {
        auto connection =
            qv::TTcpLineTransport::Connect("127.0.0.1", gStage->FPort.Port(), kTimeoutMs, error);
        if (!connection) {
            state.SkipWithError(error.c_str());
            return;
        }
        gStage->FConnection = std::make_unique<TTimedTransport>(std::move(connection));
    }
    // The numbers of every scan are taken with one write before the clock starts.
    qv::TPhoneState phone;
    std::int64_t next = 0;
    if (!qv::ReservePhoneSequences(gStage->FPhoneFile, state.max_iterations, next, phone, error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    const qv::TSequenceSource nextSequence = [&next](std::int64_t& sequence, std::string&) {
        sequence = next++;
        return true;
    };
    std::vector<double> toText, toOk;
    int n = 0;
    for (auto _ : state) {
        const std::string text = "|scan-" + std::to_string(n++) + "-(01)09506000134352(17)201225(10)ABC123";
        std::int64_t sequence = 0;
        const qv::TPhoneOutcome outcome =
            qv::SendScan(*gStage->FConnection, phone, text, action, nextSequence, sequence);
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
    struct stat file {};
    ::stat(gStage->SecurityFile().c_str(), &file);
    const qv::TLinkFloor floor =
        qv::MeasureLinkFloor(gStage->FHome.Path(), static_cast<std::size_t>(file.st_size), kFloorSamples);
    const double floorMs = floor.DurableWriteMs + floor.RoundTripMs;
    const double textMedian = Quantile(toText, 0.5), textP99 = Quantile(toText, 0.99);
    const double okMedian = Quantile(toOk, 0.5), okP99 = Quantile(toOk, 0.99);
    state.counters["to_text_median_ms"] = textMedian;
    state.counters["to_text_p99_ms"] = textP99;
    state.counters["to_ok_median_ms"] = okMedian;
    state.counters["to_ok_p99_ms"] = okP99;
    state.counters["floor_ms"] = floorMs;
    const std::string label = std::string(" (") + action + ", " + std::to_string(toText.size()) + " scans)";
    gTable.push_back({"DATA to OK, p50 / p99" + label, Fixed(okMedian, 1) + " / " + Fixed(okP99, 1) + " ms",
                      "floor " + Fixed(floorMs, 2) + " ms"});
    gTable.push_back({"DATA to text in the field, p50 / p99" + label,
                      Fixed(textMedian, 1) + " / " + Fixed(textP99, 1) + " ms",
                      "goal <= 6 / 15 ms; floor " + Fixed(floorMs, 2) + " ms"});
}

BENCHMARK(BM_StartToListening)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Memory)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PingOverFloor)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_ScanToField, none, "NONE")
    ->Iterations(200)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ScanToField, enter, "ENTER")
    ->Iterations(200)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void PrintTable() {
    std::size_t width = 0;
    for (const TRow& row : gTable) {
        width = std::max(width, row.Figure.size());
    }
    std::printf("\n%-*s  %-26s  %s\n", static_cast<int>(width), "figure", "measured", "against");
    for (const TRow& row : gTable) {
        std::printf("%-*s  %-26s  %s\n", static_cast<int>(width), row.Figure.c_str(), row.Measured.c_str(),
                    row.Against.c_str());
    }
}

} // namespace

int main(int argc, char** argv) {
    const int result = qv::bench::RunWithStage(argc, argv, "bench_scan_to_field", gStage);
    PrintTable();
    return result;
}
