/*
 * Isolates a process so that its name lookups go to a local UDP socket that stays silent, and runs
 * such work in a forked child. Start enters new namespaces, covers resolv.conf, brings loopback up
 * and binds the socket, in that order; WaitForQuery then reports when a lookup has reached it. The
 * child passes its report back through a pipe and its result through the exit status.
 */
#include "SilentNameServer.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace qv::test {
namespace {

// Reads errno, so it belongs directly after the step that failed.
std::string Failed(const char* step) {
    return std::string(step) + ": " + std::strerror(errno);
}

bool BringLoopbackUp() {
    const int control = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (control < 0)
        return false;
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool ok = ::ioctl(control, SIOCGIFFLAGS, &request) == 0;
    // The flags read just before are kept and only IFF_UP is added, because SIOCSIFFLAGS sets them
    // as a whole.
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
    ok = ok && ::ioctl(control, SIOCSIFFLAGS, &request) == 0;
    ::close(control);
    return ok;
}

// A resolv.conf of its own over the system's, seen only inside this mount namespace. The lookup
// waits far longer than any test does, and asks once.
bool CoverResolvConf(std::string& why) {
    // An array, not a pointer to a literal: mkstemp writes the chosen name over the X characters.
    char path[] = "/tmp/qv-resolv-XXXXXX";
    const int file = ::mkstemp(path);
    if (file < 0) {
        why = Failed("mkstemp");
        return false;
    }
    const std::string text = "nameserver 127.0.0.1\noptions timeout:30 attempts:1\n";
    const bool written = ::write(file, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(file);
    const bool mounted = written && ::mount(path, "/etc/resolv.conf", nullptr, MS_BIND, nullptr) == 0;
    if (!mounted)
        why = written ? Failed("bind mount over /etc/resolv.conf") : Failed("write");
    ::unlink(path); // the mount keeps the file itself
    return mounted;
}

} // namespace

TSilentNameServer::~TSilentNameServer() {
    if (FSocket >= 0)
        ::close(FSocket);
}

bool TSilentNameServer::Start(std::string& why) {
    if (::unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) {
        why = Failed("unshare");
        return false;
    }
    // Mounts made here must not reach the parent's namespace.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        why = Failed("make mounts private");
        return false;
    }
    // Comes after the mounts are made private, or the bind mount could show up outside this
    // process.
    if (!CoverResolvConf(why))
        return false;
    if (!BringLoopbackUp()) {
        why = Failed("bring lo up");
        return false;
    }
    FSocket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(53);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (FSocket < 0 || ::bind(FSocket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        why = Failed("bind 127.0.0.1:53");
        return false;
    }
    return true;
}

bool TSilentNameServer::WaitForQuery(std::chrono::milliseconds timeout) {
    // The unread query keeps the socket readable, so once one has arrived later calls return true
    // at once.
    pollfd wait{FSocket, POLLIN, 0};
    for (;;) {
        const int ready = ::poll(&wait, 1, static_cast<int>(timeout.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        return ready > 0; // the query stays unread: nothing ever answers it
    }
}

TChildOutcome RunInChildProcess(const std::function<int(std::string& report)>& body,
                                std::chrono::seconds limit) {
    // Returned unchanged when the pipe or the fork fails: status -1 and an empty report.
    TChildOutcome outcome;
    int ends[2];
    if (::pipe(ends) != 0)
        return outcome;
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(ends[0]);
        ::close(ends[1]);
        return outcome;
    }
    if (child == 0) {
        ::close(ends[0]);
        ::alarm(static_cast<unsigned>(limit.count()));
        std::string report;
        const int status = body(report);
        // Written only after the body returns, so a child ended by the alarm leaves an empty
        // report. _exit then skips the exit handlers and stream buffers copied from the parent.
        [[maybe_unused]] const ssize_t written = ::write(ends[1], report.data(), report.size());
        ::_exit(status);
    }
    ::close(ends[1]);
    char buffer[512];
    // Reads to the end before waiting for the child: a report larger than the pipe holds would
    // otherwise block the child in its write and the parent in waitpid. The end is seen only
    // because the parent closed its own write end above.
    for (;;) {
        const ssize_t received = ::read(ends[0], buffer, sizeof buffer);
        if (received < 0 && errno == EINTR)
            continue;
        if (received <= 0)
            break;
        outcome.Report.append(buffer, static_cast<std::size_t>(received));
    }
    ::close(ends[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR)
            return outcome;
    }
    // A body that returns 3 gives 3, and a child killed by the alarm gives -1. Only the low 8 bits
    // of a status survive, so 256 would arrive as 0.
    outcome.ExitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return outcome;
}

} // namespace qv::test
