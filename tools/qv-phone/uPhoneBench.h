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

struct TBenchReport {
    std::size_t Phones = 0;
    std::int64_t Succeeded = 0;
    std::int64_t Failed = 0;    // operations not done because their phone stopped at a failure count too
    double Seconds = 0;         // from the start signal until the last phone finished
    TLatencySummary Latency;    // successful operations
    TPhoneOutcome FirstFailure; // success when nothing failed
};

// Runs the phones on threads of their own, released together. A phone stops at its first failure.
TBenchReport RunBench(const TBenchOptions& options);

// "phones N, scans M each: S ok, F failed in T s" and the latency and throughput lines.
std::string FormatBenchReport(const TBenchReport& report, const TBenchOptions& options);

} // namespace qv
