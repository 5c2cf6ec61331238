// The scanner link's connection handler (TScannerLink::idtcpsrvr1Execute) fed with what a peer
// sends, through an in-memory connection, with no window and no Qt: a paired phone, an open pairing
// window, a host that records what the link hands it, and the pairing store in a folder on a memory
// file system.
//
// The input is the peer's byte stream, cut at each LF into segments. A segment is handed to the
// connection only when the handler reads and has nothing complete left to read, so it can answer
// the server's last reply; at the end of the input the peer closes. Before a segment is sent:
//   "{challenge}"  becomes the challenge of the server's last CHALLENGE reply;
//   "{seal}TEXT"   as the ciphertext field of a DATA line becomes TEXT encrypted for the device
//                  the line names, with the line's nonce;
//   "{proof}"      becomes the proof of a PAIR (keyed by the window's secret), DATA or PING line
//                  (keyed by the named device's stored secret), computed over the line's fields;
//   a segment that is exactly "{silence}" is a read that times out.
// So the seeds are whole valid exchanges with the fixed values below, and mutations of any field
// still get past the proofs to the paths behind them. The host's paste refuses a text that starts
// with "unpastable", so that a scan can also end in ACTION_FAILED.
//
// Each run starts from the same state (the phone with no sequence used, the window open and
// unused); the handler runs on the host's main thread, where the steps the link posts to it run at
// once. After each run the replies are checked against what was asked: every reply is one the
// server may send, with proofs that verify; a sequence number of a phone is accepted at most once
// and only above every one accepted before; one window pairs at most one phone and is closed by it
// (and only by it); the store (in memory and as reloaded from its file) holds what the replies
// promised; the host was handed exactly the scans and pairing outcomes the replies speak of; no
// secret that was not in the input shows up in a reply, a log line or anything else the host gets.
#include "FuzzCheck.h"
#include "uLocalization.h"
#include "uMemoryLineConnection.h"
#include "uPairingStore.h"
#include "uPayloadText.h"
#include "uProtocolGrammar.h"
#include "uQVCrypto.h"
#include "uScannerLink.h"
#include "uScannerLinkHost.h"
#include "uText.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace qv;

// The fixed values the seeds are written for.
constexpr std::string_view kServerId = "5f0c3a9e7b2d4c81a6e9f03b7d2c5e18";
constexpr std::string_view kDeviceId = "fuzz-phone-0001";
constexpr std::string_view kDeviceName = "Fuzz phone";
constexpr std::string_view kDeviceSecret = "8d1e6a0f3c7b92e45a18f6d0c3b7e29a4f61d08c5b3a97e2d14f60a8c3e5b791";
constexpr std::string_view kPairingId = "c4a1e9f07d3b6a2e58f1c0d9b7a3e6f2";
constexpr std::string_view kPairingSecret =
    "2b7f94c1e06a3d58b9f2e17c4a0d6b38e5c19f7a2d40b86e3f1a9c57d02e84b6";
// The memory connection's peer.
constexpr std::string_view kPeerAddress = "127.0.0.1";

constexpr std::string_view kSilence = "{silence}";
constexpr std::string_view kChallengeMark = "{challenge}";
constexpr std::string_view kSealMark = "{seal}";
constexpr std::string_view kProofMark = "{proof}";
// A scan text the host's paste refuses.
constexpr std::string_view kUnpastable = "unpastable";

std::string Proof(std::string_view secretHex, const std::string& canonical) {
    return HmacSha256Hex(HmacSha256Hex(secretHex, AuthKeyLabel), canonical);
}

void ReplaceAll(std::string& text, std::string_view mark, std::string_view by) {
    for (std::size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + by.size())) {
        text.replace(at, mark.size(), by);
    }
}

std::string Join(const TProtocolFields& fields) {
    std::string line;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        line += (i ? "|" : "") + fields[i];
    }
    return line;
}

bool Contains(std::string_view haystack, std::string_view needle) {
    return haystack.find(needle) != std::string_view::npos;
}

