// The listener's start and stop, the port choice, and the local address the pairing code offers.
// Everything here runs on the host's main thread.
#include "uScannerLink.h"

#include "uText.h"

#include <algorithm>

namespace qv {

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

} // namespace qv
