// A call from a worker thread onto the host's main thread that waits for its result, and that
// shutdown can always end: once the stopping flag is set, a call that has not started yet is
// abandoned and its worker released, so stopping never waits for a main thread that no longer
// serves calls. Qt-free: the main thread's queue is passed in.
#pragma once

#include "uStoppingFlag.h"

#include <functional>
#include <memory>

namespace qv {

// Queues a function to run later on the main thread, without waiting for it. It may also run the
// function at once, when it is called on the main thread itself.
using TPostToMainThread = std::function<void(std::function<void()>)>;

// Any thread: posts a call that runs `step` on the main thread, then waits. Returns true once the
// step has run; an exception it raised is raised here again. Returns false without running the
// step when `stopping` is set before the step starts, either before the call (nothing is posted)
// or while the call waits in the queue (the worker goes on at once and the posted call does
// nothing when its turn comes). A step that has started is always waited for, since it may read
// what the worker handed over. The posted call shares the flag, so it may run after the owner of
// the flag has gone.
bool RunPostedAndWait(const std::shared_ptr<TStoppingFlag>& stopping, const TPostToMainThread& post,
                      const std::function<void()>& step);

} // namespace qv
