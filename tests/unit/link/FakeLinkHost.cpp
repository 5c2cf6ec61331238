#include "FakeLinkHost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>

namespace qv::testing {

void TGate::Open() {
    {
        std::lock_guard<std::mutex> lock(FMutex);
        FOpen = true;
    }
    FOpened.notify_all();
}

bool TGate::Wait(std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(FMutex);
    return FOpened.wait_for(lock, timeout, [this] { return FOpen; });
}

std::string Describe(const TScan& scan) {
    return "\"" + scan.Text.str() + "\" " + scan.Action + " by " + scan.DeviceName + " [" + scan.PeerAddress +
           "]";
}

std::string Describe(const TPairingResult& result) {
    return result.Accepted ? "accepted " + result.DeviceName
                           : "refused (" + result.DeviceName + "): " + result.Reason;
}

TFakeLinkHost::TFakeLinkHost() : FPaste([](const TScan&) { return true; }) {
    FMainThread = std::thread([this] { Run(); });
}

TFakeLinkHost::~TFakeLinkHost() {
    {
        std::lock_guard<std::mutex> lock(FMutex);
        FEnding = true;
    }
    FChanged.notify_all();
    FMainThread.join();
}

void TFakeLinkHost::Run() {
    std::unique_lock<std::mutex> lock(FMutex);
    FMainThreadId = std::this_thread::get_id();
    for (;;) {
        FChanged.wait(lock, [this] { return FEnding || !FQueue.empty(); });
        if (FQueue.empty()) {
            return; // ending, and nothing left to run
        }
        std::function<void()> step = std::move(FQueue.front());
        FQueue.pop_front();
        lock.unlock();
        step();
        // Destroyed before the lock is taken again: a step may own what its destruction releases.
        step = nullptr;
        lock.lock();
        FChanged.notify_all();
    }
}

void TFakeLinkHost::PostToMainThread(std::function<void()> step) {
    {
        std::lock_guard<std::mutex> lock(FMutex);
        FQueue.push_back(std::move(step));
    }
    FChanged.notify_all();
}

void TFakeLinkHost::NoteCall() {
    if (std::this_thread::get_id() != FMainThreadId) {
        ++FCallsOffMainThread;
    }
}

bool TFakeLinkHost::ProcessReceivedScan(const TScan& scan) {
    TPaste paste;
    {
        std::lock_guard<std::mutex> lock(FMutex);
        NoteCall();
        FScans.push_back(scan);
        paste = FPaste;
    }
    FChanged.notify_all();
    return paste(scan);
}

void TFakeLinkHost::ShowPairingResult(const TPairingResult& result) {
    {
        std::lock_guard<std::mutex> lock(FMutex);
        NoteCall();
        FPairingResults.push_back(result);
    }
    FChanged.notify_all();
}

void TFakeLinkHost::AppendLog(const std::string& message) {
    {
        std::lock_guard<std::mutex> lock(FMutex);
        NoteCall();
        FLog.push_back(message);
    }
    FChanged.notify_all();
}

void TFakeLinkHost::SetPaste(TPaste paste) {
    std::lock_guard<std::mutex> lock(FMutex);
    FPaste = std::move(paste);
}

std::vector<std::string> TFakeLinkHost::Log() const {
    std::lock_guard<std::mutex> lock(FMutex);
    return FLog;
}

std::size_t TFakeLinkHost::LogSize() const {
    std::lock_guard<std::mutex> lock(FMutex);
    return FLog.size();
}

std::vector<std::string> TFakeLinkHost::LogSince(std::size_t from) const {
    std::lock_guard<std::mutex> lock(FMutex);
    return {FLog.begin() + static_cast<std::ptrdiff_t>(std::min(from, FLog.size())), FLog.end()};
}

std::vector<TScan> TFakeLinkHost::Scans() const {
    std::lock_guard<std::mutex> lock(FMutex);
    return FScans;
}

std::vector<TPairingResult> TFakeLinkHost::PairingResults() const {
    std::lock_guard<std::mutex> lock(FMutex);
    return FPairingResults;
}

std::size_t TFakeLinkHost::QueuedSteps() const {
    std::lock_guard<std::mutex> lock(FMutex);
    return FQueue.size();
}

int TFakeLinkHost::CallsOffMainThread() const {
    std::lock_guard<std::mutex> lock(FMutex);
    return FCallsOffMainThread;
}

bool TFakeLinkHost::WaitUntil(const std::function<bool()>& condition,
                              std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Checked without the host's lock: the condition may read the host's records.
        if (condition()) {
            return true;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            return false;
        }
        std::unique_lock<std::mutex> lock(FMutex);
        FChanged.wait_until(lock, std::min(deadline, now + 10ms));
    }
}

std::vector<std::string> TFakeLinkHost::AwaitLog(std::size_t from, std::size_t count) const {
    WaitUntil([&] { return LogSize() >= from + count; });
    return LogSince(from);
}

void TFakeLinkHost::ReportLateMainThread() {
    ADD_FAILURE() << "the host's main thread did not run a step within " << kDeadline.count() << " ms";
}

} // namespace qv::testing
