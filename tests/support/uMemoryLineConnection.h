// A TLineConnection without a socket: a test or a fuzz target scripts what the peer sends and
// reads back what was written. It parses with the same TLineReader as the socket connection, so a
// handler sees the same lines, time-outs and errors.
#pragma once

#include "uLineConnection.h"
#include "uLineReader.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace qv {

class TMemoryLineConnection : public TLineConnection {
public:
    explicit TMemoryLineConnection(std::string peerAddress = "127.0.0.1",
                                   std::size_t maxLineLength = kMaxLineLength);

    // The script of the peer, consumed by reads in order:
    void Feed(std::string_view bytes); // bytes the peer sends
    void FeedSilence();                // a read that needs more bytes here times out at once
    void FeedClose();                  // the peer closes; later reads report lrClosed
    // With nothing scripted and no close, a read really waits its time-out for a Feed from
    // another thread, as a socket would; a time-out of 0 looks only at what is there and never
    // sleeps (a fuzz target polls this way, thousands of times a second).

    // The next write fails with this error (and marks the connection broken, as a socket would).
    void FailNextWrite(std::string error);

    // Each WriteLine text, without its CR LF, in order.
    std::vector<std::string> Written() const;
    // Every byte written, CR LF included.
    std::string WrittenBytes() const;
    // The time-out of every ReadLine call so far, in order.
    std::vector<int> ReadTimeouts() const;

    TLineReadResult ReadLine(int timeoutMs) override;
    [[nodiscard]] bool WriteLine(std::string_view text, std::string& error) override;
    std::string PeerAddress() const override { return FPeerAddress; }
    void Disconnect() override;
    bool Connected() const override;

private:
    enum class TStep { sBytes, sSilence, sClose };
    struct TScriptItem {
        TStep Step;
        std::string Bytes;
    };

    const std::string FPeerAddress;
    mutable std::mutex FLock;
    std::condition_variable FFed;
    TLineReader FReader;
    std::deque<TScriptItem> FScript;
    std::vector<std::string> FWritten;
    std::string FWrittenBytes;
    std::vector<int> FReadTimeouts;
    std::string FNextWriteError;
    bool FPeerClosed = false;
    bool FDisconnected = false;
    bool FBroken = false;
};

} // namespace qv
