#include "wayland/uPipeWriter.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qv {
namespace {

// SIGPIPE is blocked on this thread around the write, and one the write raised is taken back before
// it is unblocked; one that was pending already stays pending for its owner.
ssize_t WriteWithoutSigpipe(int fd, const char* data, std::size_t size) {
    sigset_t pipeOnly;
    sigemptyset(&pipeOnly);
    sigaddset(&pipeOnly, SIGPIPE);
    sigset_t old;
    pthread_sigmask(SIG_BLOCK, &pipeOnly, &old);
    sigset_t pending;
    sigpending(&pending);
    const bool wasPending = sigismember(&pending, SIGPIPE) == 1;
    const ssize_t written = ::write(fd, data, size);
    const int writeErrno = errno;
    if (written < 0 && writeErrno == EPIPE && !wasPending) {
        const timespec zero{};
        while (sigtimedwait(&pipeOnly, nullptr, &zero) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    errno = writeErrno;
    return written;
}

} // namespace

bool MakeNonBlocking(int fd) {
    const int flags = fcntl(fd, F_GETFL);
    return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

TPipeWrite WriteToPipe(int fd, const std::string& text, std::size_t& offset) {
    while (offset < text.size()) {
        const ssize_t written = WriteWithoutSigpipe(fd, text.data() + offset, text.size() - offset);
        if (written > 0) {
            offset += static_cast<std::size_t>(written);
        } else if (written < 0 && errno == EINTR) {
            continue;
        } else if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return TPipeWrite::pwPending;
        } else {
            return TPipeWrite::pwFailed;
        }
    }
    return TPipeWrite::pwDone;
}

std::optional<std::size_t> UnreadBytes(int fd) {
    struct stat info {};
    if (fstat(fd, &info) != 0) {
        return std::nullopt;
    }
    // A pipe counts what is in it from either end; a socket counts what it sent that its peer has
    // not read only on the sending side, under a request of its own.
    unsigned long request = 0;
    if (S_ISFIFO(info.st_mode)) {
        request = FIONREAD;
    } else if (S_ISSOCK(info.st_mode)) {
        request = SIOCOUTQ;
    } else {
        return 0;
    }
    int unread = 0;
    if (ioctl(fd, request, &unread) != 0 || unread < 0) {
        return std::nullopt;
    }
    return static_cast<std::size_t>(unread);
}

namespace {

std::string LinkText(const std::string& path) {
    char target[256];
    const ssize_t size = readlink(path.c_str(), target, sizeof target);
    return size > 0 ? std::string(target, static_cast<std::size_t>(size)) : std::string();
}

bool IsNumber(const char* text) {
    if (*text == '\0') {
        return false;
    }
    for (; *text != '\0'; ++text) {
        if (*text < '0' || *text > '9') {
            return false;
        }
    }
    return true;
}

} // namespace

std::string PipeName(int fd) {
    return LinkText("/proc/self/fd/" + std::to_string(fd));
}

namespace {

void AddHoldersIn(int pid, const std::string& name, std::vector<TPipeHolder>& holders) {
    const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
    DIR* fds = opendir(folder.c_str());
    if (fds == nullptr) {
        return;
    }
    while (const dirent* fd = readdir(fds)) {
        if (IsNumber(fd->d_name) && LinkText(folder + "/" + fd->d_name) == name) {
            holders.push_back({pid, std::atoi(fd->d_name)});
        }
    }
    closedir(fds);
}

} // namespace

std::vector<TPipeHolder> FindPipeHolders(const std::string& name, int likely) {
    std::vector<TPipeHolder> holders;
    if (name.empty()) {
        return holders;
    }
    if (likely > 0) {
        AddHoldersIn(likely, name, holders);
        if (!holders.empty()) {
            return holders;
        }
    }
    DIR* processes = opendir("/proc");
    if (processes == nullptr) {
        return holders;
    }
    const int self = static_cast<int>(getpid());
    const uid_t user = geteuid();
    while (const dirent* process = readdir(processes)) {
        if (!IsNumber(process->d_name) || std::atoi(process->d_name) == self) {
            continue;
        }
        const std::string folder = std::string("/proc/") + process->d_name;
        struct stat owner {};
        // Another user's fds are closed to us; looking costs time only.
        if (stat(folder.c_str(), &owner) != 0 || (user != 0 && owner.st_uid != user)) {
            continue;
        }
        AddHoldersIn(std::atoi(process->d_name), name, holders);
    }
    closedir(processes);
    return holders;
}

bool StillHolds(const TPipeHolder& holder, const std::string& name) {
    return LinkText("/proc/" + std::to_string(holder.Pid) + "/fd/" + std::to_string(holder.Fd)) == name;
}

} // namespace qv
