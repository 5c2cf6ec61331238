#include "uCommandRun.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace qv {

namespace {

std::string TrimmedLines(std::string text) {
    const auto isSpace = [](char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; };
    while (!text.empty() && isSpace(text.back())) {
        text.pop_back();
    }
    std::size_t start = 0;
    while (start < text.size() && isSpace(text[start])) {
        ++start;
    }
    return text.substr(start);
}

} // namespace

TCommandRun RunCommand(const std::vector<std::string>& argv) {
    TCommandRun run;
    if (argv.empty()) {
        run.StartError = "No program to run";
        return run;
    }
    int errorPipe[2];
    if (pipe2(errorPipe, O_CLOEXEC) != 0) {
        run.StartError = std::string("pipe: ") + std::strerror(errno);
        return run;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, errorPipe[1], STDERR_FILENO);

    std::vector<char*> arguments;
    for (const std::string& argument : argv) {
        arguments.push_back(const_cast<char*>(argument.c_str()));
    }
    arguments.push_back(nullptr);

    pid_t child = 0;
    const int spawnError = posix_spawnp(&child, arguments[0], &actions, nullptr, arguments.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(errorPipe[1]);
    if (spawnError != 0) {
        close(errorPipe[0]);
        run.StartError = argv[0] + ": " + std::strerror(spawnError);
        return run;
    }
    run.Started = true;

    char buffer[4096];
    while (true) {
        const ssize_t count = read(errorPipe[0], buffer, sizeof buffer);
        if (count > 0) {
            run.ErrorOutput.append(buffer, static_cast<std::size_t>(count));
        } else if (count == 0 || errno != EINTR) {
            break;
        }
    }
    close(errorPipe[0]);

    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            run.ExitStatus = -1;
            run.ErrorOutput += std::string("waitpid: ") + std::strerror(errno);
            return run;
        }
    }
    if (WIFEXITED(status)) {
        run.ExitStatus = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        run.Signal = WTERMSIG(status);
    }
    return run;
}

std::string StatusApartFromPkexec(std::string_view script) {
    return "( " + std::string(script) + " ) || exit 1";
}

TUninstallOutcome CommandOutcome(const TCommandRun& run, bool throughPkexec) {
    if (!run.Started) {
        return {urFailed, run.StartError};
    }
    if (run.ExitStatus == 0) {
        return {urSucceeded, std::nullopt};
    }
    if (throughPkexec && run.ExitStatus == kPkexecDismissed) {
        return {urCancelled, std::nullopt};
    }
    std::string message = TrimmedLines(run.ErrorOutput);
    if (message.empty() && run.Signal != 0) {
        message = std::string("Ended by signal: ") + strsignal(run.Signal);
    }
    if (message.empty()) {
        return {urFailed, std::nullopt};
    }
    return {urFailed, message};
}

} // namespace qv
