// The connection thread's half of a scan delivery: the scan crosses to the host's main thread as a
// value, and the thread waits for the outcome, which decides its reply. One scan at a time: a
// second phone's scan waits here until the first one's paste is done. Stopping releases the wait;
// the phone is then answered ACTION_FAILED.
#include "uScannerLink.h"

namespace qv {

bool TScannerLink::DeliverScan(const TScan& scan) {
    std::lock_guard<std::mutex> oneAtATime(FDeliveryLock);
    bool pasted = false;
    // ApplyPendingScan, the main thread's step: it does nothing once stopping has begun.
    RunPostedAndWait(
        FStopping, [this](std::function<void()> step) { FHost.PostToMainThread(std::move(step)); },
        [&] { pasted = FHost.ProcessReceivedScan(scan); });
    return pasted;
}

} // namespace qv
