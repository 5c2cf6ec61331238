// A TLineConnection over a connected TCP socket.
#pragma once

#include "uLineConnection.h"
#include "uLineReader.h"

#include <atomic>
#include <mutex>
#include <string>

namespace qv {

class TSocketLineConnection : public TLineConnection {
public:
    // Takes ownership of fd, a connected stream socket.
    TSocketLineConnection(int fd, std::string peerAddress, std::size_t maxLineLength = kMaxLineLength);
    ~TSocketLineConnection() override;
    TSocketLineConnection(const TSocketLineConnection&) = delete;
    TSocketLineConnection& operator=(const TSocketLineConnection&) = delete;

    TLineReadResult ReadLine(int timeoutMs) override;
    [[nodiscard]] bool WriteLine(std::string_view text, std::string& error) override;
    std::string PeerAddress() const override { return FPeerAddress; }
    void Disconnect() override;
    bool Connected() const override;

    // May be called from any thread: a read or write blocked on this connection returns at once
    // (lrFailed / false) and every later one fails. The descriptor stays open until Close(), so
    // it cannot be reused under the feet of the serving thread.
    void Abort();

    // Abort() for a connection closed to make room for another: reads and writes fail with
    // kClosedToMakeRoom instead of kNotConnected, so the handler can say why. Any thread.
    void Evict();

    // Releases the descriptor. Called by the serving thread when it is done with the connection.
    void Close();

private:
    [[nodiscard]] bool Usable(std::string& error) const;
    // Why a read or write on a connection aborted from this side fails.
    const char* AbortedText() const { return FEvicted.load() ? kClosedToMakeRoom : kNotConnected; }

    const std::string FPeerAddress;
    TLineReader FReader;
    std::string FInput; // received bytes the reader has not taken yet
    std::size_t FInputPos = 0;

    mutable std::mutex FFdLock; // orders Abort()'s shutdown against Close()
    int FFd;
    std::atomic<bool> FAborted{false};
    std::atomic<bool> FEvicted{false}; // set before FAborted
    std::atomic<bool> FDisconnected{false};
    std::atomic<bool> FPeerClosed{false};
    std::atomic<bool> FBroken{false};
};

} // namespace qv
