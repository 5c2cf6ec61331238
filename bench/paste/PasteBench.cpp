// Time from the PasteAndSubmit call to the text being in the target's field, on a virtual X display
// of the benchmark's own (Xvfb), set beside the fixed 20 ms pause every paste starts with.
// Each case runs 200 pastes; the counters give the median and the 99th percentile in ms and their
// ratio to the fixed pause, plus where the time goes (SetClipboardText, the wait for the target's
// fetch, the whole PasteAndSubmit call).
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QGuiApplication>

#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "PasteBenchSupport.h"
#include "uChildProcess.h"
#include "uX11TargetStage.h"
#include "uX11TestKeyboard.h"
#include "x11/uX11Keyboard.h"
#include "x11/uX11PlatformInput.h"

namespace {

using qv::bench::Ms;
using qv::bench::Quantile;
using qv::bench::TClock;

// The stage, and the keyboard whose Shift the cases hold down.
struct TStage : qv::bench::TX11TargetStage {
    qv::test::TX11TestKeyboard FKeyboard;

    TStage() : TX11TargetStage("bench_paste") {}
    bool Start() { return TX11TargetStage::Start() && FKeyboard.Open(FXvfb.Display(), FError); }
    ~TStage() { FKeyboard.Close(); }
};

TStage* gStage = nullptr;

// The target's report of the text (the end of the field: paste-only scans pile up in it), read
// while our event loop keeps serving the clipboard.
std::optional<long long> WaitForText(const std::string& text) {
    const auto deadline = TClock::now() + std::chrono::seconds(10);
    while (TClock::now() < deadline) {
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        const auto line = gStage->FTarget.ReadLine(std::chrono::milliseconds(1));
        if (!line || line->rfind("TEXT 1 ", 0) != 0) {
            continue;
        }
        const auto words = qv::test::SplitWords(*line);
        if (words.size() == 4 && qv::test::FromHex(words[2]).ends_with(text)) {
            return std::stoll(words[3]);
        }
    }
    return std::nullopt;
}

void BM_PasteToTarget(benchmark::State& state, const char* action, bool holdShift) {
    if (gStage == nullptr) {
        state.SkipWithError("no X display for the benchmark (Xvfb missing?)");
        return;
    }
    if (holdShift) {
        gStage->FKeyboard.Physical(XK_Shift_L, true);
    }
    std::vector<double> toText, setClipboard, pasteCall, fetchWait;
    int n = 0;
    for (auto _ : state) {
        const std::string text = "|bench-" + std::to_string(n++) + "-(01)09506000134352(17)201225";
        std::string error;
        const auto t0 = TClock::now();
        if (!gStage->FInput->SetClipboardText(text, error)) {
            state.SkipWithError(error.c_str());
            break;
        }
        const auto t1 = TClock::now();
        if (!gStage->FInput->PasteAndSubmit(action, error)) {
            state.SkipWithError(error.c_str());
            break;
        }
        const auto t2 = TClock::now();
        const auto arrived = WaitForText(text);
        if (!arrived) {
            state.SkipWithError("the text never reached the target");
            break;
        }
        const qv::TPasteOutcome outcome = gStage->FInput->LastPasteOutcome();
        const double latency = Ms(std::chrono::nanoseconds(*arrived) - t1.time_since_epoch());
        toText.push_back(latency);
        setClipboard.push_back(Ms(t1 - t0));
        pasteCall.push_back(Ms(t2 - t1));
        fetchWait.push_back(outcome.FetchWaitMs);
        state.SetIterationTime(latency / 1000.0);
    }
    if (holdShift) {
        gStage->FKeyboard.Physical(XK_Shift_L, false);
    }
    qv::bench::ReportToText(state, toText);
    state.counters["set_clipboard_median_ms"] = Quantile(setClipboard, 0.5);
    state.counters["paste_call_median_ms"] = Quantile(pasteCall, 0.5);
    state.counters["paste_call_p99_ms"] = Quantile(pasteCall, 0.99);
    state.counters["fetch_wait_median_ms"] = Quantile(fetchWait, 0.5);
    state.counters["fetch_wait_p99_ms"] = Quantile(fetchWait, 0.99);
}

// The per-paste cost of the XTest connection: opened (with the XInput device list behind the
// held-modifier handling) and closed for every paste, nothing kept between scans.
void BM_OpenKeyboard(benchmark::State& state) {
    if (gStage == nullptr) {
        state.SkipWithError("no X display for the benchmark (Xvfb missing?)");
        return;
    }
    for (auto _ : state) {
        std::string reason;
        auto keyboard = qv::TX11Keyboard::Open(gStage->FXvfb.Display(), reason);
        if (!keyboard) {
            state.SkipWithError(reason.c_str());
            break;
        }
        keyboard->Sync();
    }
}

// Releasing and restoring held modifiers around the strokes, with Shift held: the extra requests
// against a paste with nothing held.
void BM_ModifierRoundTrip(benchmark::State& state) {
    if (gStage == nullptr) {
        state.SkipWithError("no X display for the benchmark (Xvfb missing?)");
        return;
    }
    std::string reason;
    auto keyboard = qv::TX11Keyboard::Open(gStage->FXvfb.Display(), reason);
    if (!keyboard) {
        state.SkipWithError(reason.c_str());
        return;
    }
    const bool held = state.range(0) != 0;
    if (held) {
        gStage->FKeyboard.Physical(XK_Shift_L, true);
    }
    for (auto _ : state) {
        keyboard->ReleaseHeldModifiers();
        keyboard->RestoreHeldModifiers();
    }
    if (held) {
        gStage->FKeyboard.Physical(XK_Shift_L, false);
    }
}

BENCHMARK(BM_OpenKeyboard)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ModifierRoundTrip)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_PasteToTarget, none, "NONE", false)
    ->Iterations(200)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PasteToTarget, enter, "ENTER", false)
    ->Iterations(200)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PasteToTarget, enter_shift_held, "ENTER", true)
    ->Iterations(200)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    return qv::bench::RunWithStage(argc, argv, "bench_paste", gStage);
}
