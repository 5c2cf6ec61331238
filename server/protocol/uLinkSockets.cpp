// The scanner link's sockets, started and stopped on the host's main thread: the TCP listener (its
// port choice and the local address the pairing code offers) and the discovery responder.
#include "uPairingStore.h"
#include "uProtocolGrammar.h"
#include "uScannerLink.h"
#include "uText.h"

#include <algorithm>

namespace qv {

// ---- The listener -------------------------------------------------------------------------------
// The listener's start and stop, the port choice, and the local address the pairing code offers.
// Everything here runs on the host's main thread.

TListenerOutcome TScannerLink::StartServer() {
    if (IsListenerActive()) {
        return TListenerOutcome::loRunning;
    }
    *FStopping = false;
    FServerPort = 0;
    std::string lastBindError;
    // Port 0 leaves the choice to the system: one attempt, and the port it hands out is the one in
    // use. Several servers can then run side by side without ever meeting on a port.
    const int preferredPort = FOptions.TcpPort == 0 ? 0 : std::max(FOptions.TcpPort, 1);
    const int lastPort = preferredPort == 0 ? 0 : 65535;

    // Each port once, upwards and without delay: a port another program holds is passed over.
    for (int port = preferredPort; port <= lastPort; ++port) {
        std::string error;
        TBindFailure failure = TBindFailure::bfNone;
        if (idtcpsrvr1.Activate(static_cast<std::uint16_t>(port), error, failure)) {
            FServerPort = idtcpsrvr1.Port();
            StartDiscovery();
            const std::string inUse = std::to_string(FServerPort.load());
            if (port == preferredPort) {
                FHost.AppendLog(FormatText(LocalizedText(ltLogServerStarted), {inUse}));
            } else {
                FHost.AppendLog(
                    FormatText(LocalizedText(ltLogPortChanged), {std::to_string(preferredPort), inUse}));
            }
            return TListenerOutcome::loRunning;
        }
        if (!IsPortUnavailable(failure)) {
            FHost.AppendLog(FormatText(LocalizedText(ltLogServerStartFailed), {ShownText(error)}));
            return TListenerOutcome::loStartFailed;
        }
        lastBindError = error;
    }
    if (!lastBindError.empty()) {
        FHost.AppendLog(FormatText(LocalizedText(ltLogNoPortDetail), {ShownText(lastBindError)}));
    } else {
        FHost.AppendLog(LocalizedText(ltLogNoPort));
    }
    return TListenerOutcome::loNoPort;
}

void TScannerLink::StopServer() {
    // From here on every step a worker hands to the main thread is dropped and every waiting
    // delivery released, so the connection threads can end while this thread waits for them.
    *FStopping = true;
    ClosePairingWindow();
    try {
        StopDiscovery();
        idtcpsrvr1.BeginStop();
        idtcpsrvr1.Join();
    } catch (...) {
        FServerPort = 0;
        throw;
    }
    FServerPort = 0;
}

bool TScannerLink::RefreshLocalAddress() {
    std::string address;
    std::string error;
    if (!GetLocalIPAddress(address, error)) {
        FHost.AppendLog(FormatText(LocalizedText(ltLogIPDetectionFailed), {ShownText(error)}));
        address = "127.0.0.1";
    }
    if (AsciiEqualsIgnoreCase(address, FIPAddress)) {
        return false;
    }
    FIPAddress = address;
    if (FServerPort > 0) {
        FHost.AppendLog(FormatText(LocalizedText(ltLogIPUpdated), {FIPAddress}));
    }
    return true;
}

bool TScannerLink::GetLocalIPAddress(std::string& address, std::string& error) const {
    address.clear();
    error.clear();
    return FOptions.LocalAddressLookup(address, error);
}

// ---- Discovery ----------------------------------------------------------------------------------
// The discovery responder: a paired phone that names this server's id in a datagram learns the
// listener's current port. Anyone else learns nothing, not even that a server is there.

void TScannerLink::StartDiscovery() {
    StopDiscovery();
    const int port = FOptions.DiscoveryPort;
    std::string error;
    TBindFailure failure = TBindFailure::bfNone;
    FDiscoveryServer =
        std::make_unique<TUdpResponder>([this](std::string_view datagram, const TDatagramSender& sender) {
            return DiscoveryUDPRead(datagram, sender);
        });
    if (port >= 0 && port <= 65535 &&
        FDiscoveryServer->Start(static_cast<std::uint16_t>(port), error, failure)) {
        // The responder's own port, which is the system's choice when the options ask for 0.
        FHost.AppendLog(
            FormatText(LocalizedText(ltLogDiscoveryStarted), {std::to_string(FDiscoveryServer->Port())}));
        return;
    }
    if (error.empty()) {
        error = "invalid port " + std::to_string(port);
    }
    FHost.AppendLog(FormatText(LocalizedText(ltLogDiscoveryFailed), {ShownText(error)}));
    StopDiscovery();
}

void TScannerLink::StopDiscovery() {
    if (FDiscoveryServer) {
        // Stop ends the responder's thread, so no datagram is handled once it is gone.
        FDiscoveryServer->Stop();
        FDiscoveryServer.reset();
    }
}

std::optional<std::string> TScannerLink::DiscoveryUDPRead(std::string_view ADatagram,
                                                          const TDatagramSender&) {
    const int port = FServerPort.load();
    if (*FStopping || !IsListenerActive() || port <= 0) {
        return std::nullopt;
    }
    const std::string text = DecodeUtf8Lenient(ADatagram);
    if (Utf16Length(text) > kMaxDiscoverLength) {
        return std::nullopt;
    }
    const std::string& serverId = FPairingStore.ServerId();
    const TProtocolFields fields = SplitProtocolLine(text);
    if (fields.size() != kDiscoverFieldCount || fields[0] != kProtocolTag || fields[1] != kMessageDiscover ||
        fields[2] != serverId) {
        return std::nullopt;
    }
    return HereReply(serverId, port);
}

} // namespace qv
