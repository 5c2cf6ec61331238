// A stand-in for a long-running program: tells its parent it is ready by writing "ready" to its
// standard output, then waits for a signal.
//   --ignore-term       ignores SIGTERM, so only SIGKILL ends it
//   --cleanup-ms=<n>    on SIGTERM, takes n milliseconds to clean up, then exits with status 0
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <unistd.h>

namespace {

volatile std::sig_atomic_t gTerminated = 0;

void OnTerm(int) {
    gTerminated = 1;
}

} // namespace

int main(int argc, char** argv) {
    long cleanupMs = -1;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--ignore-term") == 0) {
            std::signal(SIGTERM, SIG_IGN);
        } else if (std::strncmp(argv[i], "--cleanup-ms=", 13) == 0) {
            cleanupMs = std::strtol(argv[i] + 13, nullptr, 10);
        }
    }
    sigset_t blocked;
    sigset_t previous;
    if (cleanupMs >= 0) {
        // SIGTERM stays blocked except inside sigsuspend, so it cannot slip in between the check
        // and the wait.
        sigemptyset(&blocked);
        sigaddset(&blocked, SIGTERM);
        sigprocmask(SIG_BLOCK, &blocked, &previous);
        struct sigaction action {};
        action.sa_handler = OnTerm;
        sigaction(SIGTERM, &action, nullptr);
    }
    const char ready[] = "ready\n";
    if (write(STDOUT_FILENO, ready, sizeof ready - 1) < 0) {
        return 1;
    }
    close(STDOUT_FILENO);
    if (cleanupMs < 0) {
        while (true) {
            pause();
        }
    }
    while (gTerminated == 0) {
        sigsuspend(&previous);
    }
    const timespec cleanup{cleanupMs / 1000, (cleanupMs % 1000) * 1000000L};
    nanosleep(&cleanup, nullptr);
    return 0;
}
