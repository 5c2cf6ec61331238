#include "uHandOver.h"

#include <exception>
#include <utility>

namespace qv {

bool RunPostedAndWait(const std::shared_ptr<TStoppingFlag>& stopping, const TPostToMainThread& post,
                      const std::function<void()>& step) {
    enum class TState { Queued, Running, Done, Dropped };
    struct TCall {
        TState State = TState::Queued;
        std::exception_ptr Failure;
    };
    if (*stopping) {
        return false;
    }
    auto call = std::make_shared<TCall>();
    // Posted without holding the flag's lock, so that a queue that runs the call at once (the main
    // thread posting to itself) does not wait for this thread. A stop that begins meanwhile is seen
    // by the call when it runs and by the wait below, whichever comes first.
    post([stopping, call, &step] {
        {
            std::lock_guard<std::mutex> guard(stopping->Mutex());
            if (call->State != TState::Queued || *stopping) {
                call->State = TState::Dropped;
                stopping->Changed().notify_all();
                return;
            }
            call->State = TState::Running;
        }
        // `step` belongs to the waiting worker, which stays until this call is Done.
        std::exception_ptr failure;
        try {
            step();
        } catch (...) {
            failure = std::current_exception();
        }
        {
            std::lock_guard<std::mutex> guard(stopping->Mutex());
            call->Failure = std::move(failure);
            call->State = TState::Done;
        }
        stopping->Changed().notify_all();
    });
    std::unique_lock<std::mutex> lock(stopping->Mutex());
    stopping->Changed().wait(lock, [&] {
        return call->State == TState::Done || call->State == TState::Dropped ||
               (*stopping && call->State == TState::Queued);
    });
    if (call->State == TState::Queued) {
        call->State = TState::Dropped;
    }
    // The step's exception leaves the call under the lock, so that it is released on this thread
    // alone: the call itself may be destroyed later on the main thread, and the count that shares
    // an exception between threads lives in the runtime, where ThreadSanitizer cannot see it.
    const std::exception_ptr failure = std::exchange(call->Failure, nullptr);
    const bool ran = call->State == TState::Done;
    lock.unlock();
    if (failure) {
        std::rethrow_exception(failure);
    }
    return ran;
}

} // namespace qv
