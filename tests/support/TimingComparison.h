// Whether two operations take the same time: many samples of each, taken in random interleaved
// order so that drift of the machine (other load, frequency changes) falls on both alike, the
// slowest tenth of each side dropped (preemption only ever adds time), then medians and Welch's t.
// Shared by the timing test and the stress measurement program.
#pragma once

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <string_view>
#include <vector>

namespace qv::timing {

struct TTimingFigures {
    double MedianA = 0; // nanoseconds per call
    double MedianB = 0;
    double RelativeDifference = 0; // |MedianA - MedianB| / min(MedianA, MedianB)
    double WelchT = 0;             // of the trimmed samples
    int Samples = 0;               // per side
};

namespace detail {

inline double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n == 0 ? 0 : (n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2);
}

inline std::vector<double> Trimmed(std::vector<double> values, double dropSlowest) {
    std::sort(values.begin(), values.end());
    values.resize(values.size() - static_cast<std::size_t>(static_cast<double>(values.size()) * dropSlowest));
    return values;
}

inline void MeanAndVariance(const std::vector<double>& values, double& mean, double& variance) {
    mean = 0;
    for (double v : values)
        mean += v;
    mean /= static_cast<double>(values.size());
    variance = 0;
    for (double v : values)
        variance += (v - mean) * (v - mean);
    variance /= static_cast<double>(values.size() - 1);
}

} // namespace detail

// samples >= 10 per side; each sample times batch calls in a row and is divided by batch.
inline TTimingFigures CompareTimings(const std::function<void()>& a, const std::function<void()>& b,
                                     int samples, int batch, std::uint32_t seed = 12345) {
    using Clock = std::chrono::steady_clock;
    std::mt19937 random(seed);
    std::vector<double> timesA, timesB;
    timesA.reserve(static_cast<std::size_t>(samples));
    timesB.reserve(static_cast<std::size_t>(samples));
    auto time = [batch](const std::function<void()>& f) {
        const auto start = Clock::now();
        for (int i = 0; i < batch; ++i)
            f();
        return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / batch;
    };
    for (int i = 0; i < 2 && i < samples; ++i) { // warm caches and branch predictors
        time(a);
        time(b);
    }
    for (int i = 0; i < samples; ++i) {
        if (random() & 1) {
            timesA.push_back(time(a));
            timesB.push_back(time(b));
        } else {
            timesB.push_back(time(b));
            timesA.push_back(time(a));
        }
    }
    TTimingFigures figures;
    figures.Samples = samples;
    figures.MedianA = detail::Median(timesA);
    figures.MedianB = detail::Median(timesB);
    figures.RelativeDifference = std::fabs(figures.MedianA - figures.MedianB) /
                                 std::max(1e-9, std::min(figures.MedianA, figures.MedianB));
    double meanA = 0, varA = 0, meanB = 0, varB = 0;
    const auto trimmedA = detail::Trimmed(timesA, 0.1), trimmedB = detail::Trimmed(timesB, 0.1);
    detail::MeanAndVariance(trimmedA, meanA, varA);
    detail::MeanAndVariance(trimmedB, meanB, varB);
    const double standardError =
        std::sqrt(varA / static_cast<double>(trimmedA.size()) + varB / static_cast<double>(trimmedB.size()));
    figures.WelchT = standardError > 0 ? (meanA - meanB) / standardError : 0;
    return figures;
}

// The comparison that leaks: it stops at the first difference. Timed beside the code under test,
// it shows in the same run, build and machine how large a gap a leak opens between a text wrong in
// its first character and one wrong in its last.
#if defined(__GNUC__) || defined(__clang__)
__attribute__((noinline))
#endif
inline bool
EarlyExitEquals(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i])
            return false;
    return true;
}

// The verdict: the gap between the medians of the code under test must stay below this share of
// the gap the early-exit comparison of the same texts shows. A leaking comparison inside the code
// opens about the whole reference gap (more with the work around it); one that visits every byte
// opens none, and half the reference leaves room for the noise of a loaded machine.
inline constexpr double kLeakShareOfReference = 0.5;

inline double Gap(const TTimingFigures& figures) {
    return std::fabs(figures.MedianA - figures.MedianB);
}

inline bool SameTime(const TTimingFigures& measured, const TTimingFigures& reference) {
    return Gap(measured) < kLeakShareOfReference * Gap(reference);
}

} // namespace qv::timing
