// A manifest server of the tests' own: a tiny HTTP/1.1 responder on 127.0.0.1 at a port the system
// picks. Every connection is served on its own thread: the request head is read and recorded, then
// answered with the current reply, or held until released, or never answered at all, or answered
// and left open, or answered with a body without end.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace qv::test {

struct TReply {
    int Status = 200;
    std::string Reason = "OK";
    std::vector<std::pair<std::string, std::string>> Headers; // Content-Length is added
    std::string Body;
    std::string Raw; // when set, sent instead of the above, byte for byte

    static TReply Json(std::string body);
};

// Keeps HTTP clients in this process off any proxy named in the environment, so that requests to
// 127.0.0.1 stay on 127.0.0.1. Call before the first request, while no other thread runs.
void KeepHttpOffProxies();

class TManifestResponder {
public:
    enum class TMode {
        Answer,             // answer at once
        Hold,               // answer once ReleaseHeld is called
        NeverAnswer,        // keep the connection open and silent until the responder stops
        AnswerThenStayOpen, // send the reply (a Raw one may promise more), then stay silent until the
                            // responder stops
        Endless,            // status 200 and a manifest body that never ends, until the client goes
    };

    // Listens on 127.0.0.1:0; throws std::system_error when it cannot.
    TManifestResponder();
    ~TManifestResponder();
    TManifestResponder(const TManifestResponder&) = delete;
    TManifestResponder& operator=(const TManifestResponder&) = delete;

    std::uint16_t Port() const { return FPort; }
    std::string URL(std::string_view pathAndQuery = "/quorvane/latest.json") const;

    void SetReply(TReply reply);
    void SetMode(TMode mode);
    void ReleaseHeld();

    // Request heads received so far (request line and headers, up to the blank line).
    std::vector<std::string> Requests() const;
    // True once at least `count` request heads have arrived; false at the deadline.
    bool WaitForRequests(std::size_t count, std::chrono::milliseconds timeout) const;

    // Connections accepted so far, whether or not a request head arrived on them.
    std::size_t AcceptedConnections() const;

    // Closes the listener and every connection, silent ones included; idempotent.
    void Stop();

private:
    void AcceptLoop();
    void Serve(int connection);
    bool ReadHead(int connection, std::string& head);
    void SendEndless(int connection);

    int FListener = -1;
    int FWakeRead = -1, FWakeWrite = -1; // written once on Stop; wakes every poll
    std::uint16_t FPort = 0;

    mutable std::mutex FLock;
    mutable std::condition_variable FChanged;
    TReply FReply;
    TMode FMode = TMode::Answer;
    bool FReleased = false;
    bool FStopping = false;
    std::vector<std::string> FRequests;
    std::vector<int> FConnections;
    std::size_t FAccepted = 0;
    std::vector<std::thread> FServers;
    std::thread FAcceptor;
};

// A port on 127.0.0.1 where connecting neither succeeds nor fails: its listener never accepts and its
// queue is full, so the system drops further connection requests and the client waits, retrying,
// until its own time-out.
class TStallingPort {
public:
    // Throws std::system_error, or std::runtime_error when the queue cannot be filled.
    TStallingPort();
    ~TStallingPort();
    TStallingPort(const TStallingPort&) = delete;
    TStallingPort& operator=(const TStallingPort&) = delete;
    std::uint16_t Port() const { return FPort; }
    std::string URL() const;

private:
    void CloseAll();

    int FListener = -1;
    std::uint16_t FPort = 0;
    std::vector<int> FQueued; // connections that fill the queue; never accepted
};

// True while a connection attempt from this machine to 127.0.0.1:`port` is waiting for the other
// side to answer (a TCP socket in SYN-SENT). Linux only (it reads /proc/net/tcp).
bool ConnectionAttemptPending(std::uint16_t port);

// A port on 127.0.0.1 that is bound but not listening: connecting to it is refused. Holding the
// binding keeps another program from taking the port meanwhile.
class TRefusingPort {
public:
    TRefusingPort();
    ~TRefusingPort();
    TRefusingPort(const TRefusingPort&) = delete;
    TRefusingPort& operator=(const TRefusingPort&) = delete;
    std::uint16_t Port() const { return FPort; }

private:
    int FSocket = -1;
    std::uint16_t FPort = 0;
};

} // namespace qv::test
