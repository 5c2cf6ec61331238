// A TCP server that serves each connection on a thread of its own with a line-oriented handler
// (threads are kept for the next connection once theirs ends: uConnectionWorkers.h).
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
//
// Bounded connections: every connection holds a thread and a descriptor for as long as its peer
// stays connected, and a peer that sends nothing is only ever answered, never dropped. Without a
// bound one host that opens connections and keeps them open (silent, or sending a byte now and
// then) makes the server spend threads and descriptors until accept() fails and every phone is
// refused. The server therefore serves at most TConnectionLimits::MaxPerPeer connections of one
// peer address and at most MaxConnections in all (fewer when the descriptor limit of the process
// is lower). A connection beyond its address's bound is accepted and closed at once, without a
// reply, so it does not wait in the listen queue ahead of the phones behind it.
//
// Making room: many hosts together (or one host with many addresses) can fill the total bound with
// connections that are never dropped, and a bound that then refuses everyone refuses the phones
// too. So a new connection at the total bound closes the oldest served connection that its handler
// never marked trusted (TLineConnection::MarkTrusted: it made a valid request) and is served in its
// place; the closed connection's reads and writes fail with kClosedToMakeRoom. Only when every
// served connection is marked, or too many closed ones have not ended yet (MaxEvicting), is the new
// connection refused. Connections within the bounds are served exactly as before.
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
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace qv {

class TConnectionWorkers;
class TSocketLineConnection;

// One host may hold this many connections at once. A phone uses one connection per exchange and
// closes it after the reply, so even a phone retrying quickly stays far below; a host holding more
// is broken or hostile, and the bound keeps it from taking the threads that other phones need.
inline constexpr std::size_t kMaxConnectionsPerPeer = 64;
// All hosts together may hold this many connections at once: a bound on the threads (with their
// stacks) and descriptors that many hosts can make the server spend.
inline constexpr std::size_t kMaxConnections = 4096;
// Descriptors kept free of connections for everything else the process opens (the listener,
// discovery, the settings and log files, the programs it starts).
inline constexpr std::size_t kReservedDescriptors = 128;
// A connection closed to make room keeps its thread and descriptor until its thread has noticed,
// which is at once unless that thread is held up. At most this many such connections at a time
// (out of the descriptor reserve above); beyond them a new connection is refused instead.
inline constexpr std::size_t kMaxEvictingConnections = 32;
// A refused connection is reported at most once per interval, so a flood cannot flood the log.
inline constexpr std::chrono::seconds kRefusalReportInterval(10);

// Reasons given with a refused connection.
inline constexpr const char* kTooManyConnectionsFromPeer = "too many connections from this address";
inline constexpr const char* kTooManyConnections = "too many connections";

struct TConnectionLimits {
    std::size_t MaxConnections = kMaxConnections;
    std::size_t MaxPerPeer = kMaxConnectionsPerPeer;
    std::size_t MaxEvicting = kMaxEvictingConnections;
};

// What the owner is told about refused connections: the latest one, and how many were refused
// since the previous report (this one included).
struct TConnectionRefusal {
    std::string PeerAddress;
    std::string Reason;
    std::uint64_t RefusedSinceLastReport = 0;
};

// Raises the soft limit on open descriptors of this process to at least wanted, as far as the
// hard limit allows; never lowers it. Returns the soft limit in force afterwards.
std::size_t RaiseOpenFileLimit(std::size_t wanted);

class TTcpLineServer {
public:
    // Called on a connection's thread, again and again while the connection stays connected and
    // the server is not stopping. An exception that escapes it ends that connection only.
    using THandler = std::function<void(TLineConnection&)>;

    // Called on the accept thread when connections were refused for the bounds above, at most once
    // per kRefusalReportInterval. It may wait on the owner thread as a handler may (see above).
    using TRefusalHandler = std::function<void(const TConnectionRefusal&)>;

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
    // Activate also raises the descriptor limit of the process (RaiseOpenFileLimit) so that the
    // connection bound can be met, and lowers the bound to what the limit leaves beyond
    // kReservedDescriptors.
    [[nodiscard]] bool Activate(std::uint16_t port, std::string& error, TBindFailure& failure);

    // Both take effect at the next Activate; call them on the owner thread while not active.
    void SetConnectionLimits(const TConnectionLimits& limits) { FConfiguredLimits = limits; }
    void SetRefusalHandler(TRefusalHandler handler) { FRefusalHandler = std::move(handler); }
    // The bounds in force since the last Activate.
    TConnectionLimits ConnectionLimits() const;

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

    // Connections whose thread is still running (evicted ones that have not ended included).
    std::size_t ActiveConnections() const { return FActiveConnections.load(); }
    // Connections accepted since construction.
    std::uint64_t AcceptedConnections() const { return FAcceptedConnections.load(); }
    // Connections refused for the bounds since construction.
    std::uint64_t RefusedConnections() const { return FRefusedConnections.load(); }
    // Connections closed to make room for a new one since construction.
    std::uint64_t EvictedConnections() const { return FEvictedConnections.load(); }

private:
    struct TSlot {
        std::unique_ptr<TSocketLineConnection> Connection;
        std::string PeerAddress;
        bool Finished = false; // guarded by FLock
        bool Evicted = false;  // closed to make room, no longer counted for its peer; guarded by FLock
    };

    void AcceptLoop();
    void Serve(TSlot* slot);
    void StartConnection(int fd, std::string peerAddress);
    std::list<std::unique_ptr<TSlot>> TakeFinished(); // caller holds FLock
    // Closes the oldest served connection not marked trusted, for a connection of `newPeer`; false
    // when there is none or MaxEvicting are still ending. Caller holds FLock.
    bool EvictOldestUntrusted(const std::string& newPeer);
    void WaitForWake(std::chrono::milliseconds delay);
    void Refuse(const std::string& peerAddress, const char* reason); // accept thread only

    const THandler FHandler;
    const std::size_t FMaxLineLength;

    TFileDescriptor FListener;
    TWakePipe FWake;
    std::thread FAcceptThread;
    // Serve the connections (uConnectionWorkers.h); from Activate until the stop has been joined.
    std::unique_ptr<TConnectionWorkers> FWorkers;

    mutable std::mutex FLock;
    std::condition_variable FChanged;
    std::list<std::unique_ptr<TSlot>> FSlots;            // guarded by FLock
    bool FRunning = false;                               // threads exist; guarded by FLock
    bool FAcceptEnded = false;                           // guarded by FLock
    std::map<std::string, std::size_t> FPeerConnections; // served per peer address; guarded by FLock
    std::size_t FEvicting = 0;           // evicted connections whose thread still runs; guarded by FLock
    TConnectionLimits FLimits;           // in force; guarded by FLock
    TConnectionLimits FConfiguredLimits; // owner thread
    TRefusalHandler FRefusalHandler;     // set by the owner while no accept thread runs
    // Accept thread only: the rate limit of the refusal reports.
    std::uint64_t FRefusedSinceReport = 0;
    std::chrono::steady_clock::time_point FLastRefusalReport{};
    bool FRefusalReported = false;
    std::atomic<bool> FStopping{false};

    std::atomic<bool> FActive{false};
    std::atomic<std::uint16_t> FPort{0};
    std::atomic<std::size_t> FActiveConnections{0};
    std::atomic<std::uint64_t> FAcceptedConnections{0};
    std::atomic<std::uint64_t> FRefusedConnections{0};
    std::atomic<std::uint64_t> FEvictedConnections{0};
};

} // namespace qv
