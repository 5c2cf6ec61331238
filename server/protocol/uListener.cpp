// The listener's start and stop, the port choice, and the local address the pairing code offers.
// Everything here runs on the main thread.
#include "uConnectionIO.h"
#include "uLocalAddress.h"
#include "uMain.h"
#include "uText.h"

#include <algorithm>
#include <stdexcept>

namespace qv {

bool TForm1::IsListenerActive() const {
    return idtcpsrvr1 && idtcpsrvr1->Active();
}

void TForm1::StartServer() {
    if (IsListenerActive()) {
        return;
    }
    if (!idtcpsrvr1) {
        idtcpsrvr1 = std::make_unique<TTcpLineServer>(
            [this](TLineConnection& connection) { idtcpsrvr1Execute(connection); });
        // Connections beyond the listener's bounds (one host holding too many, or too many in all)
        // are closed without a reply; one line per report interval says so, with how many.
        idtcpsrvr1->SetRefusalHandler([this](const TConnectionRefusal& refusal) {
            LogFromWorker(UnauthorizedLogLine(refusal.PeerAddress,
                                              std::string(refusal.Reason) + " (" +
                                                  std::to_string(refusal.RefusedSinceLastReport) + " refused)"));
        });
    }
    FStopping = false;
    FServerPort = 0;
    std::string lastBindError;
    const int preferredPort = std::max(FOptions.tcpPort, 1);

    // Each port once, upwards and without delay: a port another program holds is passed over.
    for (int port = preferredPort; port <= 65535; ++port) {
        std::string error;
        TBindFailure failure = TBindFailure::bfNone;
        if (idtcpsrvr1->Activate(static_cast<std::uint16_t>(port), error, failure)) {
            FServerPort = port;
            SetStatus(true, ltNone);
            StartDiscovery();
            UpdatePairingStatus();
            if (port == preferredPort) {
                AppendLog(FormatText(LocalizedText(ltLogServerStarted), {std::to_string(port)}));
            } else {
                AppendLog(FormatText(LocalizedText(ltLogPortChanged),
                                     {std::to_string(preferredPort), std::to_string(port)}));
            }
            return;
        }
        if (!IsPortUnavailable(failure)) {
            SetStatus(false, ltStatusStartFailed);
            AppendLog(FormatText(LocalizedText(ltLogServerStartFailed), {error}));
            ClearQRCodeImage();
            return;
        }
        lastBindError = error;
    }
    SetStatus(false, ltStatusNoPort);
    if (!lastBindError.empty()) {
        AppendLog(FormatText(LocalizedText(ltLogNoPortDetail), {lastBindError}));
    } else {
        AppendLog(LocalizedText(ltLogNoPort));
    }
    ClearQRCodeImage();
}

void TForm1::StopServer() {
    // From here on every hand-over from a connection thread is dropped and its waiter released, so
    // the connection threads can end while this thread waits for them.
    FStopping = true;
    ClosePairingWindow();
    StopDiscovery();
    try {
        if (idtcpsrvr1) {
            idtcpsrvr1->BeginStop();
            idtcpsrvr1->Join();
        }
    } catch (...) {
        FServerPort = 0;
        throw;
    }
    FServerPort = 0;
}

void TForm1::RefreshLocalAddress() {
    std::string address;
    try {
        address = GetLocalIPAddress();
    } catch (const std::exception& error) {
        AppendLog(FormatText(LocalizedText(ltLogIPDetectionFailed), {error.what()}));
        address = "127.0.0.1";
    }
    if (!AsciiEqualsIgnoreCase(address, FIPAddress)) {
        FIPAddress = address;
        if (FServerPort > 0) {
            AppendLog(FormatText(LocalizedText(ltLogIPUpdated), {FIPAddress}));
        }
    }
    RenderPairingQRCode();
}

std::string TForm1::GetLocalIPAddress() {
    std::string address;
    std::string error;
    if (!DetectLocalIPAddress(address, error)) {
        throw std::runtime_error(error);
    }
    return address;
}

} // namespace qv
