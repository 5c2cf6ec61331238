#include "uChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace qv::test {
namespace {

using TClock = std::chrono::steady_clock;

} // namespace

bool StartsWith(const std::string& text, const std::string& prefix) {
    return text.rfind(prefix, 0) == 0;
}

std::optional<std::size_t> IndexOf(const std::vector<std::string>& lines, const std::string& prefix) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (StartsWith(lines[i], prefix)) {
            return i;
        }
    }
    return std::nullopt;
}

TChildProcess::~TChildProcess() {
    Stop();
}

bool TChildProcess::Start(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                          std::string& error, TStderr stderrTo) {
    int in[2] = {-1, -1};
    int out[2] = {-1, -1};
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
        error = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    if (stderrTo == TStderr::Discarded) {
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    } else if (stderrTo == TStderr::WithStdout) {
        posix_spawn_file_actions_adddup2(&actions, out[1], STDERR_FILENO);
    }

    // The child sees only the display and session the test gives it, and the test's value of any
    // variable it sets (getenv takes the first of two entries with one name).
    const auto setByTest = [&env](const std::string& entry) {
        const std::string name = entry.substr(0, entry.find('=') + 1);
        return std::any_of(env.begin(), env.end(),
                           [&](const std::string& given) { return StartsWith(given, name); });
    };
    std::vector<std::string> environment;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry(*e);
        if (StartsWith(entry, "DISPLAY=") || StartsWith(entry, "WAYLAND_DISPLAY=") ||
            StartsWith(entry, "XDG_SESSION_TYPE=") || StartsWith(entry, "QT_QPA_PLATFORM=") ||
            setByTest(entry)) {
            continue;
        }
        environment.push_back(entry);
    }
    environment.insert(environment.end(), env.begin(), env.end());
    std::vector<char*> envp;
    for (std::string& entry : environment) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);
    std::vector<std::string> args = argv;
    std::vector<char*> argp;
    for (std::string& arg : args) {
        argp.push_back(arg.data());
    }
    argp.push_back(nullptr);

    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, argp[0], &actions, nullptr, argp.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    if (rc != 0) {
        close(in[1]);
        close(out[0]);
        error = "cannot start " + argv[0] + ": " + std::strerror(rc);
        return false;
    }
    FPid = pid;
    FStdin = in[1];
    FStdout = out[0];
    FBuffer.clear();
    FEnded = false;
    return true;
}

bool TChildProcess::WriteLine(const std::string& line) {
    if (FStdin < 0) {
        return false;
    }
    const std::string data = line + "\n";
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = write(FStdin, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

std::optional<std::string> TChildProcess::ReadLine(std::chrono::milliseconds timeout) {
    const auto deadline = TClock::now() + timeout;
    for (;;) {
        const auto lf = FBuffer.find('\n');
        if (lf != std::string::npos) {
            std::string line = FBuffer.substr(0, lf);
            FBuffer.erase(0, lf + 1);
            return line;
        }
        if (FEnded || FStdout < 0) {
            return std::nullopt;
        }
        // Always look once, even when the time is up: a short timeout still reads what is there.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - TClock::now());
        pollfd p{FStdout, POLLIN, 0};
        const int ready = poll(&p, 1, static_cast<int>(std::max<long long>(left.count(), 0)));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            if (TClock::now() >= deadline) {
                return std::nullopt;
            }
            continue;
        }
        char chunk[4096];
        const ssize_t n = read(FStdout, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            FEnded = true;
            continue;
        }
        FBuffer.append(chunk, static_cast<std::size_t>(n));
    }
}

std::optional<std::string> TChildProcess::ReadLineStartingWith(const std::string& prefix,
                                                               std::chrono::milliseconds timeout,
                                                               std::vector<std::string>* skipped) {
    const auto deadline = TClock::now() + timeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TClock::now());
        if (left.count() <= 0) {
            return std::nullopt;
        }
        auto line = ReadLine(left);
        if (!line) {
            return std::nullopt;
        }
        if (StartsWith(*line, prefix)) {
            return line;
        }
        if (skipped != nullptr) {
            skipped->push_back(*line);
        }
    }
}

