#include "uHttpCancellation.h"

namespace qv {

void THttpCancellation::Cancel() {
    std::lock_guard lock(FLock);
    FCancelled = true;
    if (FWake)
        FWake();
}

bool THttpCancellation::IsCancelled() const {
    std::lock_guard lock(FLock);
    return FCancelled;
}

} // namespace qv
