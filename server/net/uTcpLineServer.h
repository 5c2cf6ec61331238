// A TCP server that serves each connection on a thread of its own with a line-oriented handler.
//
// Threads: Activate, BeginStop, TryJoin, Join and Deactivate belong to one owner thread (the
// main thread of the program). Active, Port and the counters may be read from any thread. The
// handler runs on the connection threads, many at once, and must be safe to call concurrently.
//
// Stopping without deadlock: a handler may block on the owner thread (for instance a synchronous
// call onto the main thread). The owner must then not simply wait for the threads, but:
//
//     server.BeginStop();                  // closes the listener, aborts every connection
//     server.Join([] { /* serve the owner's event queue once */ });
//
// BeginStop makes every blocked read and write return at once and no handler is called again;
// Join keeps calling the pump until the accept thread and every connection thread has ended and
// been joined. Deactivate() is BeginStop plus Join without a pump, for owners whose handlers
// never wait on them. No thread is ever detached.
#pragma once

#include "uLineConnection.h"
#include "uLineReader.h"
#include "uSocketSupport.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace qv {

class TSocketLineConnection;

class TTcpLineServer {
public:
    // Called on a connection's thread, again and again while the connection stays connected and
    // the server is not stopping. An exception that escapes it ends that connection only.
    using THandler = std::function<void(TLineConnection&)>;

    explicit TTcpLineServer(THandler handler, std::size_t maxLineLength = kMaxLineLength);
    // Stops as Deactivate() does: only safe when no handler is waiting on the destroying thread.
    ~TTcpLineServer();
    TTcpLineServer(const TTcpLineServer&) = delete;
    TTcpLineServer& operator=(const TTcpLineServer&) = delete;

    // Listens on the IPv4 wildcard address at port (0: a port the system picks; Port() tells
    // which) and starts accepting. The socket has SO_REUSEADDR, so a restart is not kept off its
    // port by connections of the previous run lingering in TIME_WAIT; it never has SO_REUSEPORT,
    // so a port another program listens on is refused with bfAddressInUse. On failure nothing
    // runs and Activate may be called again, with another port. Fails with bfOther while already
    // active or while a stop has not been joined yet.
    bool Activate(std::uint16_t port, std::string& error, TBindFailure& failure);

    // True from a successful Activate until BeginStop.
    bool Active() const { return FActive.load(); }
    // The bound port while active, else 0.
    std::uint16_t Port() const { return FPort.load(); }

    // Closes the listener, aborts every connection (blocked reads fail with lrFailed, blocked
    // writes fail) and makes the connection threads end once their handler returns. Never blocks
    // on a thread. Harmless when not active.
    void BeginStop();

    // Joins every thread that has ended, without blocking on one that has not. True when no
    // thread of this server is left (then the server may be activated again).
    bool TryJoin();

    // Waits until every thread has ended and is joined, calling pump (when given) between checks,
    // at least every pumpInterval. Call after BeginStop; with the server still active it would
    // wait for ever and therefore stops it first.
    void Join(const std::function<void()>& pump = {},
              std::chrono::milliseconds pumpInterval = std::chrono::milliseconds(10));

    // BeginStop() and Join() without a pump.
    void Deactivate();

    // Connections whose thread is still running.
    std::size_t ActiveConnections() const { return FActiveConnections.load(); }
    // Connections accepted since construction.
    std::uint64_t AcceptedConnections() const { return FAcceptedConnections.load(); }

private:
    struct TSlot {
        std::unique_ptr<TSocketLineConnection> Connection;
        std::thread Thread;
        bool Finished = false; // guarded by FLock
    };

    void AcceptLoop();
    void Serve(TSlot* slot);
    void StartConnection(int fd, std::string peerAddress);
    std::list<std::unique_ptr<TSlot>> TakeFinished(); // caller holds FLock
    void WaitForWake(std::chrono::milliseconds delay);

    const THandler FHandler;
    const std::size_t FMaxLineLength;

    TFileDescriptor FListener;
    TWakePipe FWake;
    std::thread FAcceptThread;

    mutable std::mutex FLock;
    std::condition_variable FChanged;
    std::list<std::unique_ptr<TSlot>> FSlots; // guarded by FLock
    bool FRunning = false;                    // threads exist; guarded by FLock
    bool FAcceptEnded = false;                // guarded by FLock
    std::atomic<bool> FStopping{false};

    std::atomic<bool> FActive{false};
    std::atomic<std::uint16_t> FPort{0};
    std::atomic<std::size_t> FActiveConnections{0};
    std::atomic<std::uint64_t> FAcceptedConnections{0};
};

} // namespace qv
