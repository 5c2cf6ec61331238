#include "uPhoneBench.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <latch>
#include <memory>
#include <system_error>
#include <thread>

#include "uLinkFloor.h"
#include "uPhoneClient.h"
#include "uPhoneState.h"
#include "uTcpLineTransport.h"

namespace qv {
namespace {

using TClock = std::chrono::steady_clock;

struct TPhoneRun {
    std::vector<double> LatenciesMs;
    std::vector<double> ConnectMs, ChallengeMs, ReplyMs; // one each per successful operation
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

// Notes when the phone's lines leave and the server's arrive, so that an exchange splits into its
// two round trips: HELLO to CHALLENGE, and the request to its reply.
class TPhaseTransport final : public TLineTransport {
public:
    explicit TPhaseTransport(TLineTransport& inner) : FInner(inner) {}
    [[nodiscard]] bool WriteLine(std::string_view line, std::string& error) override {
        FSent[FWrites++ % 2] = TClock::now();
        return FInner.WriteLine(line, error);
    }
    [[nodiscard]] bool ReadLine(std::string& line, std::string& error) override {
        const bool read = FInner.ReadLine(line, error);
        FReceived[FReads++ % 2] = TClock::now();
        return read;
    }
    double ChallengeMs() const { return Ms(FReceived[0] - FSent[0]); }
    double ReplyMs() const { return Ms(FReceived[1] - FSent[1]); }

private:
    static double Ms(TClock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }
    TLineTransport& FInner;
    TClock::time_point FSent[2]{}, FReceived[2]{};
    unsigned FWrites = 0, FReads = 0;
};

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
        const double connectMs = options.Reconnect ? MillisecondsSince(began) : 0;
        TPhaseTransport timed(*connection);
        std::int64_t sequence = 0;
        const TPhoneOutcome outcome =
            options.Ping ? SendPing(timed, state, reserved, sequence)
                         : SendScan(timed, state, options.Text, options.Action, reserved, sequence);
        if (!outcome.Ok())
            return stop(options.Count - done, outcome);
        run.LatenciesMs.push_back(MillisecondsSince(began));
        run.ConnectMs.push_back(connectMs);
        run.ChallengeMs.push_back(timed.ChallengeMs());
        run.ReplyMs.push_back(timed.ReplyMs());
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

namespace {

// Every phone's run, and the time from the start signal until the last phone finished.
struct TRunsOfAllPhones {
    std::vector<TPhoneRun> Runs;
    double Seconds = 0;
};

TRunsOfAllPhones RunPhones(const TBenchOptions& options) {
    TRunsOfAllPhones result;
    std::vector<TPhoneRun>& runs = result.Runs;
    runs.resize(options.StateFiles.size());
    std::latch start(static_cast<std::ptrdiff_t>(options.StateFiles.size() + 1));
    TClock::time_point began;
    {
        // std::thread with joins: std::jthread is missing from the libc++ of Xcode.
        std::vector<std::thread> phones;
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
        for (std::thread& phone : phones)
            phone.join();
    }
    result.Seconds = MillisecondsSince(began) / 1000.0;
    return result;
}

TBenchReport Summarize(const std::vector<TPhoneRun>& runs, std::size_t phones, double seconds) {
    TBenchReport report;
    report.Phones = phones;
    report.Seconds = seconds;
    std::vector<double> all, connect, challenge, reply;
    for (const TPhoneRun& run : runs) {
        all.insert(all.end(), run.LatenciesMs.begin(), run.LatenciesMs.end());
        connect.insert(connect.end(), run.ConnectMs.begin(), run.ConnectMs.end());
        challenge.insert(challenge.end(), run.ChallengeMs.begin(), run.ChallengeMs.end());
        reply.insert(reply.end(), run.ReplyMs.begin(), run.ReplyMs.end());
        report.Failed += run.Failed;
        if (report.FirstFailure.Ok() && !run.Failure.Ok())
            report.FirstFailure = run.Failure;
    }
    report.Succeeded = static_cast<std::int64_t>(all.size());
    report.Latency = SummarizeLatencies(std::move(all));
    report.Phases.ConnectMs = SummarizeLatencies(std::move(connect)).P50Ms;
    report.Phases.ChallengeMs = SummarizeLatencies(std::move(challenge)).P50Ms;
    report.Phases.ReplyMs = SummarizeLatencies(std::move(reply)).P50Ms;
    return report;
}

} // namespace

TBenchReport RunBench(const TBenchOptions& options) {
    const TRunsOfAllPhones all = RunPhones(options);
    return Summarize(all.Runs, options.StateFiles.size(), all.Seconds);
}

TFloorReport RunBenchOverFloor(const TBenchOptions& options, const std::string& floorFolder,
                               std::size_t fileBytes, int rounds) {
    TFloorReport report;
    rounds = static_cast<int>(std::clamp<std::int64_t>(rounds, 1, std::max<std::int64_t>(options.Count, 1)));
    TBenchOptions round = options;
    const int roundTrips = options.Reconnect ? 3 : 2;
    std::vector<TPhoneRun> pooled;
    double seconds = 0;
    std::vector<double> writes, trips;
    for (int i = 0; i < rounds; ++i) {
        // The count spread over the rounds, the first ones taking what does not divide evenly.
        round.Count = options.Count / rounds + (i < options.Count % rounds ? 1 : 0);
        TRunsOfAllPhones ran = RunPhones(round);
        seconds += ran.Seconds;
        const TBenchReport summary = Summarize(ran.Runs, options.StateFiles.size(), ran.Seconds);
        pooled.insert(pooled.end(), std::make_move_iterator(ran.Runs.begin()),
                      std::make_move_iterator(ran.Runs.end()));
        if (!summary.FirstFailure.Ok())
            break;
        // As many samples as the round had operations (at most 200): the floor gets as long a look at the
        // machine as the exchanges did.
        const TLinkFloor floor = MeasureLinkFloor(
            floorFolder, fileBytes, static_cast<int>(std::min<std::int64_t>(summary.Succeeded, 200)));
        writes.push_back(floor.DurableWriteMs);
        trips.push_back(floor.RoundTripMs);
        const double floorMs = floor.DurableWriteMs + roundTrips * floor.RoundTripMs;
        report.RoundRatios.push_back(floorMs > 0 ? summary.Latency.P50Ms / floorMs : 0);
    }
    report.Bench = Summarize(pooled, options.StateFiles.size(), seconds);
    report.Floor.DurableWriteMs = MedianOf(writes);
    report.Floor.RoundTripMs = MedianOf(trips);
    report.FloorMs = report.Floor.DurableWriteMs + roundTrips * report.Floor.RoundTripMs;
    report.RatioToFloor = MedianOf(report.RoundRatios);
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
    const TPhaseSummary& p = report.Phases;
    text += "phases ms (p50): connect " + Fixed(p.ConnectMs, 3) + "  HELLO to CHALLENGE " +
            Fixed(p.ChallengeMs, 3) + "  request to reply " + Fixed(p.ReplyMs, 3) + "\n";
    return text;
}

std::string FormatFloorReport(const TFloorReport& report, const TBenchOptions& options) {
    std::string text = FormatBenchReport(report.Bench, options);
    const int roundTrips = options.Reconnect ? 3 : 2;
    text += "floor ms (p50): durable write " + Fixed(report.Floor.DurableWriteMs, 3) +
            "  loopback round trip " + Fixed(report.Floor.RoundTripMs, 3) + "  write + " +
            std::to_string(roundTrips) + " round trips " + Fixed(report.FloorMs, 3) + "\n";
    std::string rounds;
    for (const double ratio : report.RoundRatios)
        rounds += (rounds.empty() ? "" : " ") + Fixed(ratio, 2);
    text +=
        "p50 over the floor: " + Fixed(report.RatioToFloor, 3) + " (median of the rounds: " + rounds + ")\n";
    return text;
}

} // namespace qv
