// The scanner link: everything the server says to phones. It owns the TCP listener (idtcpsrvr1)
// with its connection handler, the pairing handshake and the secure session, the pairing window
// (the pairing slot), the discovery responder and the local address the pairing code offers. It
// uses the paired-device store and the crypto unit, knows no window and no Qt, and speaks upward
// only through its host (uScannerLinkHost.h).
//
// Threads:
// - the host's main thread calls the operations under "Main thread";
// - each accepted TCP connection runs idtcpsrvr1Execute on a thread of its own, again and again
//   while the peer stays connected; the discovery responder runs DiscoveryUDPRead on its thread;
// - the accept thread reports refused connections;
// - the refusal log's own thread writes the summaries of peers refused more often than the log
//   takes in full (uRefusalLog.h).
// A worker reaches the main thread only by posting to the host: log lines and pairing results are
// queued without waiting; a scan waits for its outcome (one scan at a time), and StopServer always
// releases that wait. Nothing on the accept thread waits for the main thread.
//
// Locks, in order: FDeliveryLock (one scan at a time), then the pairing slot's FPairingLock, then
// the store's own lock. The stopping flag's lock is taken alone.
#pragma once

#include "uConnectionIO.h"
#include "uHandOver.h"
#include "uLocalization.h"
#include "uPairingSlot.h"
#include "uRefusalLog.h"
#include "uScannerLinkHost.h"
#include "uStoppingFlag.h"
#include "uTcpLineServer.h"
#include "uUdpResponder.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace qv {

class TLineConnection;
class TPairingStore;

// Finds the IPv4 address that the pairing code offers; false with the reason when it cannot.
using TLocalAddressLookup = std::function<bool(std::string& address, std::string& error)>;

struct TScannerLinkOptions {
    // The first port the listener tries; it moves up one port at a time from here to 65535.
    // 0: the system picks a free port once, and ServerPort() tells which.
    int TcpPort = 8888;
    // The port of the discovery responder; 0: the system picks one, and DiscoveryPort() tells which.
    int DiscoveryPort = 45888;
    // The network stack's choice (DetectLocalIPAddress) unless a test names one.
    TLocalAddressLookup LocalAddressLookup;
    // The clock of the pairing window's expiry; the steady clock unless a test moves its own.
    TSteadyClock SteadyNow;
    // The listener's bounds on connections served at once (uTcpLineServer.h); tests lower them.
    TConnectionLimits ConnectionLimits;
    // The per-address limit on refusal lines: full lines per interval, and the interval (its
    // summary's text says 10 seconds). Tests change them.
    std::size_t RefusalLogBurst = kRefusalLogBurst;
    std::chrono::steady_clock::duration RefusalLogInterval = kRefusalLogInterval;
    // The limit over all addresses: refusal lines per interval before the overall summary.
    std::size_t RefusalLogTotalBurst = kRefusalLogTotalBurst;
};

// Where a listener start ended; the host shows it on its status line.
enum class TListenerOutcome : unsigned char {
    loRunning,     // listening on ServerPort()
    loNoPort,      // every port from the first one up was taken
    loStartFailed, // an error other than a taken port; no further port was tried
};

class TScannerLink {
public:
    // The host and the store outlive the link. Nothing runs until StartServer.
    TScannerLink(IScannerLinkHost& host, TPairingStore& store, TScannerLinkOptions options = {});
    // Stops as StopServer does.
    ~TScannerLink();

    TScannerLink(const TScannerLink&) = delete;
    TScannerLink& operator=(const TScannerLink&) = delete;

    // ---- Main thread ----
    // Binds the listener to the first free port from the options' port up, starts discovery once
    // it listens, and logs the outcome. Does nothing (and reports loRunning) while already active.
    TListenerOutcome StartServer();
    // Marks shutdown (from here on, work handed to the main thread is dropped and every waiting
    // delivery is released), closes the pairing window, stops discovery, and stops the listener,
    // joining every connection thread. ServerPort() is 0 afterwards, also when a step raised.
    void StopServer();
    // (Re)starts the discovery responder and logs the outcome; a failure leaves discovery off.
    void StartDiscovery();
    void StopDiscovery();
    bool IsDiscoveryActive() const { return FDiscoveryServer && FDiscoveryServer->Active(); }
    // The port the discovery responder is bound to; 0 while it is not running.
    int DiscoveryPort() const { return IsDiscoveryActive() ? FDiscoveryServer->Port() : 0; }
    // Looks the local address up again (logging a failure and using 127.0.0.1 instead). Logs a
    // change, ignoring letter case, while the listener has a port. True when the address changed.
    bool RefreshLocalAddress();
    // The network stack's address; false with the reason when it has none.
    [[nodiscard]] bool GetLocalIPAddress(std::string& address, std::string& error) const;
    // The address the pairing code offers; empty before the first RefreshLocalAddress.
    const std::string& LocalAddress() const { return FIPAddress; }
    // Opens a pairing window (Add Device) while the listener is active; false, changing nothing,
    // when it is not. Raises ESecureRandomError when the system's random source fails.
    bool OpenPairingWindow();
    void ClosePairingWindow();
    // The text of the open window's QR code; empty when no window is open or the address or port
    // is not known.
    std::string PairingPayloadText() const;

