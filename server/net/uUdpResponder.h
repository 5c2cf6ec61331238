// A UDP responder: one thread takes one datagram at a time, asks the handler for a reply and sends
// it from the same socket back to the address and port the datagram came from.
//
// Threads: Start and Stop belong to one owner thread; the handler runs on the responder's own
// thread and never on the owner's, so Stop may wait for it. Active, Port and the counters may be
// read from any thread.
#pragma once

#include "uSocketSupport.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace qv {

// Datagrams larger than this are dropped unread. Discovery requests longer than 512 UTF-16 code
// units are ignored anyway, and UTF-8 never spends more than 3 bytes on one code unit (a 4-byte
// sequence is a surrogate pair of 2 units; an ill-formed subsequence of at most 3 bytes decodes to
// one U+FFFD), so no longer datagram could be answered. A datagram within this size may still be
// over 512 code units: the handler checks that itself.
inline constexpr std::size_t kMaxDatagramBytes = 1536;

struct TDatagramSender {
    std::string Address; // dotted decimal
    std::uint16_t Port = 0;
};

class TUdpResponder {
public:
    // Returns the reply datagram, or nothing to stay silent. An exception that escapes it drops
    // that datagram only.
    using THandler =
        std::function<std::optional<std::string>(std::string_view datagram, const TDatagramSender& sender)>;

    // 1 <= maxDatagramBytes <= 65507 (the largest IPv4 UDP payload).
    explicit TUdpResponder(THandler handler, std::size_t maxDatagramBytes = kMaxDatagramBytes);
    ~TUdpResponder();
    TUdpResponder(const TUdpResponder&) = delete;
    TUdpResponder& operator=(const TUdpResponder&) = delete;

    // Binds the IPv4 wildcard address at port (0: the system picks one; Port() tells which) and
    // starts the thread. Without SO_REUSEADDR: on some systems that option lets a second UDP socket
    // share the port, and then a second copy of the server would be told nothing and answer
    // alongside the first. Fails with bfOther while already started.
    [[nodiscard]] bool Start(std::uint16_t port, std::string& error, TBindFailure& failure);

    // Ends the thread (waiting for a handler call in progress) and closes the socket. Harmless
    // when not started. The responder may be started again afterwards.
    void Stop();

    bool Active() const { return FActive.load(); }
    std::uint16_t Port() const { return FPort.load(); }

    // Datagrams fully dealt with by the handler (reply sent), dropped as too large, and replies
    // the system refused to send.
    std::uint64_t HandledDatagrams() const { return FHandled.load(); }
    std::uint64_t OversizeDatagrams() const { return FOversize.load(); }
    std::uint64_t FailedReplies() const { return FFailedReplies.load(); }

private:
    void ReceiveLoop();

    const THandler FHandler;
    const std::size_t FMaxDatagramBytes;
    TFileDescriptor FSocket;
    TWakePipe FWake;
    std::thread FThread;
    std::atomic<bool> FStopping{false};
    std::atomic<bool> FActive{false};
    std::atomic<std::uint16_t> FPort{0};
    std::atomic<std::uint64_t> FHandled{0};
    std::atomic<std::uint64_t> FOversize{0};
    std::atomic<std::uint64_t> FFailedReplies{0};
};

} // namespace qv
