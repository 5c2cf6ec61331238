#include "uPhoneBench.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <latch>
#include <memory>
#include <system_error>
#include <thread>

#include "uPhoneClient.h"
#include "uPhoneState.h"
#include "uTcpLineTransport.h"

namespace qv {
namespace {

using TClock = std::chrono::steady_clock;

struct TPhoneRun {
    std::vector<double> LatenciesMs;
    std::int64_t Failed = 0;
    TPhoneOutcome Failure;
};

double Percentile(const std::vector<double>& sorted, double percent) {
    const double exactRank = percent / 100.0 * static_cast<double>(sorted.size());
    std::size_t rank = static_cast<std::size_t>(std::ceil(exactRank));
    rank = std::clamp<std::size_t>(rank, 1, sorted.size());
    return sorted[rank - 1];
}

double MillisecondsSince(TClock::time_point start) {
    return std::chrono::duration<double, std::milli>(TClock::now() - start).count();
}

// Arrives at the start signal exactly once, also when the phone fails before it got there, so the
// others are never left waiting.
class TStartSignal {
public:
    explicit TStartSignal(std::latch& latch) : FLatch(latch) {}
    TStartSignal(const TStartSignal&) = delete;
    TStartSignal& operator=(const TStartSignal&) = delete;
    ~TStartSignal() { ArriveAndWait(); }
    void ArriveAndWait() {
        if (!FArrived)
            FLatch.arrive_and_wait();
        FArrived = true;
    }

private:
    std::latch& FLatch;
    bool FArrived = false;
};

// One phone: everything that is not an exchange with the server happens before the start signal.
void RunPhoneSteps(const TBenchOptions& options, const std::string& stateFile, TStartSignal& start,
                   TPhoneRun& run) {
    const auto stop = [&run](std::int64_t notDone, TPhoneOutcome failure) {
        run.Failed += notDone;
        run.Failure = std::move(failure);
    };
    TPhoneState state;
    std::int64_t next = 0;
    std::string error;
    if (!ReservePhoneSequences(stateFile, options.Count, next, state, error)) {
        start.ArriveAndWait();
        return stop(options.Count, TPhoneOutcome::Failure(pxState, error));
    }
    const std::int64_t last = next + options.Count - 1;
    const std::string host = options.Host.empty() ? state.Host : options.Host;
    const int port = options.Port > 0 ? options.Port : state.Port;
    const TSequenceSource reserved = [&next, last](std::int64_t& sequence, std::string& sequenceError) {
        if (next > last) {
            sequenceError = "the reserved sequence numbers are used up";
            return false;
        }
        sequence = next++;
        return true;
    };

    std::unique_ptr<TTcpLineTransport> connection;
    if (!options.Reconnect)
        connection = TTcpLineTransport::Connect(host, port, options.TimeoutMs, error);
    start.ArriveAndWait();
    if (!options.Reconnect && !connection)
        return stop(options.Count, TPhoneOutcome::Failure(pxNetwork, error));

    run.LatenciesMs.reserve(static_cast<std::size_t>(options.Count));
    for (std::int64_t done = 0; done < options.Count; ++done) {
        const TClock::time_point began = TClock::now();
        if (options.Reconnect) {
            connection = TTcpLineTransport::Connect(host, port, options.TimeoutMs, error);
            if (!connection)
                return stop(options.Count - done, TPhoneOutcome::Failure(pxNetwork, error));
        }
        std::int64_t sequence = 0;
        const TPhoneOutcome outcome =
            options.Ping ? SendPing(*connection, state, reserved, sequence)
                         : SendScan(*connection, state, options.Text, options.Action, reserved, sequence);
        if (!outcome.Ok())
            return stop(options.Count - done, outcome);
        run.LatenciesMs.push_back(MillisecondsSince(began));
        if (options.Reconnect)
            connection.reset();
    }
}

void RunPhone(const TBenchOptions& options, const std::string& stateFile, std::latch& latch, TPhoneRun& run) {
    TStartSignal start(latch);
    try {
        RunPhoneSteps(options, stateFile, start, run);
    } catch (const std::exception& e) {
        // Counted as not done: whatever this phone had not finished.
        run.Failed = options.Count - static_cast<std::int64_t>(run.LatenciesMs.size());
        run.Failure = TPhoneOutcome::Failure(pxInternal, e.what());
    }
}

std::string Fixed(double value, int decimals) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
    return buffer;
}

} // namespace

