#include "uConnectionWorkers.h"

#include <pthread.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace qv {

struct TConnectionWorkers::TWorker {
    TConnectionWorkers* Owner = nullptr;
    pthread_t Thread{};
    bool Ended = false; // guarded by the owner's FLock
};

TConnectionWorkers::TConnectionWorkers(std::size_t stackBytes, std::size_t maxIdle)
    : FStackBytes(stackBytes), FMaxIdle(maxIdle) {}

TConnectionWorkers::~TConnectionWorkers() {
    Stop();
    std::list<std::unique_ptr<TWorker>> all;
    {
        std::lock_guard<std::mutex> guard(FLock);
        all.swap(FWorkers);
    }
    for (auto& worker : all) {
        pthread_join(worker->Thread, nullptr);
    }
}

void* TConnectionWorkers::Start(void* worker) {
    auto& self = *static_cast<TWorker*>(worker);
    self.Owner->Work(self);
    return nullptr;
}

void TConnectionWorkers::Work(TWorker& self) {
    std::unique_lock<std::mutex> lock(FLock);
    for (;;) {
        ++FIdle;
        FJobQueued.wait(lock, [this] { return FStopping || !FJobs.empty(); });
        --FIdle;
        // Stopping: the jobs already queued still run (each one's owner waits for it to finish),
        // then the workers end.
        if (FJobs.empty()) {
            break;
        }
        std::function<void()> job = std::move(FJobs.front());
        FJobs.pop_front();
        lock.unlock();
        try {
            job();
        } catch (...) {
            // The job answers for its own errors; one that escapes must not end the process.
        }
        job = nullptr; // what the job holds goes before the worker waits again
        lock.lock();
        // Enough are waiting already: this one ends (and is joined by the next Run or TryJoin).
        if (FIdle >= FMaxIdle || (FStopping && FJobs.empty())) {
            break;
        }
    }
    self.Ended = true;
}

std::list<std::unique_ptr<TConnectionWorkers::TWorker>> TConnectionWorkers::TakeEnded() {
    std::list<std::unique_ptr<TWorker>> ended;
    for (auto it = FWorkers.begin(); it != FWorkers.end();) {
        auto next = std::next(it);
        if ((*it)->Ended) {
            ended.splice(ended.end(), FWorkers, it);
        }
        it = next;
    }
    return ended;
}

void TConnectionWorkers::Run(std::function<void()> job) {
    std::list<std::unique_ptr<TWorker>> ended;
    {
        std::lock_guard<std::mutex> guard(FLock);
        if (FStopping) {
            throw std::logic_error("the connection workers are stopping");
        }
        ended = TakeEnded();
        FJobs.push_back(std::move(job));
        // Every queued job has a waiting worker that will take it: wake one.
        if (FJobs.size() <= FIdle) {
            FJobQueued.notify_one();
        } else {
            auto worker = std::make_unique<TWorker>();
            worker->Owner = this;
            pthread_attr_t attributes;
            pthread_attr_init(&attributes);
            pthread_attr_setstacksize(&attributes, FStackBytes);
            const int error =
                pthread_create(&worker->Thread, &attributes, &TConnectionWorkers::Start, worker.get());
            pthread_attr_destroy(&attributes);
            if (error != 0) {
                FJobs.pop_back();
                throw std::system_error(error, std::generic_category(), "cannot start a connection thread");
            }
            FWorkers.push_back(std::move(worker));
        }
    }
    // An ended worker has only its return left to do, so these joins do not wait on a job.
    for (auto& worker : ended) {
        pthread_join(worker->Thread, nullptr);
    }
}

void TConnectionWorkers::Stop() {
    std::lock_guard<std::mutex> guard(FLock);
    FStopping = true;
    FJobQueued.notify_all();
}

bool TConnectionWorkers::TryJoin() {
    std::list<std::unique_ptr<TWorker>> ended;
    bool noneLeft = false;
    {
        std::lock_guard<std::mutex> guard(FLock);
        ended = TakeEnded();
        noneLeft = FWorkers.empty();
    }
    for (auto& worker : ended) {
        pthread_join(worker->Thread, nullptr);
    }
    return noneLeft;
}

std::size_t TConnectionWorkers::IdleWorkers() const {
    std::lock_guard<std::mutex> guard(FLock);
    return FIdle;
}

} // namespace qv
