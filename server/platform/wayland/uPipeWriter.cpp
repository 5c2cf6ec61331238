#include "wayland/uPipeWriter.h"

#include <cerrno>
#include <csignal>
#include <ctime>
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

} // namespace qv
