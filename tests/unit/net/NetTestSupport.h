// Client-side helpers for the socket tests. Every socket here talks to 127.0.0.1 only, and every
// wait has a deadline.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <sys/socket.h>

#ifndef MSG_NOSIGNAL
#define MSG_NOSIGNAL 0 // systems without it: the sockets of these tests are never written after a close
#endif

namespace qv::test {

using namespace std::chrono_literals;

// Generous: these deadlines only bound a failing test, they are never waited out when it passes.
constexpr std::chrono::milliseconds kDeadline = 20s;

// Re-checks condition until it holds or the deadline passes; true when it held.
bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds deadline = kDeadline);

// A blocking TCP client of 127.0.0.1.
class TTestClient {
public:
    TTestClient() = default;
    explicit TTestClient(std::uint16_t port) { Connect(port); }
    TTestClient(TTestClient&& other) noexcept;
    TTestClient& operator=(TTestClient&&) = delete;
    TTestClient(const TTestClient&) = delete;
    ~TTestClient();

    bool Connect(std::uint16_t port);
    bool Send(const std::string& bytes);
    // The next line the server wrote, without its CR LF; nothing when the connection ended or the
    // deadline passed first. Lines must end in CR LF: a bare LF is reported as a fault.
    std::optional<std::string> ReadLine(std::chrono::milliseconds deadline = kDeadline);
    // True once the server has closed the connection (end of stream or reset) before the deadline.
    bool WaitForEnd(std::chrono::milliseconds deadline = kDeadline);
    void ShutdownWrite();
    void Close();
    std::uint16_t LocalPort() const;
    int Fd() const { return FFd; }

private:
    int FFd = -1;
    std::string FBuffer;
};

// A UDP socket bound to 127.0.0.1 at a port the system picks.
class TTestUdpClient {
public:
    TTestUdpClient();
    ~TTestUdpClient();
    TTestUdpClient(const TTestUdpClient&) = delete;
    TTestUdpClient& operator=(const TTestUdpClient&) = delete;

    bool SendTo(std::uint16_t port, const std::string& bytes);
    struct TReceived {
        std::string Bytes;
        std::string FromAddress;
        std::uint16_t FromPort = 0;
    };
    std::optional<TReceived> Receive(std::chrono::milliseconds deadline = kDeadline);
    std::uint16_t LocalPort() const;

private:
    int FFd = -1;
};

// Runs body in a child process (fork) and returns its exit status, or -1 when the child did not
// exit normally. For what must not touch this process: dropped privileges, lowered limits, another
// network namespace. Only call it while this process runs no other thread.
int RunInChild(const std::function<int()>& body);

} // namespace qv::test
