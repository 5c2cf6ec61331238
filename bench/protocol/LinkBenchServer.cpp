#include "LinkBenchServer.h"

#include "uPhoneState.h"
#include "uQVCrypto.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace qv::bench {

void TBenchHost::PostToMainThread(std::function<void()> step) {
    // Tested before locking, so a step that posts another from the main thread runs it nested,
    // ahead of steps already queued.
    if (std::this_thread::get_id() == FMainThread) {
        step();
        return;
    }
    {
        std::lock_guard<std::mutex> lock(FLock);
        FSteps.push_back(std::move(step));
    }
    FPosted.notify_one();
}

bool TBenchHost::ProcessReceivedScan(const TScan&) {
    if (FPasteHook) {
        FPasteHook();
    }
    // Counted after the hook, so a paste still held there is not yet in Pastes().
    FPastes.fetch_add(1);
    return true;
}

void TBenchHost::ServeNext() {
    std::deque<std::function<void()>> steps;
    {
        std::unique_lock<std::mutex> lock(FLock);
        FPosted.wait(lock, [this] { return !FSteps.empty(); });
        // Steps posted while this batch runs wait for the next call.
        steps.swap(FSteps);
    }
    for (std::function<void()>& step : steps) {
        step();
    }
}

void TBenchHost::ServeFor(std::chrono::milliseconds span) {
    std::deque<std::function<void()>> steps;
    {
        std::unique_lock<std::mutex> lock(FLock);
        // A span of 0 takes what is already queued without sleeping; after a timeout the swap
        // yields an empty batch.
        FPosted.wait_for(lock, span, [this] { return !FSteps.empty(); });
        steps.swap(FSteps);
    }
    for (std::function<void()>& step : steps) {
        step();
    }
}

TBenchServer::TBenchServer(const std::string& parent) {
    const std::filesystem::path base =
        parent.empty() ? std::filesystem::temp_directory_path() : std::filesystem::path(parent);
    std::string pattern = (base / "qv-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
        throw std::runtime_error("mkdtemp failed");
    }
    FFolder = pattern;
    FStore = std::make_unique<TPairingStore>(FFolder + "/.quorvane_server_security.ini");
    TScannerLinkOptions options;
    options.TcpPort = 0;
    options.DiscoveryPort = 0;
    options.LocalAddressLookup = [](std::string& address, std::string&) {
        address = "127.0.0.1";
        return true;
    };
    FLink = std::make_unique<TScannerLink>(FHost, *FStore, options);
    if (FLink->StartServer() != TListenerOutcome::loRunning) {
        throw std::runtime_error("the link did not start listening");
    }
}

TBenchServer::~TBenchServer() {
    // The link goes before the store it was given, and the folder last.
    FLink->StopServer();
    FLink.reset();
    FStore.reset();
    std::error_code ignored;
    std::filesystem::remove_all(FFolder, ignored);
}

TBenchServer::TPhone TBenchServer::AddPhone() {
    // Numbering starts at 1: bench-phone-1 gets phone-1.ini.
    const int n = ++FPhones;
    TPhoneState state;
    state.ServerId = FStore->ServerId();
    state.Host = "127.0.0.1";
    state.Port = FLink->ServerPort();
    state.DeviceId = "bench-phone-" + std::to_string(n);
    state.DeviceName = "Bench " + std::to_string(n);
    state.SecretHex = SecureRandomHex(32);
    FStore->AddOrReplaceDevice(state.DeviceId, state.DeviceName, state.SecretHex);
    const std::string path = FFolder + "/phone-" + std::to_string(n) + ".ini";
    std::string error;
    if (!SavePhoneState(path, state, error)) {
        throw std::runtime_error(error);
    }
    return {state.DeviceId, state.SecretHex, path};
}

} // namespace qv::bench
