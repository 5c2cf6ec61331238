// The link between running update checks and the main window. A check's worker thread never holds
// the window itself, only a shared reference to this guard; the window clears the guard in its
// teardown, after which an outcome that is still on its way is dropped.
#pragma once

#include "uUpdateChecker.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace qv {

class TForm1; // the main window, defined by the controller

class IUpdateCheckLifetime {
public:
    virtual ~IUpdateCheckLifetime() = default;
    // The window, or nullptr once it has gone.
    virtual TForm1* GetForm() const = 0;
    virtual void SetForm(TForm1* form) = 0;
    // Runs `action` with the window while the window cannot be cleared (SetForm waits for it), and
    // returns true; returns false, running nothing, once the window has gone. `action` must not
    // wait for the main thread: the main thread may be waiting in SetForm.
    virtual bool WithForm(const std::function<void(TForm1&)>& action) = 0;
};

// Thread-safe: GetForm, SetForm and WithForm may meet on any threads.
class TUpdateCheckLifetime final : public IUpdateCheckLifetime {
public:
    explicit TUpdateCheckLifetime(TForm1* form) : FForm(form) {}

    // Shared ownership is the reference count: the window's field and every running check.
    static std::shared_ptr<IUpdateCheckLifetime> Create(TForm1* form);

    TForm1* GetForm() const override;
    void SetForm(TForm1* form) override;
    bool WithForm(const std::function<void(TForm1&)>& action) override;

private:
    mutable std::mutex FLock;
    TForm1* FForm; // not owned
};

// Hands a check's outcome to the window; runs on the worker thread inside WithForm, so it must only
// queue the outcome onto the main thread (and must not wait for it). The queued step should ask
// `lifetime` for the window again before it uses it.
using TUpdateOutcomeSink =
    std::function<void(TForm1& form, const std::shared_ptr<IUpdateCheckLifetime>& lifetime,
                       TUpdateCheckStatus status, const TUpdateInfo& info)>;

// Starts a worker thread that ends by itself: it runs CheckForUpdate(address) and hands the
// outcome to `sink` unless the window has gone by then. The worker holds the address, the guard
// and the sink, nothing else. Throws std::system_error when no thread can be created.
void StartUpdateCheckWorker(std::string address, std::shared_ptr<IUpdateCheckLifetime> lifetime,
                            TUpdateOutcomeSink sink);

} // namespace qv
