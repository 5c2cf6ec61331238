#include "uUpdateCheckLifetime.h"

namespace qv {

std::shared_ptr<IUpdateCheckLifetime> TUpdateCheckLifetime::Create(IUpdateCheckTarget* target) {
    return std::make_shared<TUpdateCheckLifetime>(target);
}

IUpdateCheckTarget* TUpdateCheckLifetime::GetTarget() const {
    std::lock_guard lock(FLock);
    return FTarget;
}

void TUpdateCheckLifetime::SetTarget(IUpdateCheckTarget* target) {
    std::lock_guard lock(FLock);
    FTarget = target;
}

bool TUpdateCheckLifetime::WithTarget(const std::function<void(IUpdateCheckTarget&)>& action) {
    // The lock is held through the action: that is what makes SetTarget(nullptr) wait for a
    // hand-over in progress.
    std::lock_guard lock(FLock);
    if (FTarget == nullptr)
        return false;
    action(*FTarget);
    return true;
}

} // namespace qv
