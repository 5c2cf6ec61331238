// The pairing handshake: a phone that has read the pairing window's QR code proves it with a PAIR
// request and becomes a paired device whose secret is the window's pairing secret. The request is
// read first (uLinkRequests), then checked against the window and consumed in one step under the
// window's lock (TPairingSlot::TryPair), so one window pairs one phone; the reply goes out before
// the main thread hears of the outcome.
#include "uConnectionIO.h"
#include "uLinkRequests.h"
#include "uPairingStore.h"
#include "uProtocolGrammar.h"
#include "uQVCrypto.h"
#include "uScannerLink.h"
#include "uSecretText.h"

namespace qv {

TExchangeStep TScannerLink::HandlePairRequest(TLineConnection& AContext, const std::string& ALine) {
    const std::string& serverId = FPairingStore.ServerId();
    TPairRequest request;
    TPairingResult result;
    TSecretText deviceSecret;
    if (ParsePairRequest(SplitProtocolLine(ALine), serverId, request, result.Reason)) {
        result.Reason = FPairingSlot.TryPair(request, serverId, FPairingStore, deviceSecret);
    }
    result.Accepted = result.Reason.empty();
    result.DeviceName = request.DeviceName;

    const auto showResult = [&] {
        PostUnlessStopping([host = &FHost, result] { host->ShowPairingResult(result); });
    };
    if (result.Accepted) {
        AContext.MarkTrusted();
        const TSecretText authKey = HmacSha256Hex(deviceSecret, AuthKeyLabel);
        const std::string serverProof =
            HmacSha256Hex(authKey, CanonicalPairedMessage(serverId, request.DeviceId, request.Nonce));
        // The device is stored and the window consumed: the pairing happened even when the phone
        // has gone before it could read PAIRED, and the host hears of it either way.
        TExchangeStep step = WriteReply(AContext, PairedReply(serverId, serverProof));
        showResult();
        return step;
    }
    // The host logs a refused pairing: limited per peer like every other refusal. A connection
    // closed to make room is logged as such by the handler instead.
    TExchangeStep step = WriteReply(AContext, ErrorReply(pePairingRejected));
    if (step.Outcome != TExchangeOutcome::eoRefused) {
        FRefusalLog.Refused(AContext.PeerAddress(), showResult);
    }
    return step;
}

} // namespace qv
