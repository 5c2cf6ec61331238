// The phone's TCP connection to the server (POSIX sockets). Every step has a deadline: connecting,
// each write and each read wait at most the time-out given, so a silent or vanished server never
// hangs the phone.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "uLineTransport.h"

namespace qv {

// The phone waits this long for each step unless told otherwise.
inline constexpr int kDefaultPhoneTimeoutMs = 10000;
// A reply line longer than this is refused rather than buffered: the server's replies are short.
inline constexpr std::size_t kMaxReplyLineBytes = 16384;

class TTcpLineTransport final : public TLineTransport {
public:
    // Connects to host:port (a numeric address or a host name). Null with a sentence on failure.
    static std::unique_ptr<TTcpLineTransport> Connect(const std::string& host, int port, int timeoutMs,
                                                      std::string& error);
    ~TTcpLineTransport() override;
    TTcpLineTransport(const TTcpLineTransport&) = delete;
    TTcpLineTransport& operator=(const TTcpLineTransport&) = delete;

    [[nodiscard]] bool WriteLine(std::string_view line, std::string& error) override;
    [[nodiscard]] bool ReadLine(std::string& line, std::string& error) override;

private:
    TTcpLineTransport(int fd, int timeoutMs, std::string peer);

    int FFd;
    int FTimeoutMs;
    std::string FPeer;   // "host:port", for messages
    std::string FBuffer; // bytes received after the last line handed out
};

} // namespace qv
