// The entry point of every TCP exchange with a phone, and its last line of defence: a refusal on
// the connection and an error raised anywhere below it are answered UNAUTHORIZED and logged here,
// and the connection stays up.
#include "uConnectionIO.h"
#include "uProtocolGrammar.h"
#include "uScannerLink.h"

namespace qv {

void TScannerLink::idtcpsrvr1Execute(TLineConnection& AContext) {
    const std::string peerIP = AContext.PeerAddress();
    const auto serve = [&]() -> TExchangeStep {
        std::string line;
        if (TExchangeStep read = ReadRequestLine(AContext, line); !read.Done()) {
            return read;
        }
        if (*FStopping) {
            return {};
        }
        const TProtocolFields fields = SplitProtocolLine(line);
        if (HasMessageHeader(fields, kMessagePair)) {
            return HandlePairRequest(AContext, line);
        }
        if (HasMessageHeader(fields, kMessageHello)) {
            return HandleSecureSession(AContext, line, peerIP);
        }
        return Refuse(AContext, peerIP, "unsupported protocol");
    };
    TExchangeStep step;
    try {
        step = serve();
    } catch (const std::exception& error) {
        step = {TExchangeOutcome::eoRefused, error.what()};
    }
    // A peer that closed or went away refuses nothing: whatever was refused has been logged as such
    // before the reply failed, and a scan that was pasted has its lines.
    if (step.Outcome != TExchangeOutcome::eoRefused || *FStopping) {
        return;
    }
    // The refusal is logged whether or not the peer is still there to read the answer.
    (void)WriteReply(AContext, ErrorReply(peUnauthorized));
    LogRefusal(peerIP, step.Error);
}

} // namespace qv
