// The entry point of every TCP exchange with a phone, and its last line of defence: an error
// raised anywhere below it is answered UNAUTHORIZED and logged here, and the connection stays up.
#include "uConnectionIO.h"
#include "uProtocolGrammar.h"
#include "uScannerLink.h"

namespace qv {

void TScannerLink::idtcpsrvr1Execute(TLineConnection& AContext) {
    const std::string peerIP = AContext.PeerAddress();
    try {
        const std::string line = ReadRequestLine(AContext);
        if (*FStopping) {
            return;
        }
        const TProtocolFields fields = SplitProtocolLine(line);
        if (HasMessageHeader(fields, kMessagePair)) {
            HandlePairRequest(AContext, line);
            return;
        }
        if (HasMessageHeader(fields, kMessageHello)) {
            HandleSecureSession(AContext, line, peerIP);
            return;
        }
        Refuse(AContext, peerIP, "unsupported protocol");
    } catch (const EPeerClosed&) {
        return;
    } catch (const EConnectionLost&) {
        // Whatever was refused has been logged as such before the reply failed; a scan that was
        // pasted has its lines. The phone going away refuses nothing.
        return;
    } catch (const std::exception& error) {
        if (*FStopping) {
            return;
        }
        std::string ignored;
        AContext.WriteLine(ErrorReply(peUnauthorized), ignored);
        LogRefusal(peerIP, error.what());
    }
}

} // namespace qv