// `lowerNeedle` is in lowercase; the haystack may hold it in any letter case. Candidates are found
// with memchr, so the usual haystack without the needle's first character costs next to nothing.
bool ContainsIgnoringCase(std::string_view haystack, std::string_view lowerNeedle) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    const auto matchesAt = [&](std::size_t at) {
        return haystack.size() - at >= lowerNeedle.size() &&
               std::equal(lowerNeedle.begin(), lowerNeedle.end(),
                          haystack.begin() + static_cast<std::ptrdiff_t>(at),
                          [&](char n, char h) { return lower(h) == n; });
    };
    const char first = lowerNeedle.front();
    const char firstUpper = first >= 'a' && first <= 'z' ? static_cast<char>(first - 'a' + 'A') : first;
    for (const char start : {first, firstUpper}) {
        for (std::size_t at = haystack.find(start); at != std::string_view::npos;
             at = haystack.find(start, at + 1)) {
            if (matchesAt(at)) {
                return true;
            }
        }
        if (firstUpper == first) {
            break;
        }
    }
    return false;
}

// The link's host, whose main thread is the fuzzing thread itself: a step posted from there runs
// at once, as the window runs a step its own thread posts. It records what the link hands it.
class TRecordingHost final : public IScannerLinkHost {
public:
    void PostToMainThread(std::function<void()> step) override { step(); }
    bool ProcessReceivedScan(const TScan& scan) override {
        Scans.push_back(scan);
        return !scan.Text.str().starts_with(kUnpastable);
    }
    void ShowPairingResult(const TPairingResult& result) override { PairingResults.push_back(result); }
    void AppendLog(const std::string& message) override { LogLines.push_back(message); }

    std::vector<TScan> Scans;
    std::vector<TPairingResult> PairingResults;
    std::vector<std::string> LogLines;
};

// The peer: a memory connection whose script is filled from the input as the handler reads.
class TScriptedPeer final : public TMemoryLineConnection {
public:
    struct TEvent {
        bool Read = false; // a line the handler read, else a line it wrote
        std::string Text;
    };

    TScriptedPeer(std::string_view input, const TPairingStore& store)
        : TMemoryLineConnection(std::string(kPeerAddress)), FInput(input), FStore(store) {}

    TLineReadResult ReadLine(int) override {
        // Never waits: with nothing complete to read, the peer sends its next segment or closes.
        TLineReadResult result = TMemoryLineConnection::ReadLine(0);
        while (result.Status == TLineReadStatus::lrTimeout && !FSilenceFed) {
            SendNextSegment();
            result = TMemoryLineConnection::ReadLine(0);
        }
        FSilenceFed = false;
        if (result.Status == TLineReadStatus::lrLine) {
            Events.push_back({true, result.Line});
        }
        return result;
    }

    bool WriteLine(std::string_view text, std::string& error) override {
        const bool written = TMemoryLineConnection::WriteLine(text, error);
        if (written) {
            Events.push_back({false, std::string(text)});
            const std::string challengeStart =
                std::string(kProtocolTag) + "|" + std::string(kMessageChallenge) + "|";
            if (text.starts_with(challengeStart)) {
                const TProtocolFields fields = SplitProtocolLine(text);
                if (fields.size() == kChallengeFieldCount) {
                    FChallenge = fields[3];
                }
            }
        }
        return written;
    }

    std::vector<TEvent> Events;

private:
    void SendNextSegment() {
        if (FNext >= FInput.size()) {
            FeedClose();
            return;
        }
        std::size_t end = FInput.find('\n', FNext);
        end = end == std::string_view::npos ? FInput.size() : end + 1;
        std::string segment(FInput.substr(FNext, end - FNext));
        FNext = end;
        std::string_view line = segment;
        if (line.ends_with('\n')) {
            line.remove_suffix(1);
        }
        if (line == kSilence) {
            FeedSilence();
            FSilenceFed = true;
            return;
        }
        const bool terminated = segment.ends_with('\n');
        std::string text(line);
        const bool carriageReturn = text.ends_with('\r');
        if (carriageReturn) {
            text.pop_back();
        }
        Substitute(text);
        Feed(text + (carriageReturn ? "\r" : "") + (terminated ? "\n" : ""));
    }

