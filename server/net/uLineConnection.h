// What a connection handler sees of one TCP peer: a line reader with a time-out and a line writer.
// The socket implementation (uSocketLineConnection) and the in-memory one of the tests
// (tests/support/uMemoryLineConnection) behave alike, so a handler tested against the second runs
// unchanged on the first.
#pragma once

#include "uLineReader.h"

#include <atomic>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace qv {

// The error of reads and writes on a connection closed from this side (Disconnect, or the
// server stopping).
inline constexpr const char* kNotConnected = "Not connected.";
// The error of reads and writes on a connection the server closed to make room for a new one.
inline constexpr const char* kClosedToMakeRoom = "Connection closed to make room for other connections.";

enum class TLineReadStatus {
    lrLine,    // Line holds a complete line (LF and a CR directly before it removed)
    lrTimeout, // no complete line within the time-out; Line is empty; bytes received stay buffered
    lrClosed,  // the peer closed the connection; a line left unfinished by the peer is dropped
    lrTooLong, // the line exceeded kMaxLineLength; Error is "Max line length exceeded."
    lrFailed,  // the connection broke, was disconnected here, or the server is stopping; Error says why
};

struct TLineReadResult {
    TLineReadStatus Status = TLineReadStatus::lrTimeout;
    std::string Line;  // the bytes of the line as received (UTF-8 expected, not checked)
    std::string Error; // for lrTooLong and lrFailed
};

// The step both connections take for bytes received: hands input to the reader and adds the bytes
// it took to `taken`. The read's result once they complete a line (lrLine) or overrun the maximum
// (lrTooLong, with the reader's error); nothing while the line goes on.
[[nodiscard]] std::optional<TLineReadResult> FeedLineReader(TLineReader& reader, std::string_view input,
                                                            std::size_t& taken);

// One connection is used by one thread at a time: the thread that serves it. Only the server that
// owns a socket connection reaches it from elsewhere, to abort it at shutdown.
class TLineConnection {
public:
    virtual ~TLineConnection() = default;

    // Reads one line, waiting at most timeoutMs milliseconds (>= 0) for it to complete.
    virtual TLineReadResult ReadLine(int timeoutMs) = 0;

    // Sends text followed by CR LF. The text is sent as it is: callers hand in UTF-8.
    // False with a displayable error when the bytes could not all be sent.
    [[nodiscard]] virtual bool WriteLine(std::string_view text, std::string& error) = 0;

    // The peer's IPv4 address in dotted decimal, known from the moment the connection exists.
    virtual std::string PeerAddress() const = 0;

    // Closes the connection from this side: the peer sees the end, later reads fail, later
    // writes fail. Harmless when already closed.
    virtual void Disconnect() = 0;

    // False once the peer closed the connection (as seen by a read), the connection broke, or
    // Disconnect was called. A server keeps calling its handler while this stays true.
    virtual bool Connected() const = 0;

    // The handler's word that the peer has made a valid request, which only the handler can judge.
    // A server that is full makes room for a new connection by closing the oldest connection never
    // so marked; a marked one it never closes for room. The mark stays for the connection's life.
    // Any thread.
    void MarkTrusted() { FTrusted.store(true); }
    bool Trusted() const { return FTrusted.load(); }

private:
    std::atomic<bool> FTrusted{false};
};

} // namespace qv
