// Name lookups that never get an answer, for tests of what waits on one. The calling process moves
// into a network and a mount namespace of its own, where /etc/resolv.conf names 127.0.0.1 and a UDP
// socket there receives the queries and never answers. No query leaves the namespace. This changes
// the whole process's view of the system, so it belongs in a child process (RunInChildProcess).
#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace qv::test {

class TSilentNameServer {
public:
    TSilentNameServer() = default;
    ~TSilentNameServer();
    TSilentNameServer(const TSilentNameServer&) = delete;
    TSilentNameServer& operator=(const TSilentNameServer&) = delete;

    // Enters the namespaces and starts listening. False, with the reason in `why`, when this system
    // does not allow it (it takes root, or CAP_SYS_ADMIN, and a resolv.conf to cover).
    bool Start(std::string& why);
    // True once a query has arrived; false at the deadline.
    bool WaitForQuery(std::chrono::milliseconds timeout);

private:
    int FSocket = -1;
};

struct TChildOutcome {
    int ExitStatus = -1; // -1 when the child did not exit normally
    std::string Report;  // what the child wrote into its `report`
};

// Runs `body` in a child process (fork) and returns its exit status and report. The child ends with
// _exit, after at most `limit` (an alarm ends it otherwise). Only call it while this process runs no
// other thread.
TChildOutcome RunInChildProcess(const std::function<int(std::string& report)>& body,
                                std::chrono::seconds limit);

} // namespace qv::test
