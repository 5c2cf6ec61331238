// Finding and stopping the running server of one installation.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace qv {

// Whether a process is the installed server: its executable (the target of /proc/<pid>/exe) is
// `serverPath`, or its first argument is exactly `serverPath`. Further arguments do not matter; a
// program whose path merely begins with `serverPath` ("Quorvane_Server2", "Quorvane_Server (copy)")
// is another program.
bool IsServerProcess(std::string_view executableLink, std::string_view firstArgument,
                     std::string_view serverPath);

// The server processes of one user, each held by a pidfd taken when it was found, so that a signal
// sent later reaches that very process even after its files were removed or its number reused.
// Where the kernel has no pidfds (before 5.3), the process is held by its number and start time,
// checked again before each signal.
class TServerProcesses {
public:
    TServerProcesses() = default;
    TServerProcesses(TServerProcesses&& other) noexcept;
    TServerProcesses& operator=(TServerProcesses&& other) noexcept;
    TServerProcesses(const TServerProcesses&) = delete;
    TServerProcesses& operator=(const TServerProcesses&) = delete;
    ~TServerProcesses();

    // Every process of user `uid` that IsServerProcess accepts for `serverPath`.
    static TServerProcesses Find(std::string_view serverPath, uid_t uid);

    std::vector<pid_t> Pids() const;

    // SIGTERM to each, up to `grace` for all of them to end, SIGKILL to the ones still there, then a
    // short bounded wait until they are gone. A process that already ended is no error.
    void Stop(std::chrono::milliseconds grace);

private:
    struct TEntry {
        pid_t Pid = 0;
        int PidFd = -1;
        unsigned long long StartTime = 0;
    };

    void Signal(const TEntry& entry, int signalNumber) const;
    bool HasEnded(const TEntry& entry) const;
    // Waits until every entry has ended or the deadline passes; true when all have ended.
    bool WaitForEnd(std::chrono::steady_clock::time_point deadline) const;
    void Close();

    std::vector<TEntry> FEntries;
};

} // namespace qv
