// Typing a scan as key events (the X11 backend's TypeAndSubmit) into the Qt target's field on a
// virtual X display of the benchmark's own (Xvfb): 100 characters with Return, from the call to
// the target's Return that finds the whole text in the field. Three texts: characters the layout
// has (no mapping change), CJK with 10 distinct characters (one batch of spare key codes: one
// catch-up pause before the mapping is put back), and 100 distinct CJK characters (more than the
// display's 19 spare codes: a pause before each further batch and before the restoring). The
// counters give the median and 99th percentile per character and of the whole call.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QGuiApplication>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "PasteBenchSupport.h"
#include "uChildProcess.h"
#include "uX11TargetStage.h"
#include "x11/uX11PlatformInput.h"

namespace {

using qv::bench::Ms;
using qv::bench::Quantile;
using qv::bench::TClock;

constexpr int kCharacters = 100;

struct TStage : qv::bench::TX11TargetStage {
    TStage() : TX11TargetStage("bench_type") {}
};

TStage* gStage = nullptr;

std::string Utf8(char32_t cp) {
    std::string out;
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
    return out;
}

// 100 characters; `distinct` of them different (CJK), or the layout's own characters.
std::string Text(int iteration, int distinct) {
    std::string text;
    if (distinct == 0) {
        const std::string ascii = "|bench-" + std::to_string(iteration) + "-(01)09506000134352(17)201225";
        while (text.size() < kCharacters) {
            text += ascii;
        }
        text.resize(kCharacters);
        return text;
    }
    for (int i = 0; i < kCharacters; ++i) {
        text += Utf8(static_cast<char32_t>(0x4E00 + (iteration * 7 + i) % distinct));
    }
    return text;
}

// When the target's Return found `text` in its field (its steady clock), or nothing.
std::optional<long long> WaitForSubmit(const std::string& text) {
    const std::string expected = "SUBMIT 1 " + qv::test::ToHex(text) + " ";
    const auto deadline = TClock::now() + std::chrono::seconds(20);
    while (TClock::now() < deadline) {
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        const auto line = gStage->FTarget.ReadLine(std::chrono::milliseconds(1));
        if (line && line->rfind("SUBMIT 1 ", 0) == 0) {
            if (line->rfind(expected, 0) != 0) {
                return std::nullopt; // another text: a character was lost or changed
            }
            return std::stoll(line->substr(expected.size()));
        }
    }
    return std::nullopt;
}

void BM_TypeToTarget(benchmark::State& state) {
    if (gStage == nullptr) {
        state.SkipWithError("no X display for the benchmark (Xvfb missing?)");
        return;
    }
    const int distinct = static_cast<int>(state.range(0));
    std::vector<double> toSubmit, call;
    int n = 0;
    for (auto _ : state) {
        const std::string text = Text(n++, distinct);
        std::string error;
        const auto t0 = TClock::now();
        if (!gStage->FInput->TypeAndSubmit(text, "ENTER", error)) {
            state.SkipWithError(error.c_str());
            break;
        }
        const auto t1 = TClock::now();
        const auto submitted = WaitForSubmit(text);
        if (!submitted) {
            state.SkipWithError("the target's field never held the whole text");
            break;
        }
        const double latency = Ms(std::chrono::nanoseconds(*submitted) - t0.time_since_epoch());
        toSubmit.push_back(latency);
        call.push_back(Ms(t1 - t0));
        state.SetIterationTime(latency / 1000.0);
    }
    state.counters["per_char_median_ms"] = Quantile(toSubmit, 0.5) / kCharacters;
    state.counters["per_char_p99_ms"] = Quantile(toSubmit, 0.99) / kCharacters;
    state.counters["to_submit_median_ms"] = Quantile(toSubmit, 0.5);
    state.counters["to_submit_p99_ms"] = Quantile(toSubmit, 0.99);
    state.counters["call_median_ms"] = Quantile(call, 0.5);
}

BENCHMARK(BM_TypeToTarget)
    ->ArgName("distinct_cjk")
    ->Arg(0)
    ->Arg(10)
    ->Arg(100)
    ->Iterations(30)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    return qv::bench::RunWithStage(argc, argv, "bench_type", gStage);
}