    std::string SecretOf(const std::string& deviceId) const {
        TPairedDevice device;
        return FStore.TryGetDevice(deviceId, device) ? device.SecretHex : std::string();
    }

    void Substitute(std::string& text) const {
        ReplaceAll(text, kChallengeMark, FChallenge);
        if (Contains(text, kSealMark)) {
            TProtocolFields fields = SplitProtocolLine(text);
            if (fields.size() == kDataFieldCount && fields[1] == kMessageData &&
                fields[7].starts_with(kSealMark) && IsHexField(fields[6], kPayloadNonceHexLength)) {
                const std::string secret = SecretOf(fields[3]);
                if (!secret.empty()) {
                    fields[7] = EncryptPayload(secret, fields[6], fields[7].substr(kSealMark.size()));
                    text = Join(fields);
                }
            }
        }
        if (!Contains(text, kProofMark)) {
            return;
        }
        const TProtocolFields f = SplitProtocolLine(text);
        std::string proof;
        if (f.size() == kPairFieldCount && f[1] == kMessagePair) {
            proof = Proof(kPairingSecret, CanonicalPairMessage(f[2], f[3], f[4], f[5], f[6]));
        } else if (f.size() == kDataFieldCount && f[1] == kMessageData && !SecretOf(f[3]).empty()) {
            proof = Proof(SecretOf(f[3]), CanonicalDataMessage(f[2], f[3], f[4], f[5], f[6], f[7], f[8]));
        } else if (f.size() == kPingFieldCount && f[1] == kMessagePing && !SecretOf(f[3]).empty()) {
            proof = Proof(SecretOf(f[3]), CanonicalPingMessage(f[2], f[3], f[4], f[5]));
        }
        if (!proof.empty()) {
            ReplaceAll(text, kProofMark, proof);
        }
    }

    const std::string_view FInput;
    const TPairingStore& FStore;
    std::size_t FNext = 0;
    std::string FChallenge;
    bool FSilenceFed = false;
};

// What the replies of one run promised, checked against each reply as it comes, and against what
// the host was handed meanwhile.
class TReplyModel {
public:
    explicit TReplyModel(const TRecordingHost& host) : FHost(host) {
        FSecrets[std::string(kDeviceId)] = std::string(kDeviceSecret);
        FNames[std::string(kDeviceId)] = std::string(kDeviceName);
    }

    void Check(const std::vector<TScriptedPeer::TEvent>& events) {
        // Most replies to mutated input are refusals that need no look at the request, so the
        // request is split only for the others.
        static const std::string unauthorized = ErrorReply(peUnauthorized);
        const std::string* requestLine = nullptr;
        for (const TScriptedPeer::TEvent& event : events) {
            if (event.Read) {
                requestLine = &event.Text;
                continue;
            }
            if (event.Text == unauthorized) {
                FChallenge.clear();
                continue;
            }
            const TProtocolFields request = requestLine ? SplitProtocolLine(*requestLine) : TProtocolFields();
            const TProtocolFields reply = SplitProtocolLine(event.Text);
            QV_FUZZ_CHECK(reply.size() >= 3 && reply[0] == kProtocolTag);
            const std::string& name = reply[1];
            if (name == kMessageChallenge) {
                OnChallenge(request, reply);
            } else if (name == kMessageOk) {
                OnAccepted(request, &reply);
            } else if (name == kMessagePaired) {
                OnPaired(request, reply);
            } else {
                QV_FUZZ_CHECK(name == kMessageError && reply.size() == kErrorFieldCount);
                if (reply[2] == ProtocolErrorCode(peActionFailed)) {
                    // The scan was accepted (its sequence number is used up), then not pasted.
                    OnAccepted(request, nullptr);
                } else {
                    QV_FUZZ_CHECK(reply[2] == ProtocolErrorCode(pePairingRejected));
                    OnPairingRejected(request);
                }
            }
        }
        // The host saw nothing that no reply accounts for.
        QV_FUZZ_CHECK(FScansSeen == FHost.Scans.size());
        QV_FUZZ_CHECK(FPairingResultsSeen == FHost.PairingResults.size());
    }