TLatencySummary SummarizeLatencies(std::vector<double> latenciesMs) {
    TLatencySummary summary;
    if (latenciesMs.empty())
        return summary;
    std::sort(latenciesMs.begin(), latenciesMs.end());
    summary.Count = latenciesMs.size();
    summary.P50Ms = Percentile(latenciesMs, 50);
    summary.P90Ms = Percentile(latenciesMs, 90);
    summary.P99Ms = Percentile(latenciesMs, 99);
    summary.MaxMs = latenciesMs.back();
    return summary;
}

TBenchReport RunBench(const TBenchOptions& options) {
    TBenchReport report;
    report.Phones = options.StateFiles.size();
    std::vector<TPhoneRun> runs(options.StateFiles.size());
    std::latch start(static_cast<std::ptrdiff_t>(options.StateFiles.size() + 1));
    TClock::time_point began;
    {
        std::vector<std::jthread> phones;
        phones.reserve(options.StateFiles.size());
        std::size_t started = 0;
        try {
            for (; started < options.StateFiles.size(); ++started)
                phones.emplace_back([&options, &start, &runs, i = started] {
                    RunPhone(options, options.StateFiles[i], start, runs[i]);
                });
        } catch (const std::system_error& e) {
            // Phones that have no thread never arrive: arrive for them, so the others can run.
            start.count_down(static_cast<std::ptrdiff_t>(options.StateFiles.size() - started));
            for (std::size_t i = started; i < runs.size(); ++i) {
                runs[i].Failed = options.Count;
                runs[i].Failure = TPhoneOutcome::Failure(pxInternal, e.what());
            }
        }
        start.arrive_and_wait();
        began = TClock::now();
    } // the threads are joined here
    report.Seconds = MillisecondsSince(began) / 1000.0;

    std::vector<double> all;
    for (TPhoneRun& run : runs) {
        all.insert(all.end(), run.LatenciesMs.begin(), run.LatenciesMs.end());
        report.Failed += run.Failed;
        if (report.FirstFailure.Ok() && !run.Failure.Ok())
            report.FirstFailure = run.Failure;
    }
    report.Succeeded = static_cast<std::int64_t>(all.size());
    report.Latency = SummarizeLatencies(std::move(all));
    return report;
}

std::string FormatBenchReport(const TBenchReport& report, const TBenchOptions& options) {
    const std::string kind = options.Ping ? "pings" : "scans";
    std::string text = "bench: " + std::to_string(report.Phones) + " phones x " +
                       std::to_string(options.Count) + " " + kind +
                       (options.Reconnect ? " (a connection each)" : " (one connection per phone)") + ": " +
                       std::to_string(report.Succeeded) + " ok, " + std::to_string(report.Failed) +
                       " failed in " + Fixed(report.Seconds, 3) + " s\n";
    const TLatencySummary& l = report.Latency;
    text += "latency ms: p50 " + Fixed(l.P50Ms, 3) + "  p90 " + Fixed(l.P90Ms, 3) + "  p99 " +
            Fixed(l.P99Ms, 3) + "  max " + Fixed(l.MaxMs, 3) + "\n";
    const double throughput = report.Seconds > 0 ? static_cast<double>(report.Succeeded) / report.Seconds : 0;
    text += "throughput: " + Fixed(throughput, 1) + " " + kind + "/s\n";
    return text;
}

} // namespace qv
