#include "uMemoryLineConnection.h"

#include <algorithm>
#include <chrono>

namespace qv {

TMemoryLineConnection::TMemoryLineConnection(std::string peerAddress, std::size_t maxLineLength)
    : FPeerAddress(std::move(peerAddress)), FReader(maxLineLength) {}

void TMemoryLineConnection::Feed(std::string_view bytes) {
    std::lock_guard<std::mutex> guard(FLock);
    FScript.push_back({TStep::sBytes, std::string(bytes)});
    FFed.notify_all();
}

void TMemoryLineConnection::FeedSilence() {
    std::lock_guard<std::mutex> guard(FLock);
    FScript.push_back({TStep::sSilence, {}});
    FFed.notify_all();
}

void TMemoryLineConnection::FeedClose() {
    std::lock_guard<std::mutex> guard(FLock);
    FScript.push_back({TStep::sClose, {}});
    FFed.notify_all();
}

void TMemoryLineConnection::FailNextWrite(std::string error) {
    std::lock_guard<std::mutex> guard(FLock);
    FNextWriteError = std::move(error);
}

std::vector<std::string> TMemoryLineConnection::Written() const {
    std::lock_guard<std::mutex> guard(FLock);
    return FWritten;
}

std::string TMemoryLineConnection::WrittenBytes() const {
    std::lock_guard<std::mutex> guard(FLock);
    return FWrittenBytes;
}

std::vector<int> TMemoryLineConnection::ReadTimeouts() const {
    std::lock_guard<std::mutex> guard(FLock);
    return FReadTimeouts;
}

TLineReadResult TMemoryLineConnection::ReadLine(int timeoutMs) {
    using Clock = std::chrono::steady_clock;
    std::unique_lock<std::mutex> lock(FLock);
    FReadTimeouts.push_back(timeoutMs);
    TLineReadResult result;
    if (FDisconnected || FBroken) {
        result.Status = TLineReadStatus::lrFailed;
        result.Error = kNotConnected;
        return result;
    }
    const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    for (;;) {
        if (FDisconnected) {
            result.Status = TLineReadStatus::lrFailed;
            result.Error = kNotConnected;
            return result;
        }
        if (FPeerClosed) {
            result.Status = TLineReadStatus::lrClosed;
            return result;
        }
        if (FScript.empty()) {
            if (timeoutMs > 0 &&
                FFed.wait_until(lock, deadline, [this] { return !FScript.empty() || FDisconnected; }))
                continue;
            result.Status = TLineReadStatus::lrTimeout;
            return result;
        }
        TScriptItem& item = FScript.front();
        if (item.Step == TStep::sSilence) {
            FScript.pop_front();
            result.Status = TLineReadStatus::lrTimeout;
            return result;
        }
        if (item.Step == TStep::sClose) {
            // The close stays in the script: every later read reports it too.
            FPeerClosed = true;
            FScript.clear();
            continue;
        }
        std::size_t taken = 0;
        std::optional<TLineReadResult> read = FeedLineReader(FReader, item.Bytes, taken);
        item.Bytes.erase(0, taken);
        if (item.Bytes.empty())
            FScript.pop_front();
        if (read)
            return std::move(*read);
    }
}

bool TMemoryLineConnection::WriteLine(std::string_view text, std::string& error) {
    std::lock_guard<std::mutex> guard(FLock);
    if (FDisconnected || FBroken) {
        error = kNotConnected;
        return false;
    }
    if (!FNextWriteError.empty()) {
        error.swap(FNextWriteError);
        FNextWriteError.clear();
        FBroken = true;
        return false;
    }
    FWritten.emplace_back(text);
    FWrittenBytes.append(text);
    FWrittenBytes.append("\r\n");
    return true;
}

void TMemoryLineConnection::Disconnect() {
    std::lock_guard<std::mutex> guard(FLock);
    FDisconnected = true;
    FFed.notify_all();
}

bool TMemoryLineConnection::Connected() const {
    std::lock_guard<std::mutex> guard(FLock);
    return !FDisconnected && !FBroken && !FPeerClosed;
}

} // namespace qv
