// The link between running update checks and their target, the main window. A check's worker
// thread never holds the target itself, only a shared reference to this guard; the window clears
// the guard in its teardown, after which an outcome that is still on its way is dropped.
#pragma once

#include "uUpdateCheckTarget.h"

#include <functional>
#include <memory>
#include <mutex>

namespace qv {

class IUpdateCheckLifetime {
public:
    virtual ~IUpdateCheckLifetime() = default;
    // The target, or nullptr once it has gone.
    virtual IUpdateCheckTarget* GetTarget() const = 0;
    // SetTarget(nullptr) waits for a WithTarget call in progress; none begins with the old target
    // after it returns.
    virtual void SetTarget(IUpdateCheckTarget* target) = 0;
    // Runs `action` with the target while the target cannot be cleared, and returns true; returns
    // false, running nothing, once the target has gone. `action` must not wait for the main thread
    // (the main thread may be waiting in SetTarget) and must not call this guard again.
    virtual bool WithTarget(const std::function<void(IUpdateCheckTarget&)>& action) = 0;
};

// Thread-safe: GetTarget, SetTarget and WithTarget may meet on any threads.
class TUpdateCheckLifetime final : public IUpdateCheckLifetime {
public:
    explicit TUpdateCheckLifetime(IUpdateCheckTarget* target) : FTarget(target) {}

    // Shared ownership is the reference count: the window's field and every running check.
    static std::shared_ptr<IUpdateCheckLifetime> Create(IUpdateCheckTarget* target);

    IUpdateCheckTarget* GetTarget() const override;
    void SetTarget(IUpdateCheckTarget* target) override;
    bool WithTarget(const std::function<void(IUpdateCheckTarget&)>& action) override;

private:
    mutable std::mutex FLock;
    IUpdateCheckTarget* FTarget; // not owned
};

} // namespace qv
