// What the paste benchmarks share: times in ms, quantiles, the figures every case reports beside
// the fixed pause before a paste, and a main() that sets the stage up once for all cases.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace qv::bench {

using TClock = std::chrono::steady_clock;

// Every paste starts with this pause, on every platform.
inline constexpr double kFixedPauseMs = 20.0;

inline double Ms(TClock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

inline double Quantile(std::vector<double> values, double q) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(q * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(index, values.size() - 1)];
}

// The median and 99th percentile of the times until the text was in the field, and their ratios
// to the fixed pause.
inline void ReportToText(benchmark::State& state, const std::vector<double>& toTextMs) {
    const double median = Quantile(toTextMs, 0.5);
    const double p99 = Quantile(toTextMs, 0.99);
    state.counters["to_text_median_ms"] = median;
    state.counters["to_text_p99_ms"] = p99;
    state.counters["fixed_pause_ms"] = kFixedPauseMs;
    state.counters["median_per_pause"] = median / kFixedPauseMs;
    state.counters["p99_per_pause"] = p99 / kFixedPauseMs;
    state.counters["over_pause_median_ms"] = median - kFixedPauseMs;
}

// Sets up `TStage` (Start(), FError) once and runs every registered case with `current` pointing
// at it; when it cannot be set up, each case reports that instead of measuring.
template <class TStage> int RunWithStage(int argc, char** argv, const char* program, TStage*& current) {
    benchmark::Initialize(&argc, argv);
    TStage stage;
    if (stage.Start()) {
        current = &stage;
    } else {
        std::fprintf(stderr, "%s: %s\n", program, stage.FError.c_str());
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    current = nullptr;
    return 0;
}

} // namespace qv::bench
