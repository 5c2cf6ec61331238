// What the scanner link needs from the program that hosts it (the window): a way onto its main
// thread, and the main-thread steps that show what the link reports. The link never waits for the
// host except while a scan is pasted, and shutdown always releases that wait.
#pragma once

#include "uSecretText.h"

#include <functional>
#include <string>

namespace qv {

// A scan that passed every check of its exchange, on its way to the focused application. It
// crosses from its connection thread to the main thread as this value.
struct TScan {
    TSecretText Text;        // the decrypted text, at most 4096 UTF-16 code units; wiped when dropped
    std::string Action;      // "NONE", "ENTER" or "TAB" as received, in any ASCII letter case
    std::string DeviceName;  // as stored when the phone paired, not a value of the request
    std::string PeerAddress; // the connection's peer, dotted decimal
};

// The outcome of one PAIR request.
struct TPairingResult {
    bool Accepted = false;
    std::string DeviceName; // decoded; empty when the request failed before the name was read
    std::string Reason;     // empty when accepted; otherwise the English reason of the refusal
};

// Threads: PostToMainThread may be called on any thread. Every other method is called on the
// host's main thread only: from a step the link posted, or from one of the link's own main-thread
// operations (start, stop, the pairing slot).
class IScannerLinkHost {
public:
    // Queues `step` to run on the main thread after the steps queued before it, without waiting.
    // Called on the main thread itself, it may run the step at once.
    virtual void PostToMainThread(std::function<void()> step) = 0;

    // Puts the scan on the clipboard and pastes it, with its Return or Tab. True when the text is
    // on the clipboard and every key went out. The connection thread waits for the answer.
    virtual bool ProcessReceivedScan(const TScan& scan) = 0;

    // A PAIR request was answered. When it was accepted, the pairing slot has closed with it.
    virtual void ShowPairingResult(const TPairingResult& result) = 0;

    // One line for the message log, composed in the current language.
    virtual void AppendLog(const std::string& message) = 0;

protected:
    ~IScannerLinkHost() = default;
};

} // namespace qv
