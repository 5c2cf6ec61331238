// The threads that serve a TCP line server's connections, one connection at a time each.
//
// Why threads are kept: starting a thread is the slowest step between a phone's connect and the
// first line it is answered. A new thread waits to be placed on a CPU (on a virtual machine one that
// sleeps may first have to be woken by the host), which takes several times longer than waking a
// thread that waits (bench/README.md has the figures). So a thread whose connection has ended waits
// for the next one, up to kMaxIdleWorkers of them; any more end.
//
// Why a small stack: a connection thread runs the line handler and nothing deeper (the largest
// frame is a 16 KiB read buffer); the default of 8 MiB reserved per thread, times thousands of
// connections, is address space for nothing. std::thread cannot set it, so the threads are POSIX
// threads started with an explicit stack size.
//
// Threads: Run is called by one thread at a time (the server's accept thread); Stop and TryJoin by
// the owner. No thread is ever detached: every worker that ended is joined by TryJoin, by Run, or
// by the destructor.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>

namespace qv {

// Bytes of stack for each connection thread: eight times what the handler has been seen to use
// under AddressSanitizer, whose frames are the largest.
inline constexpr std::size_t kConnectionStackBytes = 256 * 1024;
// Threads kept waiting for the next connection once theirs has ended.
inline constexpr std::size_t kMaxIdleWorkers = 4;

class TConnectionWorkers {
public:
    explicit TConnectionWorkers(std::size_t stackBytes = kConnectionStackBytes,
                                std::size_t maxIdle = kMaxIdleWorkers);
    // Stops and joins every worker, waiting for the jobs that run.
    ~TConnectionWorkers();
    TConnectionWorkers(const TConnectionWorkers&) = delete;
    TConnectionWorkers& operator=(const TConnectionWorkers&) = delete;

    // Hands the job to a waiting worker, or starts one for it. Raises std::system_error when no
    // thread can be started (the job is then not run), and std::logic_error after Stop. An
    // exception that escapes the job is dropped: the worker goes on.
    void Run(std::function<void()> job);

    // No job is taken any more by Run. Waiting workers take the jobs already queued and end, as
    // does every worker once its job has returned. Never blocks on a job.
    void Stop();
    // Joins the workers that have ended, without waiting for one that has not. True when no worker
    // is left.
    bool TryJoin();

    // Workers waiting for a job (for tests).
    std::size_t IdleWorkers() const;

private:
    struct TWorker;
    static void* Start(void* worker);
    void Work(TWorker& self);
    std::list<std::unique_ptr<TWorker>> TakeEnded(); // caller holds FLock

    const std::size_t FStackBytes;
    const std::size_t FMaxIdle;
    mutable std::mutex FLock;
    std::condition_variable FJobQueued;
    std::deque<std::function<void()>> FJobs;      // guarded by FLock
    std::list<std::unique_ptr<TWorker>> FWorkers; // guarded by FLock
    std::size_t FIdle = 0;                        // guarded by FLock
    bool FStopping = false;                       // guarded by FLock
};

} // namespace qv