std::optional<int> TChildProcess::WaitForEnd(std::chrono::milliseconds timeout) {
    if (FPid <= 0) {
        return std::nullopt;
    }
    const auto deadline = TClock::now() + timeout;
    for (;;) {
        int status = 0;
        const pid_t done = waitpid(FPid, &status, WNOHANG);
        if (done == FPid) {
            FPid = -1;
            return status;
        }
        if (done < 0 && errno != EINTR) {
            return std::nullopt;
        }
        if (TClock::now() >= deadline) {
            return std::nullopt;
        }
        pollfd none{};
        poll(&none, 0, 10); // a bounded pause between checks for the child's end
    }
}

void TChildProcess::Stop() {
    if (FStdin >= 0) {
        close(FStdin);
        FStdin = -1;
    }
    if (FPid > 0) {
        kill(FPid, SIGTERM);
        const auto deadline = TClock::now() + std::chrono::seconds(5);
        int status = 0;
        pid_t done = 0;
        while ((done = waitpid(FPid, &status, WNOHANG)) == 0 && TClock::now() < deadline) {
            pollfd none{};
            poll(&none, 0, 10); // a bounded pause between checks for the child's end
        }
        if (done == 0) {
            kill(FPid, SIGKILL);
            waitpid(FPid, &status, 0);
        }
        FPid = -1;
    }
    if (FStdout >= 0) {
        close(FStdout);
        FStdout = -1;
    }
}

std::string TXvfb::Find() {
    const char* path = std::getenv("PATH");
    std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
    dirs += ":/usr/bin";
    std::size_t start = 0;
    while (start <= dirs.size()) {
        const std::size_t end = dirs.find(':', start);
        const std::string dir =
            dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!dir.empty()) {
            const std::string candidate = dir + "/Xvfb";
            if (access(candidate.c_str(), X_OK) == 0) {
                return candidate;
            }
        }
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    return {};
}

bool TXvfb::Start(const std::vector<std::string>& extraArgs, std::string& error) {
    const std::string xvfb = Find();
    if (xvfb.empty()) {
        error = "Xvfb is not installed";
        return false;
    }
    std::vector<std::string> argv{xvfb,       "-displayfd", "1", "-nolisten", "tcp",
                                  "-noreset", "-screen",    "0", "800x600x24"};
    argv.insert(argv.end(), extraArgs.begin(), extraArgs.end());
    if (!FProcess.Start(argv, {}, error, TChildProcess::TStderr::Discarded)) {
        return false;
    }
    const auto number = FProcess.ReadLine(std::chrono::seconds(20));
    if (!number || number->empty()) {
        FProcess.Stop();
        error = "Xvfb did not report its display number";
        return false;
    }
    FDisplay = ":" + *number;
    return true;
}

std::string DescribeWaitStatus(const std::optional<int>& status) {
    if (!status) {
        return "still running at the deadline";
    }
    if (WIFSIGNALED(*status)) {
        return "ended by signal " + std::to_string(WTERMSIG(*status));
    }
    return "exit status " + std::to_string(WEXITSTATUS(*status));
}

bool ExitedWith(const std::optional<int>& status, int code) {
    return status && WIFEXITED(*status) && WEXITSTATUS(*status) == code;
}

std::string JoinedLines(const std::vector<std::string>& lines, const std::string& indent) {
    std::string text;
    for (const std::string& line : lines) {
        text += indent + line + "\n";
    }
    return text;
}

std::string ToHex(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (const unsigned char c : bytes) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return hex.empty() ? "-" : hex;
}

std::string FromHex(const std::string& hex) {
    std::string bytes;
    if (hex == "-") {
        return bytes;
    }
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes += static_cast<char>(std::strtoul(hex.substr(i, 2).c_str(), nullptr, 16));
    }
    return bytes;
}

std::vector<std::string> SplitWords(const std::string& line) {
    std::vector<std::string> words;
    std::size_t start = 0;
    for (;;) {
        const std::size_t space = line.find(' ', start);
        words.push_back(line.substr(start, space == std::string::npos ? std::string::npos : space - start));
        if (space == std::string::npos) {
            return words;
        }
        start = space + 1;
    }
}

} // namespace qv::test
