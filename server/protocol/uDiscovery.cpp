// The discovery responder: a paired phone that names this server's id in a datagram learns the
// listener's current port. Anyone else learns nothing, not even that a server is there.
#include "uPairingStore.h"
#include "uProtocolGrammar.h"
#include "uScannerLink.h"
#include "uText.h"

namespace qv {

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
