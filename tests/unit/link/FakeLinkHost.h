// A host for the scanner link without a window: a main thread of its own that runs the posted
// steps one at a time, in the order they were posted, as the window's event loop does, and records
// what the link reports there (log lines, pairing results, scans). Its paste is whatever the test
// sets: by default it takes every scan; a test may make it fail, or block until released.
//
// The main thread is a real std::thread, so the link's workers meet it through the same queue and
// waits as they meet the window, and ThreadSanitizer sees every hand-over between them.
#pragma once

#include "uScannerLinkHost.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qv::testing {

using namespace std::chrono_literals;

// How long a test waits for something that should happen at once. Generous: the machine is shared,
// and the sanitizers make everything several times slower.
inline constexpr std::chrono::milliseconds kDeadline = 20s;

// A one-way door between threads: closed until opened, then open for good.
class TGate {
public:
    void Open();
    // Waits until the gate is open; false when the timeout passed first.
    bool Wait(std::chrono::milliseconds timeout = kDeadline) const;

private:
    mutable std::mutex FMutex;
    mutable std::condition_variable FOpened;
    bool FOpen = false;
};

// A scan as one readable text: "<text>" ACTION by NAME [PEER].
std::string Describe(const TScan& scan);
// "accepted NAME" or "refused (NAME): REASON".
std::string Describe(const TPairingResult& result);

class TFakeLinkHost final : public IScannerLinkHost {
public:
    // Runs on the main thread for each scan; true when the scan counts as pasted.
    using TPaste = std::function<bool(const TScan&)>;

    TFakeLinkHost();
    // Runs what is still queued (what a stopped link posted does nothing), then ends the main
    // thread. The link must be gone first.
    ~TFakeLinkHost();

    TFakeLinkHost(const TFakeLinkHost&) = delete;
    TFakeLinkHost& operator=(const TFakeLinkHost&) = delete;

    void PostToMainThread(std::function<void()> step) override;
    bool ProcessReceivedScan(const TScan& scan) override;
    void ShowPairingResult(const TPairingResult& result) override;
    void AppendLog(const std::string& message) override;

    // Runs `work` on the main thread, after everything posted before, and gives its result. A
    // main thread that does not get to it within kDeadline fails the test, which then goes on
    // waiting: `work` may use the caller's locals.
    template <class TWork> auto OnMainThread(TWork work) -> decltype(work()) {
        auto task = std::make_shared<std::packaged_task<decltype(work())()>>(std::move(work));
        auto result = task->get_future();
        PostToMainThread([task] { (*task)(); });
        WaitForMainThread(result);
        return result.get();
    }
    // Returns once every step posted before the call has run.
    void Drain() {
        OnMainThread([] {});
    }

    // The paste of the following scans; by default every scan is pasted.
    void SetPaste(TPaste paste);

    std::vector<std::string> Log() const;
    std::size_t LogSize() const;
    std::vector<std::string> LogSince(std::size_t from) const;
    std::vector<TScan> Scans() const;
    std::vector<TPairingResult> PairingResults() const;
    // Steps posted and not yet started.
    std::size_t QueuedSteps() const;
    // Calls of the main-thread methods (everything but PostToMainThread) made on another thread:
    // the link must never make one.
    int CallsOffMainThread() const;

    // Waits until `condition` holds: checked whenever the host records or queues something, and
    // at least every 10 ms for conditions outside it. False when the timeout passed first.
    bool WaitUntil(const std::function<bool()>& condition,
                   std::chrono::milliseconds timeout = kDeadline) const;
    // Waits until the log holds at least `count` lines from index `from` on, and gives every line
    // from there (fewer when the deadline passed).
    std::vector<std::string> AwaitLog(std::size_t from, std::size_t count) const;

private:
    void Run();
    void NoteCall(); // caller holds FMutex
    template <class TFuture> void WaitForMainThread(TFuture& result) {
        if (result.wait_for(kDeadline) != std::future_status::ready) {
            ReportLateMainThread();
            result.wait();
        }
    }
    static void ReportLateMainThread();

    mutable std::mutex FMutex;
    mutable std::condition_variable FChanged;
    std::deque<std::function<void()>> FQueue;
    bool FEnding = false;
    TPaste FPaste;
    std::vector<std::string> FLog;
    std::vector<TScan> FScans;
    std::vector<TPairingResult> FPairingResults;
    int FCallsOffMainThread = 0;
    std::thread::id FMainThreadId;
    std::thread FMainThread;
};

} // namespace qv::testing