    bool Changed() const { return FPaired > 0 || !FAccepted.empty(); }
    int Paired() const { return FPaired; }

    // The store holds every device the replies speak of, with its secret and at least the highest
    // sequence number accepted, and nothing else.
    void CheckStore(const TPairingStore& store) const {
        QV_FUZZ_CHECK(store.ServerId() == kServerId);
        QV_FUZZ_CHECK(store.DeviceCount() == static_cast<int>(FSecrets.size()));
        for (const auto& [deviceId, secret] : FSecrets) {
            TPairedDevice device;
            QV_FUZZ_CHECK(store.TryGetDevice(deviceId, device));
            QV_FUZZ_CHECK(device.SecretHex == AsciiLowerCase(secret));
            const auto accepted = FAccepted.find(deviceId);
            QV_FUZZ_CHECK(device.LastSequence >= (accepted == FAccepted.end() ? 0 : accepted->second));
        }
    }

private:
    void OnChallenge(const TProtocolFields& request, const TProtocolFields& reply) {
        QV_FUZZ_CHECK(reply.size() == kChallengeFieldCount && reply[2] == kServerId &&
                      IsHexField(reply[3], kChallengeHexLength));
        QV_FUZZ_CHECK(request.size() == kHelloFieldCount && request[1] == kMessageHello);
        const auto secret = FSecrets.find(request[3]);
        QV_FUZZ_CHECK(secret != FSecrets.end());
        QV_FUZZ_CHECK(reply[4] ==
                      Proof(secret->second, CanonicalChallengeMessage(kServerId, request[3], reply[3])));
        FDevice = request[3];
        FChallenge = reply[3];
    }

    // An OK (with its reply) or an ACTION_FAILED (without): the request's sequence number was taken.
    void OnAccepted(const TProtocolFields& request, const TProtocolFields* ok) {
        QV_FUZZ_CHECK(!FChallenge.empty());
        const bool data = request.size() == kDataFieldCount && request[1] == kMessageData;
        const bool ping = request.size() == kPingFieldCount && request[1] == kMessagePing;
        QV_FUZZ_CHECK(ok ? data || ping : data);
        QV_FUZZ_CHECK(request[2] == kServerId && request[3] == FDevice);
        std::int64_t sequence = 0;
        QV_FUZZ_CHECK(TryParseSequence(request[4], sequence));
        if (ok) {
            QV_FUZZ_CHECK(ok->size() == kOkFieldCount && (*ok)[2] == request[4]);
            QV_FUZZ_CHECK((*ok)[3] == Proof(FSecrets[FDevice],
                                            CanonicalOkMessage(kServerId, FDevice, request[4], FChallenge)));
        }
        if (data) {
            OnScanDelivered(request, ok != nullptr);
        }
        // Once accepted, a number and every one below it are used up for that phone.
        std::int64_t& highest = FAccepted[FDevice];
        QV_FUZZ_CHECK(sequence > highest);
        highest = sequence;
        FChallenge.clear();
    }

    // The host was handed the scan of an accepted DATA: the text the phone sealed, its action as
    // sent, the name the phone paired with and the connection's peer; OK exactly when it pasted.
    void OnScanDelivered(const TProtocolFields& request, bool answeredOk) {
        QV_FUZZ_CHECK(FScansSeen < FHost.Scans.size());
        const TScan& scan = FHost.Scans[FScansSeen++];
        std::string sealed;
        QV_FUZZ_CHECK(DecryptPayload(FSecrets[FDevice], request[6], request[7], sealed));
        QV_FUZZ_CHECK(scan.Text == sealed);
        QV_FUZZ_CHECK(scan.Action == request[5]);
        QV_FUZZ_CHECK(scan.DeviceName == FNames[FDevice]);
        QV_FUZZ_CHECK(scan.PeerAddress == kPeerAddress);
        QV_FUZZ_CHECK(answeredOk == !scan.Text.str().starts_with(kUnpastable));
    }

