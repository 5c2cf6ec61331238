// The scanner link in a benchmark's process on 127.0.0.1, with a Qt-free host whose main thread is
// the benchmark's own thread: steps the link posts queue up until that thread serves them, as the
// window's event loop does, and a step posted from the main thread itself runs at once. The paste
// returns at once unless a benchmark gives it a hook (to hold the main thread as a slow paste does).
#pragma once

#include "uPairingStore.h"
#include "uScannerLink.h"
#include "uScannerLinkHost.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace qv::bench {

class TBenchHost final : public IScannerLinkHost {
public:
    TBenchHost() : FMainThread(std::this_thread::get_id()) {}

    void PostToMainThread(std::function<void()> step) override;
    bool ProcessReceivedScan(const TScan& scan) override;
    void ShowPairingResult(const TPairingResult&) override {}
    void AppendLog(const std::string&) override { FLogLines.fetch_add(1, std::memory_order_relaxed); }

    // Runs on the main thread inside each paste, before it reports success.
    void SetPasteHook(std::function<void()> hook) { FPasteHook = std::move(hook); }
    std::int64_t Pastes() const { return FPastes.load(); }
    std::int64_t LogLines() const { return FLogLines.load(); }

    // Main thread: runs `work` on a thread of its own and serves posted steps until it has
    // returned, sleeping in between as an event loop does (no polling, which would keep a core
    // awake); gives its result or raises its error.
    template <typename TWork> auto ServeWhile(TWork work) -> decltype(work()) {
        bool finished = false;
        auto result = std::async(std::launch::async, [&] {
            // Posted once the work is over, also when it raised; the main thread runs it last.
            struct TFinish {
                TBenchHost& Host;
                bool& Finished;
                ~TFinish() {
                    Host.PostToMainThread([&finished = Finished] { finished = true; });
                }
            } finish{*this, finished};
            return work();
        });
        while (!finished) {
            ServeNext();
        }
        return result.get();
    }
    // Main thread: serves posted steps for about `span`.
    void ServeFor(std::chrono::milliseconds span);

private:
    // Waits for posted steps and runs them.
    void ServeNext();

    const std::thread::id FMainThread;
    std::mutex FLock;
    std::condition_variable FPosted;
    std::deque<std::function<void()>> FSteps;
    std::function<void()> FPasteHook;
    std::atomic<std::int64_t> FPastes{0};
    std::atomic<std::int64_t> FLogLines{0};
};

// A started link with its own store in a fresh folder; phones are paired straight into the store.
class TBenchServer {
public:
    // Listens on ports the system picks (Link().ServerPort() tells which), so that benchmarks and
    // tests running at the same time never meet on a port. The folder is made under `parent`, by
    // default the system's temporary folder.
    explicit TBenchServer(const std::string& parent = {});
    ~TBenchServer();

    TBenchServer(const TBenchServer&) = delete;
    TBenchServer& operator=(const TBenchServer&) = delete;

    TBenchHost& Host() { return FHost; }
    TScannerLink& Link() { return *FLink; }
    TPairingStore& Store() { return *FStore; }
    const std::string& Folder() const { return FFolder; }

    struct TPhone {
        std::string DeviceId;
        std::string SecretHex;
        std::string StateFile; // the phone simulator's state file for the phone
    };
    // A phone paired with the server under the next free number.
    TPhone AddPhone();

private:
    std::string FFolder;
    TBenchHost FHost;
    std::unique_ptr<TPairingStore> FStore;
    std::unique_ptr<TScannerLink> FLink;
    int FPhones = 0;
};

} // namespace qv::bench
