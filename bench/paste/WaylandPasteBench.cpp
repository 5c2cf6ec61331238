// A scan handed to the paste driver -> its text in the Qt target's field, on Wayland (sway headless,
// the backend of the driver's run-time choice, the target on Qt's Wayland platform) set beside the
// same on X11 (Xvfb, the X11 backend, the target on xcb), in the same run: the scans take turns
// between the two, one at a time, so that the machine's other work weighs on both alike. 200 scans
// each, the texts of the paste tests with Return; the counters give the median and the 99th
// percentile of both in ms and the Wayland figures over the X11 ones.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "PasteBenchSupport.h"
#include "uChildProcess.h"
#include "uProgramLines.h"
#include "uScanTexts.h"
#include "uWaylandSession.h"

namespace {

using namespace std::chrono_literals;
using qv::bench::Quantile;
using qv::test::TChildProcess;
constexpr int kScans = 200;
const std::string kFetchLimit = "--fetch-limit-ms=5000";

// One desktop: the driver pasting into the target's field.
struct TDesktop {
    TChildProcess FDriver;
    TChildProcess FTarget;

    // From the SCAN line written to the target reporting the whole text in its field, in ms.
    std::optional<double> Scan(const std::string& text, std::string& error) {
        const long long sent = qv::test::NowNs();
        FDriver.WriteLine("SCAN " + qv::test::ToHex(text) + " ENTER");
        const auto reply =
            qv::test::SplitWords(FDriver.ReadLineStartingWith("SCAN ", 30s).value_or("SCAN -"));
        if (reply.size() < 3 || reply[1] != "1") {
            error = "the scan failed: " + (reply.size() > 3 ? qv::test::FromHex(reply[3]) : "no reply");
            return std::nullopt;
        }
        const std::string hex = qv::test::ToHex(text);
        for (;;) {
            const auto line = FTarget.ReadLineStartingWith("TEXT 1 ", 30s);
            if (!line) {
                error = "the text never arrived whole";
                return std::nullopt;
            }
            const auto words = qv::test::SplitWords(*line);
            if (words.size() == 4 && words[2] == hex) {
                return static_cast<double>(std::stoll(words[3]) - sent) / 1e6;
            }
        }
    }

    void Stop() {
        FDriver.Stop();
        FTarget.Stop();
    }
};

struct TStage {
    qv::test::TXvfb FXvfb;
    qv::test::TWaylandSession FSession;
    TDesktop FX11;
    TDesktop FWayland;
    std::string FError;

    bool Start() {
        if (!FXvfb.Start({}, FError)) {
            return false;
        }
        const std::vector<std::string> display{"DISPLAY=" + FXvfb.Display(), "QT_QPA_PLATFORM=xcb"};
        if (!FX11.FDriver.Start({QV_PASTE_DRIVER, kFetchLimit}, display, FError) ||
            !FX11.FDriver.ReadLineStartingWith("READY", 60s) ||
            !FX11.FTarget.Start({QV_PASTE_TARGET, "--clear-on-submit"}, display, FError) ||
            !FX11.FTarget.ReadLineStartingWith("READY", 60s)) {
            return Fail("the X11 desktop did not start " + FError);
        }
        if (!FSession.Start(qv::test::TCompositor::Sway, {}, FError)) {
            return false;
        }
        if (!FSession.StartClient(FWayland.FDriver, {QV_PASTE_DRIVER, "--backend=default", kFetchLimit},
                                  {"LC_ALL=C.UTF-8"}, FError) ||
            !FWayland.FDriver.ReadLineStartingWith("READY", 60s) ||
            !FSession.StartClient(FWayland.FTarget, {QV_PASTE_TARGET, "--clear-on-submit"},
                                  {"QT_QPA_PLATFORM=wayland"}, FError) ||
            !FSession.FocusWindowOfProcess(FWayland.FTarget.Pid(), 60s, FError) ||
            !FWayland.FTarget.ReadLineStartingWith("READY", 60s)) {
            return Fail("the sway desktop did not start " + FError);
        }
        return true;
    }

    bool Fail(const std::string& error) {
        FError = error;
        return false;
    }

    ~TStage() {
        FWayland.Stop();
        FSession.Stop();
        FX11.Stop();
        FXvfb.Stop();
    }
};

TStage* gStage = nullptr;

void BM_DriverToFieldSwayAgainstX11(benchmark::State& state) {
    if (gStage == nullptr) {
        state.SkipWithError("no stage for the benchmark (Xvfb or sway missing?)");
        return;
    }
    std::vector<double> x11;
    std::vector<double> wayland;
    const std::vector<qv::test::TScanText>& texts = qv::test::ExactScanTexts();
    for (auto _ : state) {
        for (int i = 0; i < kScans; ++i) {
            const std::string text =
                std::to_string(i) + "|" + texts[static_cast<std::size_t>(i) % texts.size()].FText;
            std::string error;
            const std::optional<double> onX11 = gStage->FX11.Scan(text, error);
            const std::optional<double> onWayland = onX11 ? gStage->FWayland.Scan(text, error) : std::nullopt;
            if (!onWayland) {
                state.SkipWithError(("scan " + std::to_string(i) + ": " + error).c_str());
                return;
            }
            x11.push_back(*onX11);
            wayland.push_back(*onWayland);
        }
    }
    const double x11Median = Quantile(x11, 0.5);
    const double x11P99 = Quantile(x11, 0.99);
    const double waylandMedian = Quantile(wayland, 0.5);
    const double waylandP99 = Quantile(wayland, 0.99);
    state.counters["x11_median_ms"] = x11Median;
    state.counters["x11_p99_ms"] = x11P99;
    state.counters["sway_median_ms"] = waylandMedian;
    state.counters["sway_p99_ms"] = waylandP99;
    state.counters["median_ratio"] = waylandMedian / x11Median;
    state.counters["p99_ratio"] = waylandP99 / x11P99;
}
BENCHMARK(BM_DriverToFieldSwayAgainstX11)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    return qv::bench::RunWithStage(argc, argv, "bench_wayland_paste", gStage);
}
