/*
 * Lets a worker run a step on the main thread and wait for its outcome, an exception included.
 * Worker and posted function share one call record, whose state changes only under the stopping
 * flag's mutex; whichever side drops a queued call first, the step does not run.
 */
#include "uHandOver.h"

#include <exception>
#include <memory>

namespace qv {

bool RunPostedAndWait(TStoppingFlag& stopping, const TPostToMainThread& post,
                      const std::function<void()>& step) {
    enum class TState { Queued, Running, Done, Dropped };
    struct TCall {
        TState state = TState::Queued;
        std::exception_ptr failure;
    };
    auto call = std::make_shared<TCall>();
    // Still held during `post`, which must therefore only queue the function: run inline, it would
    // lock this mutex again.
    std::unique_lock<std::mutex> lock(stopping.Mutex());
    if (stopping) {
        return false;
    }
    // The posted function owns what it needs: the worker may have gone on when it runs.
    post([&stopping, call, step] {
        {
            std::lock_guard<std::mutex> guard(stopping.Mutex());
            if (call->state != TState::Queued || stopping) {
                call->state = TState::Dropped;
                stopping.Changed().notify_all();
                return;
            }
            call->state = TState::Running;
        }
        std::exception_ptr failure;
        try {
            step();
        } catch (...) {
            failure = std::current_exception();
        }
        {
            std::lock_guard<std::mutex> guard(stopping.Mutex());
            call->failure = failure;
            call->state = TState::Done;
        }
        stopping.Changed().notify_all();
    });
    stopping.Changed().wait(lock, [&] {
        // Stopping gives up only a call still queued; a running step is waited for, as it may use
        // the worker's data.
        return call->state == TState::Done || call->state == TState::Dropped ||
               (stopping && call->state == TState::Queued);
    });
    if (call->state == TState::Queued) {
        call->state = TState::Dropped;
    }
    if (call->failure) {
        std::rethrow_exception(call->failure);
    }
    return call->state == TState::Done;
}

} // namespace qv
