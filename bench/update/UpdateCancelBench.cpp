// The time from Cancel until the check's thread has been joined, while the check is stuck waiting for
// the reply and while it is stuck connecting, beside the time of a whole check that a server on
// 127.0.0.1 answers at once (thread start, connection, request, reply, reading, join). The summary
// gives the median and the largest of each and the ratio of each cancel to the answered check, all
// from one run. What shutting down costs the window is the cancel figure.
#include "ManifestResponder.h"
#include "uUpdateCheckWorker.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

class TQuietTarget final : public qv::IUpdateCheckTarget {
public:
    void HandleUpdateCheckResult(qv::TUpdateCheckStatus, const qv::TUpdateInfo&) override {}
};

// The outcome goes nowhere: only the thread's end is measured.
void DropOutcome(qv::IUpdateCheckTarget&, const std::shared_ptr<qv::IUpdateCheckLifetime>&,
                 qv::TUpdateCheckStatus, const qv::TUpdateInfo&) {}

template <typename Condition> void WaitFor(Condition condition) {
    const auto deadline = Clock::now() + 30s;
    while (!condition()) {
        if (Clock::now() >= deadline)
            throw std::runtime_error("the check never reached the state to measure");
        std::this_thread::sleep_for(100us);
    }
}

std::map<std::string, std::vector<double>> gMilliseconds;

void Record(benchmark::State& state, const std::string& name, Clock::duration took) {
    const double ms = std::chrono::duration<double, std::milli>(took).count();
    state.SetIterationTime(ms / 1000.0);
    gMilliseconds[name].push_back(ms);
}

void AnsweredCheck(benchmark::State& state) {
    qv::test::TManifestResponder server;
    server.SetReply(qv::test::TReply::Json(R"({"version":"1.0.3"})"));
    TQuietTarget target;
    const auto guard = qv::TUpdateCheckLifetime::Create(&target);
    qv::TUpdateCheckWorker worker;
    for (auto _ : state) {
        const auto started = Clock::now();
        worker.Start(server.URL(), guard, DropOutcome);
        worker.Join();
        Record(state, "answered", Clock::now() - started);
    }
}

void CancelWaitingForTheReply(benchmark::State& state) {
    qv::test::TManifestResponder server;
    server.SetMode(qv::test::TManifestResponder::TMode::NeverAnswer);
    TQuietTarget target;
    const auto guard = qv::TUpdateCheckLifetime::Create(&target);
    qv::TUpdateCheckWorker worker;
    std::size_t requests = 0;
    for (auto _ : state) {
        worker.Start(server.URL(), guard, DropOutcome);
        ++requests;
        WaitFor([&] { return server.Requests().size() == requests; });
        const auto cancelled = Clock::now();
        worker.Cancel();
        worker.Join();
        Record(state, "cancel_waiting_for_reply", Clock::now() - cancelled);
    }
}

void CancelConnecting(benchmark::State& state) {
    qv::test::TStallingPort port;
    TQuietTarget target;
    const auto guard = qv::TUpdateCheckLifetime::Create(&target);
    qv::TUpdateCheckWorker worker;
    for (auto _ : state) {
        WaitFor([&] { return !qv::test::ConnectionAttemptPending(port.Port()); }); // the last one is gone
        worker.Start(port.URL(), guard, DropOutcome);
        WaitFor([&] { return qv::test::ConnectionAttemptPending(port.Port()); });
        const auto cancelled = Clock::now();
        worker.Cancel();
        worker.Join();
        Record(state, "cancel_connecting", Clock::now() - cancelled);
    }
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void PrintSummary() {
    const auto answered = gMilliseconds.find("answered");
    std::printf("\n%-26s %10s %10s %18s\n", "", "median ms", "max ms", "median / answered");
    for (const auto& [name, values] : gMilliseconds) {
        if (values.empty())
            continue;
        const double median = Median(values);
        const double largest = *std::max_element(values.begin(), values.end());
        if (answered != gMilliseconds.end() && !answered->second.empty())
            std::printf("%-26s %10.3f %10.3f %18.2f\n", name.c_str(), median, largest,
                        median / Median(answered->second));
        else
            std::printf("%-26s %10.3f %10.3f\n", name.c_str(), median, largest);
    }
}

} // namespace

int main(int argc, char** argv) {
    qv::test::KeepHttpOffProxies();
    for (const auto& [name, function] : {std::pair{"answered_check", &AnsweredCheck},
                                         std::pair{"cancel_waiting_for_reply", &CancelWaitingForTheReply},
                                         std::pair{"cancel_connecting", &CancelConnecting}}) {
        benchmark::RegisterBenchmark(name, function)
            ->Iterations(50)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    PrintSummary();
    benchmark::Shutdown();
    return 0;
}
