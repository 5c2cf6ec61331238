// What an update check reports to: the window implements it. Kept apart from the window's own class
// so that the update code below the window never names it.
#pragma once

#include "uUpdateChecker.h"

namespace qv {

class IUpdateCheckTarget {
public:
    // Main thread only: the outcome of one check (see TUpdateCheckWorker for how it gets there).
    virtual void HandleUpdateCheckResult(TUpdateCheckStatus status, const TUpdateInfo& info) = 0;

protected:
    // Not owned through this interface: the guard and the workers only point at the target.
    ~IUpdateCheckTarget() = default;
};

} // namespace qv
