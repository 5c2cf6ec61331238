// What a phone command ends with: an exit code that scripts branch on, and a message for stderr.
// The codes are part of the program's interface (its --help lists them); keep them stable.
#pragma once

#include <string>
#include <utility>

namespace qv {

enum TPhoneExit : int {
    pxSuccess = 0,
    pxInternal = 1,     // an error that a working system never produces
    pxUsage = 2,        // bad command line, bad pairing payload, a text the server could not take
    pxRefused = 3,      // the server answered QV3|ERROR|UNAUTHORIZED or QV3|ERROR|PAIRING_REJECTED
    pxActionFailed = 4, // the server took the scan but could not paste it: QV3|ERROR|ACTION_FAILED
    pxBadProof = 5,     // a reply that fails verification: wrong proof, server id or sequence echo
    pxBadReply = 6,     // a reply that is not one this request can get (malformed, other message)
    pxNetwork = 7,      // cannot connect, time-out, connection closed, no discovery answer
    pxState = 8,        // the phone's state file is missing, invalid, or cannot be written
};

struct TPhoneOutcome {
    TPhoneExit Code = pxSuccess;
    std::string Message; // empty on success

    bool Ok() const { return Code == pxSuccess; }
    static TPhoneOutcome Success() { return {}; }
    static TPhoneOutcome Failure(TPhoneExit code, std::string message) { return {code, std::move(message)}; }
};

inline int ExitCodeOf(TPhoneExit code) {
    return static_cast<int>(code);
}

} // namespace qv
