// The scanner link's construction, its way onto the host's main thread, and the pairing window as
// the main thread drives it.
#include "uScannerLink.h"

#include "uConnectionIO.h"
#include "uLocalAddress.h"
#include "uPairingStore.h"
#include "uProtocolGrammar.h"

#include <utility>

namespace qv {
namespace {

TScannerLinkOptions WithDefaults(TScannerLinkOptions options) {
    if (!options.LocalAddressLookup) {
        options.LocalAddressLookup = DetectLocalIPAddress;
    }
    if (!options.SteadyNow) {
        options.SteadyNow = std::chrono::steady_clock::now;
    }
    return options;
}

} // namespace

TScannerLink::TScannerLink(IScannerLinkHost& host, TPairingStore& store, TScannerLinkOptions options)
    : FHost(host), FPairingStore(store), FOptions(WithDefaults(std::move(options))),
      FPairingSlot(FOptions.SteadyNow),
      FRefusalLog(
          [this](const TRefusalSummary& summary) {
              LogFromWorker(FormatText(LocalizedText(ltLogRefusalsSummarized),
                                       {std::to_string(summary.Count), summary.PeerAddress}));
          },
          [this](const TOverallRefusalSummary& summary) {
              LogFromWorker(FormatText(LocalizedText(ltLogRefusalsSummarizedOverall),
                                       {std::to_string(summary.Count), std::to_string(summary.Addresses)}));
          },
          FOptions.RefusalLogBurst, FOptions.RefusalLogInterval, FOptions.RefusalLogTotalBurst),
      idtcpsrvr1([this](TLineConnection& connection) { idtcpsrvr1Execute(connection); }) {
    idtcpsrvr1.SetConnectionLimits(FOptions.ConnectionLimits);
    // Connections beyond the listener's bounds (one host holding too many, or too many in all) are
    // closed without a reply; one line per report interval says so, with how many. The accept
    // thread only queues the line.
    idtcpsrvr1.SetRefusalHandler([this](const TConnectionRefusal& refusal) {
        LogFromWorker(UnauthorizedLogLine(refusal.PeerAddress,
                                          refusal.Reason + " (" +
                                              std::to_string(refusal.RefusedSinceLastReport) + " refused)"));
    });
}

TScannerLink::~TScannerLink() {
    StopServer();
}

void TScannerLink::PostUnlessStopping(std::function<void()> step) {
    if (*FStopping) {
        return;
    }
    FHost.PostToMainThread([stopping = FStopping, step = std::move(step)] {
        if (!*stopping) {
            step();
        }
    });
}

void TScannerLink::LogFromWorker(std::string message) {
    PostUnlessStopping([host = &FHost, message = std::move(message)] { host->AppendLog(message); });
}

TExchangeStep TScannerLink::Refuse(TLineConnection& connection, const std::string& peerIP,
                                   std::string_view reason) {
    // The request was refused whether or not the phone is still there to read the answer. A
    // connection closed to make room is logged as such by the handler, in place of the reason.
    TExchangeStep step = WriteReply(connection, ErrorReply(peUnauthorized));
    if (step.Outcome != TExchangeOutcome::eoRefused) {
        LogRefusal(peerIP, reason);
    }
    return step;
}

void TScannerLink::LogRefusal(const std::string& peerIP, std::string_view reason) {
    FRefusalLog.Refused(peerIP, [&] { LogFromWorker(UnauthorizedLogLine(peerIP, reason)); });
}

bool TScannerLink::OpenPairingWindow() {
    if (!IsListenerActive()) {
        return false;
    }
    FPairingSlot.Open();
    return true;
}

void TScannerLink::ClosePairingWindow() {
    FPairingSlot.Close();
}

std::string TScannerLink::PairingPayloadText() const {
    return qv::PairingPayloadText(FPairingStore.ServerId(), FIPAddress, FServerPort.load(),
                                  FPairingSlot.State(), FPairingSlot.Now());
}

} // namespace qv
