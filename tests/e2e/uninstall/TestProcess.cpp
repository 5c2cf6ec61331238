/*
 * Starts child processes with posix_spawn and reads them through pipes against a deadline.
 * RunToEnd and the TChild constructor both go through Spawn, which merges the environment changes
 * and wires up the three standard streams. RunToEnd then drains two pipes in one poll loop before
 * reaping, while a TChild keeps its pipe, its pidfd and the text read so far between calls. Once
 * FStatus is set the child has been reaped, and from then on its pid must not be signalled or
 * waited for.
 */
#include "TestProcess.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace qv::test {

namespace {

// Inherited variables named in the changes are dropped first and those with a value added after,
// so a changed name appears once and a name without a value is gone.
std::vector<std::string> BuildEnvironment(const TEnvironment& changes) {
    std::vector<std::string> result;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        const std::string name = text.substr(0, text.find('='));
        if (changes.find(name) == changes.end()) {
            result.push_back(text);
        }
    }
    for (const auto& [name, value] : changes) {
        if (value) {
            result.push_back(name + "=" + *value);
        }
    }
    return result;
}

// The pointers lead into the strings of `texts`, which must outlive them unchanged; the closing
// null is how posix_spawn finds the end of the list.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (std::string& text : texts) {
        pointers.push_back(text.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

pid_t Spawn(const std::vector<std::string>& argv, const TEnvironment& environment, int stdoutFd,
            int stderrFd) {
    std::vector<std::string> arguments = argv;
    std::vector<std::string> variables = BuildEnvironment(environment);
    std::vector<char*> argumentPointers = Pointers(arguments);
    std::vector<char*> variablePointers = Pointers(variables);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The pipe ends are close-on-exec and dup2 clears that flag on the copy, so the child keeps
    // them only as its standard streams.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, stdoutFd, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, stderrFd, STDERR_FILENO);
    pid_t pid = -1;
    const int error = posix_spawn(&pid, argumentPointers[0], &actions, nullptr, argumentPointers.data(),
                                  variablePointers.data());
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number itself instead of setting errno.
    if (error != 0) {
        throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(error));
    }
    return pid;
}

// Rounds up, so 0.4 ms left becomes 1 and not an early 0. A deadline already past gives 0, because
// poll takes a negative timeout as waiting forever.
int PollFor(std::chrono::steady_clock::time_point deadline) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

} // namespace

TFinished RunToEnd(const std::vector<std::string>& argv, const TEnvironment& environment,
                   std::chrono::milliseconds deadline) {
    int out[2];
    int err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    const pid_t pid = Spawn(argv, environment, out[1], err[1]);
    // The parent must give up its write ends, or the reads below would never see the end of the
    // output.
    close(out[1]);
    close(err[1]);

    TFinished finished;
    const auto until = std::chrono::steady_clock::now() + deadline;
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* sinks[2] = {&finished.Output, &finished.ErrorOutput};
    int open = 2;
    bool timedOut = false;
    while (open > 0) {
        const int ready = poll(fds, 2, PollFor(until));
        if (ready == 0) {
            timedOut = true;
            break;
        }
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        for (int i = 0; i < 2; ++i) {
            // A hang-up without data also lands here: read then returns 0 and the stream is
            // closed. poll skips an entry whose descriptor is -1.
            if (fds[i].fd >= 0 && fds[i].revents != 0) {
                char buffer[4096];
                const ssize_t count = read(fds[i].fd, buffer, sizeof buffer);
                if (count > 0) {
                    sinks[i]->append(buffer, static_cast<std::size_t>(count));
                } else {
                    close(fds[i].fd);
                    fds[i].fd = -1;
                    --open;
                }
            }
        }
    }
    for (pollfd& fd : fds) {
        if (fd.fd >= 0) {
            close(fd.fd);
        }
    }
    // The kill comes before the blocking waitpid, which would otherwise wait for a child that is
    // past its deadline.
    if (timedOut) {
        kill(pid, SIGKILL);
    }
    waitpid(pid, &finished.Status, 0);
    finished.Ended = !timedOut;
    return finished;
}

TChild::TChild(const std::vector<std::string>& argv, const TEnvironment& environment) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    FPid = Spawn(argv, environment, out[1], STDERR_FILENO);
    close(out[1]);
    FOutput = out[0];
    FPidFd = static_cast<int>(syscall(SYS_pidfd_open, FPid, 0));
}

TChild::~TChild() {
    // A reaped pid may already belong to another process, so the kill is for an unreaped child.
    if (!FStatus) {
        kill(FPid, SIGKILL);
        int status = 0;
        waitpid(FPid, &status, 0);
    }
    if (FPidFd >= 0) {
        close(FPidFd);
    }
    if (FOutput >= 0) {
        close(FOutput);
    }
}

bool TChild::WaitForLine(const std::string& line, std::chrono::milliseconds deadline) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    // Text read past the line stays in FBuffer, so a later call can find a line that arrived
    // early.
    while (FBuffer.find(line + "\n") == std::string::npos) {
        pollfd fd{FOutput, POLLIN, 0};
        if (poll(&fd, 1, PollFor(until)) <= 0) {
            return false;
        }
        char buffer[256];
        const ssize_t count = read(FOutput, buffer, sizeof buffer);
        if (count <= 0) {
            return false;
        }
        FBuffer.append(buffer, static_cast<std::size_t>(count));
    }
    return true;
}

std::optional<int> TChild::WaitForEnd(std::chrono::milliseconds deadline) {
    if (FStatus) {
        return FStatus;
    }
    // The pidfd turns readable when the child ends: a wait with a deadline and no polling loop.
    pollfd fd{FPidFd, POLLIN, 0};
    if (poll(&fd, 1, static_cast<int>(deadline.count())) <= 0) {
        return std::nullopt;
    }
    int status = 0;
    // Reaps the child and stores its status, which later calls return without waiting again.
    if (waitpid(FPid, &status, WNOHANG) == FPid) {
        FStatus = status;
    }
    return FStatus;
}

bool WaitForFile(const std::string& path, std::chrono::milliseconds deadline) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    // The file is looked for before the clock, so even a deadline of zero gets one look.
    while (access(path.c_str(), F_OK) != 0) {
        if (std::chrono::steady_clock::now() >= until) {
            return false;
        }
        // Nothing announces the file, so look again shortly, within the deadline.
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

} // namespace qv::test
