/*
 * Plays the server's end of the link for tests, taking request lines one at a time and giving each
 * at most one reply. PAIR is answered at once, while HELLO leaves a challenge in the session, and
 * the line after it is then treated as the DATA or PING that must echo that challenge. All
 * sessions share the scanner's devices, pairing window, records and misbehaviour settings, under
 * one mutex held for a whole line. The in-memory transport calls a session directly; the socket
 * server runs one per connection thread and ends its threads through a wake pipe.
 */
#include "FakeScanner.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <stdexcept>

#include "uPayloadText.h"
#include "uProtocolGrammar.h"
#include "uQVCrypto.h"
#include "uText.h"

namespace qv::testing {
namespace {

// Added to the current time for the payload's expiry field. In the fake itself a window ends by
// being used or replaced.
constexpr int kPairingWindowSeconds = 120;

// Changes the last digit only: a final 0 becomes 1, and anything else becomes 0. The result keeps
// its length and stays hex, so only a comparison of values can tell it apart. The text must not be
// empty.
std::string Flipped(std::string hex) {
    hex.back() = hex.back() == '0' ? '1' : '0';
    return hex;
}

std::string OtherServerId(const std::string& serverId) {
    return Flipped(serverId);
}

// Digits match in either case, so AB equals ab. Server ids do not go through here; they are
// compared exactly.
bool HexEquals(std::string_view received, std::string_view own) {
    return ConstantTimeEquals(AsciiLowerCase(received), AsciiLowerCase(own));
}

// The shared secret is not the HMAC key itself: the key is derived from it first, and the phone
// must do the same to reach an equal proof.
std::string Proof(const std::string& secretHex, const std::string& canonical) {
    return HmacSha256Hex(DeriveAuthKeyHex(secretHex), canonical);
}

} // namespace

TFakeScanner::TFakeScanner() : FServerId(SecureRandomHex(16)) {}

std::string TFakeScanner::OpenPairingWindow(const std::string& address, int port) {
    std::lock_guard lock(FLock);
    // Replacing both values also ends a window still open: a PAIR made from the earlier payload
    // then fails on its pairing id.
    FPairingId = SecureRandomHex(16);
    FPairingSecret = SecureRandomHex(32);
    const std::int64_t expiresAt = static_cast<std::int64_t>(std::time(nullptr)) + kPairingWindowSeconds;
    return "QV3PAIR|" + FServerId + "|" + address + "|" + std::to_string(port) + "|" + FPairingId + "|" +
           FPairingSecret + "|" + std::to_string(expiresAt);
}

// Empty again once a phone has paired, because HandlePair clears it; read it before pairing if the
// test needs it.
std::string TFakeScanner::PairingSecret() const {
    std::lock_guard lock(FLock);
    return FPairingSecret;
}

// A device already known under this id is replaced, and its sequence count starts again from 0.
void TFakeScanner::AddDevice(const std::string& deviceId, const std::string& secretHex) {
    std::lock_guard lock(FLock);
    FDevices[deviceId] = TFakeDevice{"added", AsciiLowerCase(secretHex), 0};
}

// Stays in force for all sessions until set again. OnLine holds the same lock, so a change never
// falls in the middle of a line.
void TFakeScanner::SetTamper(TFakeTamper tamper) {
    std::lock_guard lock(FLock);
    FTamper = tamper;
}

void TFakeScanner::SetRefusal(TFakeRefusal refusal) {
    std::lock_guard lock(FLock);
    FRefusal = refusal;
}

void TFakeScanner::SetStall(TFakeStall stall) {
    std::lock_guard lock(FLock);
    FStall = stall;
}

std::optional<TFakeDevice> TFakeScanner::Device(const std::string& deviceId) const {
    std::lock_guard lock(FLock);
    const auto found = FDevices.find(deviceId);
    if (found == FDevices.end())
        return std::nullopt;
    // A copy, so the caller can go on reading it after the lock is released, while connection
    // threads change the original.
    return found->second;
}

std::vector<TFakeScan> TFakeScanner::Scans() const {
    std::lock_guard lock(FLock);
    return FScans;
}

std::int64_t TFakeScanner::Pings() const {
    std::lock_guard lock(FLock);
    return FPings;
}

std::vector<std::string> TFakeScanner::Refusals() const {
    std::lock_guard lock(FLock);
    return FRefusals;
}

std::vector<std::string> TFakeScanner::Requests() const {
    std::lock_guard lock(FLock);
    return FRequests;
}

// The caller must already hold FLock, which is not recursive. The phone gets the same UNAUTHORIZED
// whatever the reason; only Refusals() tells the cases apart.
std::string TFakeScanner::Refuse(std::string reason) {
    FRefusals.push_back(std::move(reason));
    return ErrorReply(peUnauthorized);
}

// Under FLock.
std::string TFakeScanner::HandlePair(const std::vector<std::string>& f) {
    // Comes before any check and leaves the window open, so the same phone can still pair once the
    // refusal is lifted.
    if (FRefusal == TFakeRefusal::frPairRejected)
        return ErrorReply(pePairingRejected);
    // Needs FLock held, like Refuse, but answers PAIRING_REJECTED. A rejected attempt does not use
    // up the window.
    const auto reject = [this](std::string reason) {
        FRefusals.push_back(std::move(reason));
        return ErrorReply(pePairingRejected);
    };
    // The count must be settled first, since the checks below index the fields directly.
    if (f.size() != kPairFieldCount)
        return reject("invalid pairing request");
    if (f[2] != FServerId)
        return reject("pairing server mismatch");
    if (!IsHexField(f[3], kPairingIdHexLength) || !IsIdentifierField(f[4]) ||
        !IsHexField(f[6], kPairingNonceHexLength) || !IsHexField(f[7], kProofHexLength))
        return reject("invalid pairing fields");
    std::string name;
    // The encoded length is limited before decoding, and the decoded name is then checked by its
    // own rule.
    if (f[5].size() > kMaxDeviceNameFieldLength || !Base64UrlDecodeText(f[5], name) ||
        !IsValidDeviceName(name))
        return reject("invalid device name");
    // A PAIR repeated after a successful one stops here, because success empties the pairing id.
    if (FPairingId.empty())
        return reject("pairing window is closed");
    if (!HexEquals(f[3], FPairingId))
        return reject("pairing ID rejected");
    // The proof covers the name as it was sent, still encoded in f[5], not the decoded text.
    if (!HexEquals(Proof(FPairingSecret, CanonicalPairMessage(f[2], f[3], f[4], f[5], f[6])), f[7]))
        return reject("pairing authentication failed");
    // Copied because the member is cleared below, while the PAIRED proof still needs the secret.
    const std::string secret = FPairingSecret;
    FDevices[f[4]] = TFakeDevice{name, secret, 0};
    FPairingId.clear();
    FPairingSecret.clear();

    std::string serverId = FServerId;
    std::string proof = Proof(secret, CanonicalPairedMessage(FServerId, f[4], f[6]));
    // By now the device is stored and the window closed, so the fake counts the phone as paired
    // even if the phone turns the altered reply down.
    if (FTamper == TFakeTamper::ftPairedProof)
        proof = Flipped(proof);
    if (FTamper == TFakeTamper::ftPairedServerId)
        serverId = OtherServerId(FServerId);
    if (FTamper == TFakeTamper::ftPairedWrongKey)
        proof = Proof(SecureRandomHex(32), CanonicalPairedMessage(FServerId, f[4], f[6]));
    return PairedReply(serverId, proof);
}

// Under FLock; the second line of a secure exchange.
std::string TFakeScanner::HandleRequest(TSession& session, const std::vector<std::string>& f) {
    const std::string deviceId = session.FDeviceId;
    const std::string challenge = session.FChallenge;
    if (FRefusal == TFakeRefusal::frRequestRefused)
        return ErrorReply(peUnauthorized);
    // Field count and header must both fit, which makes the indexing below valid. A line that is
    // neither kind is refused together with a wrong server or a device other than the one in
    // HELLO.
    const bool isData = f.size() == kDataFieldCount && HasMessageHeader(f, kMessageData);
    const bool isPing = f.size() == kPingFieldCount && HasMessageHeader(f, kMessagePing);
    if ((!isData && !isPing) || f[2] != FServerId || f[3] != deviceId)
        return Refuse("invalid secure request");
    std::int64_t sequence = 0;
    if (!TryParseSequence(f[4], sequence))
        return Refuse("invalid sequence");
    // DATA carries an action, a nonce and a ciphertext ahead of the echo, so its echo and proof
    // sit three places further on than in PING.
    const std::string& echo = isData ? f[8] : f[5];
    const std::string& proof = isData ? f[9] : f[6];
    if (isData && !IsSubmitAction(f[5]))
        return Refuse("invalid action");
    if (isData && (!IsHexField(f[6], kPayloadNonceHexLength) || f[7].size() > kMaxCiphertextFieldLength))
        return Refuse("invalid encrypted payload");
    if (!IsHexField(echo, kChallengeHexLength) || !HexEquals(echo, challenge) ||
        !IsHexField(proof, kProofHexLength))
        return Refuse("invalid challenge or proof");
    // Looked up again instead of being kept from HELLO: the lock was free between the two lines,
    // and the device may have been paired anew meanwhile.
    const auto device = FDevices.find(deviceId);
    if (device == FDevices.end())
        return Refuse("unknown device");
    // Numbers must rise but may skip: after 5, both 4 and 5 are refused, while 6 and 9 pass.
    if (sequence <= device->second.LastSequence)
        return Refuse("sequence rejected");
    const std::string canonical = isData ? CanonicalDataMessage(f[2], f[3], f[4], f[5], f[6], f[7], f[8])
                                         : CanonicalPingMessage(f[2], f[3], f[4], f[5]);
    if (!HexEquals(Proof(device->second.SecretHex, canonical), proof))
        return Refuse("authentication failed");
    // Stored only once the proof holds, so a forged request cannot use up numbers. It comes before
    // decryption, so a proven request with an unreadable payload still uses its number.
    device->second.LastSequence = sequence;
    if (isData) {
        std::string text;
        if (!DecryptPayload(device->second.SecretHex, f[6], f[7], text) ||
            Utf16Length(text) > kMaxScanTextLength)
            return Refuse("invalid encrypted payload");
        FScans.push_back(TFakeScan{deviceId, sequence, f[5], text});
    } else {
        ++FPings;
    }

    // The scan or ping is already recorded here, so a test can see that it arrived although the
    // phone gets no answer. The empty string tells OnLine to write nothing.
    if (FStall == TFakeStall::fsSilentAfterRequest) {
        session.FSilent = true;
        return {};
    }
    if (isData && FRefusal == TFakeRefusal::frActionFailed)
        return ErrorReply(peActionFailed);
    if (FRefusal == TFakeRefusal::frUnknownError)
        return "QV3|ERROR|SOMETHING_ELSE";
    // The number is repeated as the phone wrote it. When tampered with, request 7 is answered by a
    // correctly proven 8, which the phone can notice only by comparing numbers.
    std::string sequenceText = f[4];
    if (FTamper == TFakeTamper::ftOkSequence)
        sequenceText = std::to_string(sequence + 1);
    std::string okProof =
        Proof(device->second.SecretHex, CanonicalOkMessage(FServerId, deviceId, sequenceText, challenge));
    if (FTamper == TFakeTamper::ftOkProof)
        okProof = Flipped(okProof);
    if (FTamper == TFakeTamper::ftOkMalformed)
        return "QV3|OK|" + sequenceText;
    return OkReply(sequenceText, okProof);
}

std::vector<std::string> TFakeScanner::TSession::OnLine(const std::string& line) {
    TFakeScanner& s = FScanner;
    // Held until the reply is ready; HandlePair, HandleRequest and Refuse rely on it and take no
    // lock themselves.
    std::lock_guard lock(s.FLock);
    // Recorded before parsing, so malformed lines show up in Requests() too.
    s.FRequests.push_back(line);
    const TProtocolFields fields = SplitProtocolLine(line);
    // A pending challenge decides how the line is read: even a HELLO or PAIR sent now is refused
    // as an invalid secure request.
    if (!FChallenge.empty()) {
        std::string reply = s.HandleRequest(*this, fields);
        // A challenge serves one request, accepted or not. The next operation on this connection
        // has to begin with HELLO again.
        FChallenge.clear();
        if (reply.empty())
            return {};
        return {reply};
    }
    if (HasMessageHeader(fields, kMessagePair))
        return {s.HandlePair(fields)};
    if (!HasMessageHeader(fields, kMessageHello))
        return {s.Refuse("unsupported protocol")};
    if (s.FRefusal == TFakeRefusal::frHelloRefused)
        return {ErrorReply(peUnauthorized)};
    if (fields.size() != kHelloFieldCount || fields[2] != s.FServerId || !IsIdentifierField(fields[3]))
        return {s.Refuse("invalid secure handshake")};
    const auto device = s.FDevices.find(fields[3]);
    if (device == s.FDevices.end())
        return {s.Refuse("unknown device")};
    FDeviceId = fields[3];
    FChallenge = SecureRandomHex(16);
    std::string serverId = s.FServerId;
    // Computed over the true server id before that id may be altered below, so the two tampers
    // stay independent.
    std::string proof =
        Proof(device->second.SecretHex, CanonicalChallengeMessage(serverId, FDeviceId, FChallenge));
    if (s.FTamper == TFakeTamper::ftChallengeProof)
        proof = Flipped(proof);
    if (s.FTamper == TFakeTamper::ftChallengeServerId)
        serverId = OtherServerId(serverId);
    // Only sets a flag; the CHALLENGE is still returned and written before the connection closes.
    if (s.FStall == TFakeStall::fsCloseAfterChallenge)
        FClosing = true;
    return {ChallengeReply(serverId, FChallenge, proof)};
}

// ---- In memory ----------------------------------------------------------------------------------

bool TFakeTransport::WriteLine(std::string_view line, std::string& error) {
    if (FSession.Closing()) {
        error = "the fake closed the connection";
        return false;
    }
    // The session answers within this call, so any reply is queued before WriteLine returns.
    for (std::string& reply : FSession.OnLine(std::string(line)))
        FPending.push_back(std::move(reply));
    return true;
}

bool TFakeTransport::ReadLine(std::string& line, std::string& error) {
    // Nothing can arrive later in memory, so an empty queue fails at once, and a silent session
    // reports a time-out without waiting for one.
    if (FPending.empty()) {
        error = FSession.Silent() ? "no reply from the fake within the time-out"
                                  : "the fake closed the connection";
        return false;
    }
    line = FPending.front();
    FPending.erase(FPending.begin());
    return true;
}

// ---- On 127.0.0.1 -------------------------------------------------------------------------------

namespace {

int BoundLoopbackSocket(int type, int& port) {
    const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw std::runtime_error("socket failed");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free port, which getsockname reads back below, so tests
    // running in parallel do not collide.
    address.sin_port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        throw std::runtime_error("bind failed");
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    return fd;
}

bool SendAll(int fd, const std::string& data) {
    std::size_t sent = 0;
    while (sent < data.size()) {
        // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a vanished peer
        // into an error instead of a SIGPIPE that would end the test process.
        const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

TFakeTcpServer::TFakeTcpServer(TFakeScanner& scanner) : FScanner(scanner) {
    // The pipe must exist before the accept thread starts, since WaitReadable polls it from the
    // first call.
    if (::pipe(FWake) != 0)
        throw std::runtime_error("pipe failed");
    FListenFd = BoundLoopbackSocket(SOCK_STREAM, FPort);
    if (::listen(FListenFd, 64) != 0)
        throw std::runtime_error("listen failed");
    FAcceptThread = std::thread([this] { AcceptLoop(); });
}

TFakeTcpServer::~TFakeTcpServer() {
    Stop();
}

bool TFakeTcpServer::WaitReadable(int fd) const {
    for (;;) {
        pollfd p[2] = {{fd, POLLIN, 0}, {FWake[0], POLLIN, 0}};
        const int rc = ::poll(p, 2, -1);
        if (rc < 0 && errno == EINTR)
            continue;
        // The wake byte is never read, so the pipe stays readable and one write stops all waiting
        // threads. It also wins over data waiting on fd.
        if (rc < 0 || (p[1].revents & POLLIN) != 0)
            return false;
        return true;
    }
}

void TFakeTcpServer::AcceptLoop() {
    while (WaitReadable(FListenFd)) {
        const int fd = ::accept4(FListenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        std::lock_guard lock(FLock);
        FConnections.emplace_back([this, fd] { Serve(fd); });
    }
}

void TFakeTcpServer::Serve(int fd) {
    TFakeScanner::TSession session(FScanner);
    std::string buffer;
    bool open = true;
    while (open && WaitReadable(fd)) {
        char chunk[4096];
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0)
            break;
        // TCP keeps no line boundaries: one chunk may hold several lines or part of one. After
        // "AB\nCD" the line AB is handled and CD waits here for its end.
        buffer.append(chunk, static_cast<std::size_t>(n));
        for (std::size_t lf; open && (lf = buffer.find('\n')) != std::string::npos;) {
            std::string line = buffer.substr(0, lf);
            buffer.erase(0, lf + 1);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            if (session.Silent())
                continue; // read and drop until the peer goes
            for (const std::string& reply : session.OnLine(line))
                open = open && SendAll(fd, reply + "\r\n");
            if (session.Closing())
                open = false;
        }
    }
    ::close(fd);
}

int TFakeTcpServer::StartDiscovery(bool foreignFirst) {
    int port = 0;
    // Bound before the thread starts, so a datagram sent as soon as the port is known waits in the
    // socket.
    FUdpFd = BoundLoopbackSocket(SOCK_DGRAM, port);
    FDiscoveryThread = std::thread([this, foreignFirst] { DiscoveryLoop(foreignFirst); });
    return port;
}

void TFakeTcpServer::DiscoveryLoop(bool foreignFirst) {
    while (WaitReadable(FUdpFd)) {
        char datagram[1024];
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        const ssize_t n =
            ::recvfrom(FUdpFd, datagram, sizeof datagram, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (n < 0)
            continue;
        const std::string text(datagram, static_cast<std::size_t>(n));
        {
            std::lock_guard lock(FLock);
            FDiscoveryRequests.push_back(text);
        }
        // Recorded above but left unanswered when it asks for another server.
        if (text != DiscoverRequest(FScanner.ServerId()))
            continue;
        const auto send = [&](const std::string& reply) {
            ::sendto(FUdpFd, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), fromLength);
        };
        if (foreignFirst)
            send(HereReply(OtherServerId(FScanner.ServerId()), 1));
        // Names the TCP port, where the phone is to connect, not the UDP port that was asked.
        send(HereReply(FScanner.ServerId(), FPort));
    }
}

std::vector<std::string> TFakeTcpServer::DiscoveryRequests() const {
    std::lock_guard lock(FLock);
    return FDiscoveryRequests;
}

void TFakeTcpServer::Stop() {
    // Lets the destructor follow an explicit Stop() without joining or closing anything twice.
    if (FStopping.exchange(true))
        return;
    const char wake = 1;
    [[maybe_unused]] const ssize_t ignored = ::write(FWake[1], &wake, 1);
    // Joined before the connection list is taken, so no thread can be added to it afterwards.
    if (FAcceptThread.joinable())
        FAcceptThread.join();
    if (FDiscoveryThread.joinable())
        FDiscoveryThread.join();
    std::vector<std::thread> connections;
    {
        std::lock_guard lock(FLock);
        // Moved out so that the joins below run without holding FLock. The descriptors are closed
        // only after all threads that poll them have ended.
        connections.swap(FConnections);
    }
    for (std::thread& t : connections)
        t.join();
    ::close(FListenFd);
    if (FUdpFd >= 0)
        ::close(FUdpFd);
    ::close(FWake[0]);
    ::close(FWake[1]);
}

} // namespace qv::testing
