// The server's side of the scanner link, small and in-process, for testing the phone: it checks the
// phone's requests with the same grammar and crypto units the server uses (fields, proofs, sequence
// numbers, decryption), records what arrived, and can be told to misbehave (tampered replies,
// refusals, a connection dropped or left silent) so that the phone's verification is exercised.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "uLineTransport.h"

namespace qv::testing {

// A reply altered on its way to the phone.
enum class TFakeTamper {
    ftNone,
    ftPairedProof,       // one hex digit of the PAIRED proof changed
    ftPairedServerId,    // PAIRED names another server (proof computed for the right one)
    ftChallengeProof,    // one hex digit of the CHALLENGE proof changed
    ftChallengeServerId, // CHALLENGE names another server
    ftOkProof,           // one hex digit of the OK proof changed
    ftOkSequence,        // OK repeats another sequence number (proof computed over it)
    ftOkMalformed,       // OK without its proof field
    ftPairedWrongKey,    // PAIRED proof keyed from another secret
};

// A refusal the fake answers with although the request is valid.
enum class TFakeRefusal {
    frNone,
    frPairRejected,   // QV3|ERROR|PAIRING_REJECTED to PAIR
    frHelloRefused,   // QV3|ERROR|UNAUTHORIZED to HELLO
    frRequestRefused, // QV3|ERROR|UNAUTHORIZED to DATA or PING (the sequence is not advanced)
    frActionFailed,   // QV3|ERROR|ACTION_FAILED to DATA (the sequence is advanced, as the server does)
    frUnknownError,   // QV3|ERROR|SOMETHING_ELSE to DATA or PING
};

// A connection that goes wrong after CHALLENGE.
enum class TFakeStall {
    fsNone,
    fsCloseAfterChallenge, // the connection is closed right after CHALLENGE is written
    fsSilentAfterRequest,  // DATA or PING is accepted (sequence advanced) but never answered
};

struct TFakeDevice {
    std::string Name;
    std::string SecretHex;
    std::int64_t LastSequence = 0;
};

struct TFakeScan {
    std::string DeviceId;
    std::int64_t Sequence = 0;
    std::string Action;
    std::string Text;
};

class TFakeScanner {
public:
    TFakeScanner();

    const std::string& ServerId() const { return FServerId; }

    // Opens a pairing window (new id and secret) and gives its QR payload naming address:port.
    std::string OpenPairingWindow(const std::string& address, int port);
    // The secret of the window last opened.
    std::string PairingSecret() const;
    // A device known without a pairing (for setting up many phones at once).
    void AddDevice(const std::string& deviceId, const std::string& secretHex);

    void SetTamper(TFakeTamper tamper);
    void SetRefusal(TFakeRefusal refusal);
    void SetStall(TFakeStall stall);

    std::optional<TFakeDevice> Device(const std::string& deviceId) const;
    std::vector<TFakeScan> Scans() const;
    std::int64_t Pings() const;
    // Reasons of the requests the fake refused on its own account (not the ones it was told to).
    std::vector<std::string> Refusals() const;
    // Every request line received, in order.
    std::vector<std::string> Requests() const;

    // One connection's conversation, fed line by line.
    class TSession {
    public:
        explicit TSession(TFakeScanner& scanner) : FScanner(scanner) {}
        // The reply lines (none or one) to write for `line`.
        std::vector<std::string> OnLine(const std::string& line);
        // True once the connection is to be closed (after the replies of the last OnLine).
        bool Closing() const { return FClosing; }
        // True once the connection is to stay silent until the peer goes.
        bool Silent() const { return FSilent; }

    private:
        friend class TFakeScanner;
        TFakeScanner& FScanner;
        std::string FDeviceId;  // of the HELLO being answered
        std::string FChallenge; // empty when no request is expected
        bool FClosing = false;
        bool FSilent = false;
    };

private:
    std::string HandlePair(const std::vector<std::string>& fields);
    std::string HandleRequest(TSession& session, const std::vector<std::string>& fields);
    std::string Refuse(std::string reason);

    mutable std::mutex FLock;
    std::string FServerId;
    std::string FPairingId;
    std::string FPairingSecret;
    std::map<std::string, TFakeDevice> FDevices;
    std::vector<TFakeScan> FScans;
    std::int64_t FPings = 0;
    std::vector<std::string> FRefusals;
    std::vector<std::string> FRequests;
    TFakeTamper FTamper = TFakeTamper::ftNone;
    TFakeRefusal FRefusal = TFakeRefusal::frNone;
    TFakeStall FStall = TFakeStall::fsNone;
};

// The fake in memory: a line transport whose other end is a session of the fake.
class TFakeTransport final : public TLineTransport {
public:
    explicit TFakeTransport(TFakeScanner& scanner) : FSession(scanner) {}
    bool WriteLine(std::string_view line, std::string& error) override;
    bool ReadLine(std::string& line, std::string& error) override;

private:
    TFakeScanner::TSession FSession;
    std::vector<std::string> FPending;
};

// The fake on 127.0.0.1 at an ephemeral TCP port, one thread per connection; and, when asked, a
// discovery responder on 127.0.0.1 at an ephemeral UDP port. Stop() (or the destructor) ends every
// thread.
class TFakeTcpServer {
public:
    explicit TFakeTcpServer(TFakeScanner& scanner);
    ~TFakeTcpServer();
    TFakeTcpServer(const TFakeTcpServer&) = delete;
    TFakeTcpServer& operator=(const TFakeTcpServer&) = delete;

    int Port() const { return FPort; }

    // Starts answering DISCOVER on a UDP port of its own; gives that port. When `foreignFirst` is
    // set, every answer is preceded by a HERE for another server id, which the phone must ignore.
    int StartDiscovery(bool foreignFirst);
    // Datagrams the discovery responder received.
    std::vector<std::string> DiscoveryRequests() const;

    void Stop();

private:
    void AcceptLoop();
    void Serve(int fd);
    void DiscoveryLoop(bool foreignFirst);
    bool WaitReadable(int fd) const; // false when stopping

    TFakeScanner& FScanner;
    int FListenFd = -1;
    int FUdpFd = -1;
    int FPort = 0;
    int FWake[2] = {-1, -1};
    std::atomic<bool> FStopping{false};
    std::thread FAcceptThread;
    std::thread FDiscoveryThread;
    mutable std::mutex FLock;
    std::vector<std::thread> FConnections;
    std::vector<std::string> FDiscoveryRequests;
};

} // namespace qv::testing
