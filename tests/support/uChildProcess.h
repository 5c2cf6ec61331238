// Test harness: child processes spoken to through pipes, one line at a time, every read bounded by
// a deadline, and a virtual X server of the test's own. No Qt, so the benchmark shares it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qv::test {

class TChildProcess {
public:
    TChildProcess() = default;
    ~TChildProcess();
    TChildProcess(const TChildProcess&) = delete;
    TChildProcess& operator=(const TChildProcess&) = delete;

    // Where the child's stderr goes: ours, /dev/null, or the stdout pipe (read with ReadLine).
    enum class TStderr { Inherited, Discarded, WithStdout };

    // Starts argv[0] (looked up in PATH) with stdin and stdout on pipes. The environment is ours
    // minus the Wayland and X variables listed in Start's body, with `env` ("NAME=value") added or
    // replacing ours.
    bool Start(const std::vector<std::string>& argv, const std::vector<std::string>& env, std::string& error,
               TStderr stderrTo = TStderr::Inherited);

    bool WriteLine(const std::string& line);
    // The next line of stdout without its LF, or nothing when the deadline passed or stdout ended.
    std::optional<std::string> ReadLine(std::chrono::milliseconds timeout);
    // Reads lines until one starts with `prefix` (returned) or the deadline passes; the lines
    // before it are appended to `skipped` when given.
    std::optional<std::string> ReadLineStartingWith(const std::string& prefix,
                                                    std::chrono::milliseconds timeout,
                                                    std::vector<std::string>* skipped = nullptr);

    // The wait status (as from waitpid) once the child has ended on its own, or nothing when the
    // deadline passed first. An ended child is reaped: Running() is false and Stop() sends nothing;
    // what it wrote can still be read.
    std::optional<int> WaitForEnd(std::chrono::milliseconds timeout);

    // SIGTERM, then SIGKILL when it has not ended within a few seconds; reaps it.
    void Stop();
    bool Running() const { return FPid > 0; }
    pid_t Pid() const { return FPid; }

private:
    pid_t FPid = -1;
    int FStdin = -1;
    int FStdout = -1;
    std::string FBuffer;
    bool FEnded = false;
};

// `Xvfb -displayfd` on the first free display number, unix socket only.
class TXvfb {
public:
    // Full path of Xvfb, or empty when it is not installed.
    static std::string Find();
    // extraArgs e.g. {"-extension", "XTEST"} to run without XTEST.
    bool Start(const std::vector<std::string>& extraArgs, std::string& error);
    void Stop() { FProcess.Stop(); }
    // ":N"
    const std::string& Display() const { return FDisplay; }

private:
    TChildProcess FProcess;
    std::string FDisplay;
};

// A child's wait status in a failure message: "exit status N", "ended by signal N", or "still
// running at the deadline" when there is none.
std::string DescribeWaitStatus(const std::optional<int>& status);
// Whether the child ended on its own with exit code `code`.
bool ExitedWith(const std::optional<int>& status, int code);
// What a child wrote, one line per row behind `indent`, for a failure message.
std::string JoinedLines(const std::vector<std::string>& lines, const std::string& indent = "");

// Hex of the bytes and back, for texts in line protocols.
std::string ToHex(const std::string& bytes);
std::string FromHex(const std::string& hex);

// Splits at single spaces.
std::vector<std::string> SplitWords(const std::string& line);

// Whether a line starts with `prefix`, and the first of `lines` that does.
bool StartsWith(const std::string& text, const std::string& prefix);
std::optional<std::size_t> IndexOf(const std::vector<std::string>& lines, const std::string& prefix);

} // namespace qv::test