    void OnPaired(const TProtocolFields& request, const TProtocolFields& reply) {
        QV_FUZZ_CHECK(reply.size() == kPairedFieldCount && reply[2] == kServerId);
        QV_FUZZ_CHECK(request.size() == kPairFieldCount && request[1] == kMessagePair &&
                      request[2] == kServerId);
        QV_FUZZ_CHECK(AsciiLowerCase(request[3]) == kPairingId);
        QV_FUZZ_CHECK(reply[3] ==
                      Proof(kPairingSecret, CanonicalPairedMessage(kServerId, request[4], request[6])));
        // One window pairs one phone.
        QV_FUZZ_CHECK(++FPaired == 1);
        std::string name;
        QV_FUZZ_CHECK(Base64UrlDecodeText(request[5], name));
        QV_FUZZ_CHECK(FPairingResultsSeen < FHost.PairingResults.size());
        const TPairingResult& shown = FHost.PairingResults[FPairingResultsSeen++];
        QV_FUZZ_CHECK(shown.Accepted && shown.Reason.empty() && shown.DeviceName == name);
        FSecrets[request[4]] = std::string(kPairingSecret);
        FNames[request[4]] = name;
        FAccepted.erase(request[4]);
        FChallenge.clear();
    }

    void OnPairingRejected(const TProtocolFields& request) {
        QV_FUZZ_CHECK(request.size() >= 2 && request[1] == kMessagePair);
        QV_FUZZ_CHECK(FPairingResultsSeen < FHost.PairingResults.size());
        const TPairingResult& shown = FHost.PairingResults[FPairingResultsSeen++];
        QV_FUZZ_CHECK(!shown.Accepted && !shown.Reason.empty());
        FChallenge.clear();
    }

    const TRecordingHost& FHost;
    std::map<std::string, std::string> FSecrets; // device id -> the secret its proofs use
    std::map<std::string, std::string> FNames;   // device id -> the name it paired with
    std::map<std::string, std::int64_t> FAccepted;
    std::string FDevice;
    std::string FChallenge;
    int FPaired = 0;
    std::size_t FScansSeen = 0;
    std::size_t FPairingResultsSeen = 0;
};

struct TFuzzHome {
    std::string Path;
    ~TFuzzHome() {
        std::error_code ignored;
        std::filesystem::remove_all(Path, ignored);
    }
};

// The store's durable writes are many (each accepted sequence number): its folder goes on a
// memory file system when there is one.
std::string MakeFolder() {
    std::string base = "/dev/shm";
    if (::access(base.c_str(), W_OK) != 0) {
        const char* tmp = std::getenv("TMPDIR");
        base = tmp && *tmp ? tmp : "/tmp";
    }
    std::string pattern = base + "/qv-fuzz-handler-XXXXXX";
    QV_FUZZ_CHECK(::mkdtemp(pattern.data()) != nullptr);
    return pattern;
}

std::unique_ptr<TFuzzHome> gFolder;
std::unique_ptr<TPairingStore> gStore;

// The store as every run finds it: the one phone, no sequence number used.
void ResetStore() {
    TPairingStore& store = *gStore;
    TPairedDevice device;
    if (store.DeviceCount() != 1 || !store.TryGetDevice(std::string(kDeviceId), device) ||
        device.LastSequence != 0 || device.SecretHex != kDeviceSecret || device.DeviceName != kDeviceName) {
        if (store.DeviceCount() != 1) {
            store.ClearDevices();
        }
        store.AddOrReplaceDevice(std::string(kDeviceId), std::string(kDeviceName),
                                 std::string(kDeviceSecret));
    }
}

