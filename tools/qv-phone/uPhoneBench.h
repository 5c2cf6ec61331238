// Several phones at once, each a paired device of its own with its own state file, each doing a
// number of scans or pings one after the other; latencies and throughput over all of them.
//
// Why one state file per phone: the server keeps one last sequence number per device and refuses a
// number that is not above it, so two phones sharing a device would refuse each other's requests.
// Each phone is paired once (one pairing window each) and keeps its own file.
//
// Each phone reserves all the sequence numbers it needs with one durable write before the clock
// starts, so the latencies measure the exchange with the server, not the phone's own disk. Numbers
// reserved and not used (a phone that stopped at a failure) are simply skipped.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "uLinkFloor.h"
#include "uPhoneOutcome.h"

namespace qv {

struct TLatencySummary {
    std::size_t Count = 0;
    double P50Ms = 0, P90Ms = 0, P99Ms = 0, MaxMs = 0;
};

// Nearest-rank percentiles (the smallest sample with at least p% of the samples at or below it).
// An empty list gives all zeros.
TLatencySummary SummarizeLatencies(std::vector<double> latenciesMs);

struct TBenchOptions {
    std::vector<std::string> StateFiles; // one per phone
    std::int64_t Count = 1;              // operations per phone
    bool Ping = false;                   // PING instead of DATA
    std::string Text = "qv-phone bench"; // scanned text
    std::string Action = "NONE";
    bool Reconnect = false; // a new connection for every operation (as the app does)
    std::string Host;       // empty: each state file's own
    int Port = 0;           // 0: each state file's own
    int TimeoutMs = 0;
};

// Where an operation's time went, as the phone sees it: medians over the successful operations.
struct TPhaseSummary {
    double ConnectMs = 0;   // the TCP handshake (0 on a kept connection)
    double ChallengeMs = 0; // HELLO sent to CHALLENGE read: one round trip, the server's connection
                            // thread getting to the line, its challenge and proof
    double ReplyMs = 0;     // DATA or PING sent to the reply read: one round trip, the proof checks,
                            // the durable write of the sequence number, for DATA the paste
};

struct TBenchReport {
    std::size_t Phones = 0;
    std::int64_t Succeeded = 0;
    std::int64_t Failed = 0;    // operations not done because their phone stopped at a failure count too
    double Seconds = 0;         // from the start signal until the last phone finished
    TLatencySummary Latency;    // successful operations
    TPhaseSummary Phases;       // successful operations
    TPhoneOutcome FirstFailure; // success when nothing failed
};

// Runs the phones on threads of their own, released together. A phone stops at its first failure.
TBenchReport RunBench(const TBenchOptions& options);

// The bench in rounds, each followed by a measurement of the floor (uLinkFloor.h) in `floorFolder`
// with a file of `fileBytes` bytes: the floor of an operation is the durable write and its round
// trips (3 on a new connection, 2 on a kept one; for DATA the paste comes on top). Each round's
// median is set beside the floor measured right after it, so that both see the same load;
// options.Count is spread over the rounds. Stops after a round with a failure.
struct TFloorReport {
    TBenchReport Bench;              // every round together
    TLinkFloor Floor;                // medians over the rounds
    double FloorMs = 0;              // the write and the round trips
    double RatioToFloor = 0;         // median over the rounds of (the round's p50 / its floor)
    std::vector<double> RoundRatios; // in the order of the rounds
};
TFloorReport RunBenchOverFloor(const TBenchOptions& options, const std::string& floorFolder,
                               std::size_t fileBytes, int rounds);

// "phones N, scans M each: S ok, F failed in T s" and the latency and throughput lines.
std::string FormatBenchReport(const TBenchReport& report, const TBenchOptions& options);
// The same, then the floor and the ratio.
std::string FormatFloorReport(const TFloorReport& report, const TBenchOptions& options);

} // namespace qv
