#include "uUpdateCheckLifetime.h"

#include <thread>
#include <utility>

namespace qv {

std::shared_ptr<IUpdateCheckLifetime> TUpdateCheckLifetime::Create(TForm1* form) {
    return std::make_shared<TUpdateCheckLifetime>(form);
}

TForm1* TUpdateCheckLifetime::GetForm() const {
    std::lock_guard lock(FLock);
    return FForm;
}

void TUpdateCheckLifetime::SetForm(TForm1* form) {
    std::lock_guard lock(FLock);
    FForm = form;
}

bool TUpdateCheckLifetime::WithForm(const std::function<void(TForm1&)>& action) {
    std::lock_guard lock(FLock);
    if (FForm == nullptr)
        return false;
    action(*FForm);
    return true;
}

void StartUpdateCheckWorker(std::string address, std::shared_ptr<IUpdateCheckLifetime> lifetime,
                            TUpdateOutcomeSink sink) {
    // Detached: the check ends by itself within its two time-outs, and nobody may wait for it —
    // the window can be gone long before.
    std::thread([address = std::move(address), lifetime = std::move(lifetime), sink = std::move(sink)] {
        TUpdateInfo info;
        const TUpdateCheckStatus status = CheckForUpdate(address, info);
        lifetime->WithForm([&](TForm1& form) { sink(form, lifetime, status, info); });
    }).detach();
}

} // namespace qv