// Whether the peer sent `lowerSecret` itself in a form the server decodes: in the input as it
// is, or as a device name that a PAIR line carries in base64url (a name is shown in the log).
bool PeerSent(std::string_view lowerSecret, std::string_view input,
              const std::vector<TScriptedPeer::TEvent>& events) {
    if (ContainsIgnoringCase(input, lowerSecret)) {
        return true;
    }
    for (const TScriptedPeer::TEvent& event : events) {
        const TProtocolFields fields = event.Read ? SplitProtocolLine(event.Text) : TProtocolFields();
        std::string name;
        if (fields.size() == kPairFieldCount && Base64UrlDecodeText(fields[5], name) &&
            ContainsIgnoringCase(name, lowerSecret)) {
            return true;
        }
    }
    return false;
}

// Whether `lowerSecret` left the link, in any letter case: in a reply, a log line, or anything
// the host was handed to show or paste (the window logs pairing outcomes and the scans' senders).
bool ServerShowed(std::string_view lowerSecret, const TScriptedPeer& peer, const TRecordingHost& host) {
    const auto holds = [&](std::string_view text) { return ContainsIgnoringCase(text, lowerSecret); };
    return holds(peer.WrittenBytes()) || std::any_of(host.LogLines.begin(), host.LogLines.end(), holds) ||
           std::any_of(host.PairingResults.begin(), host.PairingResults.end(),
                       [&](const TPairingResult& result) {
                           return holds(result.Reason) || holds(result.DeviceName);
                       }) ||
           std::any_of(host.Scans.begin(), host.Scans.end(), [&](const TScan& scan) {
               return holds(scan.Text.str()) || holds(scan.Action) || holds(scan.DeviceName) ||
                      holds(scan.PeerAddress);
           });
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    gFolder = std::make_unique<TFuzzHome>();
    gFolder->Path = MakeFolder();
    const std::string storePath = gFolder->Path + "/.quorvane_server_security.ini";
    {
        // The server id the seeds name, in place before the store loads the file.
        const std::string text = "[Server]\nId=" + std::string(kServerId) + "\n";
        FILE* file = std::fopen(storePath.c_str(), "w");
        QV_FUZZ_CHECK(file != nullptr);
        QV_FUZZ_CHECK(std::fwrite(text.data(), 1, text.size(), file) == text.size());
        QV_FUZZ_CHECK(std::fclose(file) == 0);
    }
    SetCurrentLanguage(TAppLanguage::alEnglish);
    gStore = std::make_unique<TPairingStore>(storePath);
    QV_FUZZ_CHECK(gStore->ServerId() == kServerId);
    ResetStore();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    TPairingStore& store = *gStore;
    // A link of its own for each run, never started (no socket; the handler is called directly),
    // with the window as Add Device opens it, unused, with its fixed id and secret. Whatever the
    // run allocates is gone at its end, which spares libFuzzer's leak check a second run.
    TRecordingHost host;
    // Every refusal logged and every refused pairing shown, as the reply model expects: the limits
    // on one peer's refusal lines and on all of them have tests of their own.
    TScannerLinkOptions options;
    options.RefusalLogBurst = std::numeric_limits<std::size_t>::max();
    options.RefusalLogTotalBurst = std::numeric_limits<std::size_t>::max();
    TScannerLink link(host, store, std::move(options));
    link.PairingSlot().Open(std::string(kPairingId), std::string(kPairingSecret), std::chrono::minutes(10));

    TScriptedPeer peer(input, store);
    // As the listener serves a connection: the handler again and again while the peer is there.
    do {
        link.idtcpsrvr1Execute(peer);
    } while (peer.Connected());

    TReplyModel model(host);
    model.Check(peer.Events);
    model.CheckStore(store);
    // The window is consumed by the one phone that paired, and by nothing else.
    QV_FUZZ_CHECK(link.PairingSlot().State().HasWindow() == (model.Paired() == 0));
    if (model.Changed()) {
        // What was promised is on the disk.
        const TPairingStore reloaded(store.SettingsPath());
        model.CheckStore(reloaded);
    }

    // Secrets go neither into replies nor to the host (unless the peer sent them itself).
    for (const std::string_view secret : {kDeviceSecret, kPairingSecret}) {
        QV_FUZZ_CHECK(!ServerShowed(secret, peer, host) || PeerSent(secret, input, peer.Events));
    }
    // The next run finds the store as this one did.
    ResetStore();
    return 0;
}
