// Child processes for the end-to-end tests: started with a chosen environment, read with deadlines,
// and ended only by the test that started them.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace qv::test {

using namespace std::chrono_literals;

// Variables to set (a value) or to remove (no value) on top of the test's own environment.
using TEnvironment = std::map<std::string, std::optional<std::string>>;

struct TFinished {
    bool Ended = false; // false: the deadline passed and the child was killed
    int Status = 0;     // as from waitpid
    std::string Output;
    std::string ErrorOutput;
};

// Runs a program to its end (argv[0] is the path), standard input from /dev/null, and collects its
// two outputs. A child still running at the deadline is killed and reported as not ended.
TFinished RunToEnd(const std::vector<std::string>& argv, const TEnvironment& environment,
                   std::chrono::milliseconds deadline = 120s);

// A started child with its standard output on a pipe; killed and reaped on destruction unless it
// has already been reaped.
class TChild {
public:
    TChild(const std::vector<std::string>& argv, const TEnvironment& environment);
    TChild(const TChild&) = delete;
    TChild& operator=(const TChild&) = delete;
    ~TChild();

    pid_t Pid() const { return FPid; }
    // Reads standard output until `line` arrives; false at the deadline or end of output.
    bool WaitForLine(const std::string& line, std::chrono::milliseconds deadline = 30s);
    // The wait status once the child has ended, within the deadline (0 means: look only now).
    std::optional<int> WaitForEnd(std::chrono::milliseconds deadline);

private:
    pid_t FPid = -1;
    int FPidFd = -1;
    int FOutput = -1;
    std::string FBuffer;
    std::optional<int> FStatus;
};

// Whether `path` exists, looked for until the deadline.
bool WaitForFile(const std::string& path, std::chrono::milliseconds deadline);

} // namespace qv::test