    // ---- Any thread ----
    TPairingSlot& PairingSlot() { return FPairingSlot; }
    const TPairingSlot& PairingSlot() const { return FPairingSlot; }
    TPairingStore& PairingStore() const { return FPairingStore; }
    bool IsListenerActive() const { return idtcpsrvr1.Active(); }
    // The listener's port; 0 while it is not running.
    int ServerPort() const { return FServerPort.load(); }
    bool Stopping() const { return *FStopping; }
    const TScannerLinkOptions& Options() const { return FOptions; }
    // Connections being served, and those refused for the listener's bounds.
    std::size_t ActiveConnections() const { return idtcpsrvr1.ActiveConnections(); }

    // ---- Connection threads ----
    // One request line and the exchange it starts; the last line of defence, whose refusals and
    // errors are answered UNAUTHORIZED and logged here. Never closes the connection.
    // A connection is marked trusted (TLineConnection::MarkTrusted, so that the listener never
    // closes it to make room) once it has made a valid request: a PAIR that paired, or a DATA or
    // PING whose proof and sequence number were accepted. Naming this server and a paired device
    // is not enough, since both travel in the clear.
    // Refusals are logged per peer address up to a burst, then summarised (uRefusalLog.h); a
    // refused PAIR counts among them, its "Pairing failed" line being its refusal line.
    void idtcpsrvr1Execute(TLineConnection& AContext);
    // The exchanges a first line starts. Each ends in the outcome of its last step on the
    // connection, which idtcpsrvr1Execute answers and logs (a refusal) or ends silently.
    [[nodiscard]] TExchangeStep HandlePairRequest(TLineConnection& AContext, const std::string& ALine);
    [[nodiscard]] TExchangeStep HandleSecureSession(TLineConnection& AContext, const std::string& ALine,
                                                    const std::string& APeerIP);

    // ---- The discovery thread ----
    // The reply to one datagram, or nothing to stay silent.
    std::optional<std::string> DiscoveryUDPRead(std::string_view ADatagram, const TDatagramSender& ASender);

    // ---- Any thread but the main thread ----
    // Queues one log line for the main thread without waiting; dropped once stopping.
    void LogFromWorker(std::string message);

private:
    // Hands the scan to the main thread and waits for its outcome; false when stopping dropped it.
    bool DeliverScan(const TScan& scan);
    // Queues a main-thread step that runs only while the link is not stopping.
    void PostUnlessStopping(std::function<void()> step);
    // Answers UNAUTHORIZED and logs the refusal; the outcome is the reply's.
    [[nodiscard]] TExchangeStep Refuse(TLineConnection& connection, const std::string& peerIP,
                                       std::string_view reason);
    // The "Rejected unauthorized connection" line of a refusal, unless the peer is past its burst.
    void LogRefusal(const std::string& peerIP, std::string_view reason);

    IScannerLinkHost& FHost;
    TPairingStore& FPairingStore;
    const TScannerLinkOptions FOptions;
    // Shared with the steps posted to the main thread, which may run after the link has gone.
    const std::shared_ptr<TStoppingFlag> FStopping = std::make_shared<TStoppingFlag>();
    std::atomic<int> FServerPort{0};
    std::string FIPAddress; // main thread only
    TPairingSlot FPairingSlot;
    // One scan on its way to the main thread at a time.
    std::mutex FDeliveryLock;
    std::unique_ptr<TUdpResponder> FDiscoveryServer;
    // Declared before the listener, whose connection threads use it, and after what its summary
    // thread uses.
    TRefusalLog FRefusalLog;
    TTcpLineServer idtcpsrvr1;
};

} // namespace qv
