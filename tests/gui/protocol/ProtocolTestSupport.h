// What the scanner link tests share: a server form on test ports with a recording paste, phone-side
// helpers that speak the protocol over 127.0.0.1 (raw lines, or the phone simulator's verified
// exchanges), and waits that keep the main thread serving hand-overs until a deadline.
#pragma once

#include "AppTestSupport.h"
#include "uPairingPayload.h"
#include "uPairingStore.h"
#include "uPhoneState.h"
#include "uProtocolGrammar.h"
#include "uQVCrypto.h"
#include "uRecordingPlatformInput.h"
#include "uTcpLineTransport.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

namespace qv::test {

using namespace std::chrono_literals;

class TProtocolForm : public TForm1 {
public:
    using TForm1::FDiscoveryServer;
    using TForm1::FFormLock;
    using TForm1::FIPAddress;
    using TForm1::FPairingExpiresAt;
    using TForm1::FPairingId;
    using TForm1::FPairingLock;
    using TForm1::FPairingSecret;
    using TForm1::FStopping;
    using TForm1::TForm1;

    // Opens a pairing window the way the pairing card does, and gives what its QR code would show.
    TPairingPayload OpenWindow(std::chrono::seconds lifetime = 120s) {
        TPairingPayload payload;
        payload.ServerId = PairingStore()->ServerId();
        payload.Address = "127.0.0.1";
        payload.Port = ServerPort();
        payload.PairingId = SecureRandomHex(16);
        payload.PairingSecret = SecureRandomHex(32);
        const auto expires = std::chrono::system_clock::now() + lifetime;
        payload.ExpiresAt =
            std::chrono::duration_cast<std::chrono::seconds>(expires.time_since_epoch()).count();
        std::lock_guard<std::mutex> lock(*FPairingLock);
        FPairingId = payload.PairingId;
        FPairingSecret = payload.PairingSecret;
        FPairingExpiresAt = expires;
        return payload;
    }
    // Add Device: the pairing card's own window, countdown and QR code; gives what the code shows.
    TPairingPayload OpenCardWindow() {
        OpenPairingWindow();
        TPairingPayload payload;
        payload.ServerId = PairingStore()->ServerId();
        payload.Address = "127.0.0.1";
        payload.Port = ServerPort();
        std::lock_guard<std::mutex> lock(*FPairingLock);
        payload.PairingId = FPairingId;
        payload.PairingSecret = FPairingSecret;
        payload.ExpiresAt =
            std::chrono::duration_cast<std::chrono::seconds>(FPairingExpiresAt.time_since_epoch()).count();
        return payload;
    }
    void CloseWindow() {
        std::lock_guard<std::mutex> lock(*FPairingLock);
        FPairingId.clear();
        FPairingSecret.clear();
        FPairingExpiresAt = {};
    }
    bool WindowOpen() {
        std::lock_guard<std::mutex> lock(*FPairingLock);
        return !FPairingId.empty();
    }
};

// Serves the main thread's event queue until `done` holds or the deadline passes.
template <class TPredicate> bool ServeUntil(TPredicate done, std::chrono::milliseconds timeout = 15s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// Runs a phone's blocking work on a thread of its own while the main thread serves hand-overs.
// Every phone step has its own time-out, so the work always ends.
template <class TWork> auto OffMainThread(TWork work) -> decltype(work()) {
    auto result = std::async(std::launch::async, work);
    ServeUntil([&] { return result.wait_for(0ms) == std::future_status::ready; }, 60s);
    return result.get();
}

inline std::string ProofOver(const std::string& secretHex, const std::string& canonical) {
    return HmacSha256Hex(HmacSha256Hex(secretHex, AuthKeyLabel), canonical);
}

// A raw phone connection: whole lines out (LF), whole lines in; a failed read gives "<no reply: ...>".
class TRawPhone {
public:
    explicit TRawPhone(int port, int timeoutMs = 8000) {
        std::string error;
        FTransport = TTcpLineTransport::Connect("127.0.0.1", port, timeoutMs, error);
        FError = error;
    }
    bool Connected() const { return FTransport != nullptr; }
    const std::string& Error() const { return FError; }
    bool Send(const std::string& line) {
        std::string error;
        return FTransport && FTransport->WriteLine(line, error);
    }
    std::string Receive() {
        std::string line;
        std::string error;
        if (!FTransport || !FTransport->ReadLine(line, error)) {
            return "<no reply: " + error + ">";
        }
        return line;
    }
    std::string Ask(const std::string& line) {
        Send(line);
        return Receive();
    }
    void Close() { FTransport.reset(); }

private:
    std::unique_ptr<TTcpLineTransport> FTransport;
    std::string FError;
};

// A paired device known to the test: what the phone holds.
struct TTestDevice {
    std::string ServerId;
    std::string DeviceId;
    std::string Name;
    std::string Secret;
};

inline TTestDevice AddDevice(TForm1& form, const std::string& deviceId, const std::string& name) {
    TTestDevice device{form.PairingStore()->ServerId(), deviceId, name, SecureRandomHex(32)};
    form.PairingStore()->AddOrReplaceDevice(device.DeviceId, device.Name, device.Secret);
    return device;
}

// The challenge of a CHALLENGE reply, after its proof was checked; empty when either fails.
inline std::string VerifiedChallenge(const TTestDevice& device, const std::string& reply) {
    const TProtocolFields fields = SplitProtocolLine(reply);
    if (fields.size() != kChallengeFieldCount || fields[1] != kMessageChallenge ||
        fields[2] != device.ServerId) {
        return {};
    }
    const std::string expected =
        ProofOver(device.Secret, CanonicalChallengeMessage(device.ServerId, device.DeviceId, fields[3]));
    return ConstantTimeEquals(expected, fields[4]) ? fields[3] : std::string();
}

// A DATA line with a correct proof over the given fields.
inline std::string SignedData(const TTestDevice& device, const std::string& sequence,
                              const std::string& action, const std::string& nonce,
                              const std::string& ciphertext, const std::string& echo) {
    const std::string proof =
        ProofOver(device.Secret, CanonicalDataMessage(device.ServerId, device.DeviceId, sequence, action,
                                                      nonce, ciphertext, echo));
    return DataRequest(device.ServerId, device.DeviceId, sequence, action, nonce, ciphertext, echo, proof);
}

inline std::string SignedPing(const TTestDevice& device, const std::string& sequence,
                              const std::string& echo) {
    const std::string proof =
        ProofOver(device.Secret, CanonicalPingMessage(device.ServerId, device.DeviceId, sequence, echo));
    return PingRequest(device.ServerId, device.DeviceId, sequence, echo, proof);
}

inline std::string ExpectedOk(const TTestDevice& device, const std::string& sequence,
                              const std::string& challenge) {
    return OkReply(sequence, ProofOver(device.Secret, CanonicalOkMessage(device.ServerId, device.DeviceId,
                                                                         sequence, challenge)));
}

inline std::string RejectedLine(const std::string& reason) {
    return "Rejected unauthorized connection [127.0.0.1]: " + reason;
}

inline TPhoneState PhoneStateFor(const TTestDevice& device, int port) {
    TPhoneState state;
    state.ServerId = device.ServerId;
    state.Host = "127.0.0.1";
    state.Port = port;
    state.DeviceId = device.DeviceId;
    state.DeviceName = device.Name;
    state.SecretHex = device.Secret;
    return state;
}

} // namespace qv::test
