// What the scanner link's tests share: a link on a fresh store with the fake host, devices the test
// pairs by hand and the lines their phones send (signed as a phone signs them), a phone on a memory
// connection that the connection handler serves on a thread of its own, and a raw phone over
// 127.0.0.1.
#pragma once

#include "FakeLinkHost.h"
#include "TempFolder.h"
#include "uLocalization.h"
#include "uMemoryLineConnection.h"
#include "uPairingStore.h"
#include "uProtocolGrammar.h"
#include "uQVCrypto.h"
#include "uScannerLink.h"
#include "uTcpLineTransport.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qv::testing {

// A paired device as the phone holds it.
struct TTestDevice {
    std::string ServerId;
    std::string DeviceId;
    std::string Name;
    std::string Secret;
};

inline TTestDevice AddDevice(TPairingStore& store, const std::string& deviceId, const std::string& name) {
    TTestDevice device{store.ServerId(), deviceId, name, SecureRandomHex(32)};
    store.AddOrReplaceDevice(device.DeviceId, device.Name, device.Secret);
    return device;
}

// A proof as both sides compute it: keyed from the secret's authentication key.
inline std::string ProofOver(const std::string& secretHex, const std::string& canonical) {
    return HmacSha256Hex(HmacSha256Hex(secretHex, AuthKeyLabel), canonical);
}

// The challenge of a CHALLENGE reply whose proof holds; empty otherwise.
inline std::string VerifiedChallenge(const TTestDevice& device, const std::string& reply) {
    const TProtocolFields fields = SplitProtocolLine(reply);
    if (fields.size() != kChallengeFieldCount || fields[0] != kProtocolTag ||
        fields[1] != kMessageChallenge || fields[2] != device.ServerId) {
        return {};
    }
    const std::string expected =
        ProofOver(device.Secret, CanonicalChallengeMessage(device.ServerId, device.DeviceId, fields[3]));
    return ConstantTimeEquals(expected, fields[4]) ? fields[3] : std::string();
}

// A DATA line whose proof covers the given fields as they are sent.
inline std::string SignedData(const TTestDevice& device, const std::string& sequence,
                              const std::string& action, const std::string& nonce,
                              const std::string& ciphertext, const std::string& echo) {
    const std::string proof =
        ProofOver(device.Secret, CanonicalDataMessage(device.ServerId, device.DeviceId, sequence, action,
                                                      nonce, ciphertext, echo));
    return DataRequest(device.ServerId, device.DeviceId, sequence, action, nonce, ciphertext, echo, proof);
}

// A DATA line carrying `text` encrypted with the device's secret.
inline std::string SignedScan(const TTestDevice& device, const std::string& sequence,
                              const std::string& action, const std::string& text, const std::string& echo) {
    const std::string nonce = SecureRandomHex(12);
    return SignedData(device, sequence, action, nonce, EncryptPayload(device.Secret, nonce, text), echo);
}

inline std::string SignedPing(const TTestDevice& device, const std::string& sequence,
                              const std::string& echo) {
    const std::string proof =
        ProofOver(device.Secret, CanonicalPingMessage(device.ServerId, device.DeviceId, sequence, echo));
    return PingRequest(device.ServerId, device.DeviceId, sequence, echo, proof);
}

// The OK reply the server owes for `sequence` in the exchange of `challenge`.
inline std::string ExpectedOk(const TTestDevice& device, const std::string& sequence,
                              const std::string& challenge) {
    return OkReply(sequence, ProofOver(device.Secret, CanonicalOkMessage(device.ServerId, device.DeviceId,
                                                                         sequence, challenge)));
}

inline std::string RejectedLine(const std::string& reason, const std::string& peer = "127.0.0.1") {
    return "Rejected unauthorized connection [" + peer + "]: " + reason;
}

inline std::string JoinFields(const std::vector<std::string>& fields) {
    std::string line;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        line += (i ? "|" : "") + fields[i];
    }
    return line;
}

inline const std::string kUnauthorized = "QV3|ERROR|UNAUTHORIZED";
inline const std::string kPairingRejected = "QV3|ERROR|PAIRING_REJECTED";
inline const std::string kActionFailed = "QV3|ERROR|ACTION_FAILED";

// A memory connection that wakes whoever waits for the handler's replies.
class TWatchedConnection final : public TMemoryLineConnection {
public:
    using TMemoryLineConnection::TMemoryLineConnection;

    bool WriteLine(std::string_view text, std::string& error) override {
        const bool written = TMemoryLineConnection::WriteLine(text, error);
        {
            std::lock_guard<std::mutex> lock(FMutex);
            ++FWrites;
        }
        FWritten.notify_all();
        return written;
    }
    // Waits until at least `count` writes were attempted; false at the deadline.
    bool AwaitWrites(std::size_t count, std::chrono::milliseconds timeout = kDeadline) {
        std::unique_lock<std::mutex> lock(FMutex);
        return FWritten.wait_for(lock, timeout, [&] { return FWrites >= count; });
    }

private:
    std::mutex FMutex;
    std::condition_variable FWritten;
    std::size_t FWrites = 0;
};

// A phone on a memory connection, served as the listener serves a socket: the link's connection
// handler runs again and again on a thread of its own while the connection stays up. The test
// speaks line by line, so that a request can answer the challenge just received. (A pause of more
// than the handler's 5 s read time-out between two lines would be answered as a silent peer.)
class TMemoryPhone {
public:
    explicit TMemoryPhone(TScannerLink& link, std::string peer = "127.0.0.1")
        : FConnection(std::move(peer)), FServer([this, served = &link] {
              while (FConnection.Connected()) {
                  served->idtcpsrvr1Execute(FConnection);
              }
          }) {}
    ~TMemoryPhone() { Close(); }

    TMemoryPhone(const TMemoryPhone&) = delete;
    TMemoryPhone& operator=(const TMemoryPhone&) = delete;

    // Sends bytes as they are.
    void Send(std::string_view bytes) { FConnection.Feed(bytes); }
    // Sends one line (LF added) and gives the handler's next reply.
    std::string Ask(std::string_view line) {
        Send(std::string(line) + "\n");
        return NextReply();
    }
    // The reply after the last one taken, or "<no reply>" when none came in time.
    std::string NextReply() {
        if (!FConnection.AwaitWrites(FTaken + 1)) {
            return "<no reply>";
        }
        const std::vector<std::string> written = FConnection.Written();
        return FTaken < written.size() ? written[FTaken++] : "<write failed>";
    }
    // HELLO, then the line `request` builds from the verified challenge; gives both replies (the
    // second empty when the challenge did not come or did not verify).
    template <class TRequest>
    std::pair<std::string, std::string> Exchange(const TTestDevice& device, TRequest request) {
        const std::string challengeReply = Ask(HelloRequest(device.ServerId, device.DeviceId));
        const std::string challenge = VerifiedChallenge(device, challengeReply);
        if (challenge.empty()) {
            return {challengeReply, std::string()};
        }
        return {challenge, Ask(request(challenge))};
    }
    // The phone closes; returns once the handler has seen it and the serving thread ended.
    void Close() {
        if (FServer.joinable()) {
            FConnection.FeedClose();
            FServer.join();
        }
    }
    TWatchedConnection& Connection() { return FConnection; }

private:
    TWatchedConnection FConnection;
    std::size_t FTaken = 0;
    std::thread FServer;
};

// Runs the connection handler on the calling thread over a connection whose peer sends `bytes`
// and then closes, as the listener would call it; gives every reply.
inline std::vector<std::string> ServeScript(TScannerLink& link, std::string_view bytes,
                                            const std::string& peer = "127.0.0.1") {
    TMemoryLineConnection connection(peer);
    connection.Feed(bytes);
    connection.FeedClose();
    while (connection.Connected()) {
        link.idtcpsrvr1Execute(connection);
    }
    return connection.Written();
}

// A raw phone over 127.0.0.1: whole lines out (LF), whole lines in; a failed read gives
// "<no reply: ...>".
class TRawPhone {
public:
    explicit TRawPhone(int port, int timeoutMs = 10000) {
        FTransport = TTcpLineTransport::Connect("127.0.0.1", port, timeoutMs, FError);
    }
    bool Connected() const { return FTransport != nullptr; }
    const std::string& Error() const { return FError; }
    bool Send(const std::string& line) {
        std::string error;
        return FTransport && FTransport->WriteLine(line, error);
    }
    std::string Receive() {
        std::string line;
        std::string error = FError;
        if (!FTransport || !FTransport->ReadLine(line, error)) {
            return "<no reply: " + error + ">";
        }
        return line;
    }
    std::string Ask(const std::string& line) {
        Send(line);
        return Receive();
    }

private:
    std::unique_ptr<TTcpLineTransport> FTransport;
    std::string FError;
};

// A scanner link on a store of its own in a fresh folder, hosted by the fake host. The link is made
// by the test (MakeLink) so that it can choose the options; it is destroyed on the host's main
// thread, as the window destroys its link.
class TLinkTest : public ::testing::Test {
protected:
    TLinkTest() { SetCurrentLanguage(alEnglish); }
    ~TLinkTest() override { DestroyLink(); }

    TScannerLink& MakeLink(TScannerLinkOptions options = {}) {
        DestroyLink();
        FLink = std::make_unique<TScannerLink>(FHost, FStore, std::move(options));
        return *FLink;
    }
    void DestroyLink() {
        if (FLink) {
            FHost.OnMainThread([this] { FLink.reset(); });
        }
    }
    TScannerLink& Link() { return *FLink; }
    const std::string& ServerId() const { return FStore.ServerId(); }
    TPairedDevice Stored(const std::string& deviceId) const {
        TPairedDevice device;
        EXPECT_TRUE(FStore.TryGetDevice(deviceId, device)) << deviceId << " is not stored";
        return device;
    }

    TTempFolder FFolder;
    TPairingStore FStore{FFolder.File(".quorvane_server_security.ini")};
    TFakeLinkHost FHost;
    std::unique_ptr<TScannerLink> FLink;
};

} // namespace qv::testing
