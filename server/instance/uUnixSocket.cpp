#include "uUnixSocket.h"

#include "uDurableFile.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace qv {
namespace {

using std::chrono::steady_clock;

// Closes the descriptor at the end of the scope unless released.
class TFd {
public:
    explicit TFd(int fd = -1) : FFd(fd) {}
    ~TFd() {
        if (FFd >= 0) {
            ::close(FFd);
        }
    }
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;
    int Get() const { return FFd; }
    int Release() { return std::exchange(FFd, -1); }
    void Reset(int fd) { TFd old(std::exchange(FFd, fd)); }

private:
    int FFd;
};

// The address of `path`, through the folder's descriptor when the path is too long for it; the
// folder descriptor (when used) must stay open until bind or connect is done.
bool AddressOf(const std::string& path, sockaddr_un& address, TFd& folder, int& errorNumber) {
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    std::string name = path;
    if (name.size() >= sizeof address.sun_path) {
#if defined(__linux__)
        const std::size_t slash = path.find_last_of('/');
        const std::string folderPath = FolderOf(path);
        folder.Reset(::open(folderPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (folder.Get() < 0) {
            errorNumber = errno;
            return false;
        }
        name = "/proc/self/fd/" + std::to_string(folder.Get()) + "/" +
               (slash == std::string::npos ? path : path.substr(slash + 1));
#endif
        if (name.size() >= sizeof address.sun_path) {
            errorNumber = ENAMETOOLONG;
            return false;
        }
    }
    std::memcpy(address.sun_path, name.data(), name.size());
    return true;
}

// A new stream socket, close-on-exec and non-blocking, that never raises SIGPIPE.
int NewSocket(int& errorNumber) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0) {
        errorNumber = errno;
        return -1;
    }
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
#if defined(SO_NOSIGPIPE)
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on);
#endif
    return fd;
}

// A new socket and the address of `path` to bind or connect it to; `folder` as for AddressOf.
bool OpenSocketFor(const std::string& path, TFd& socket, sockaddr_un& address, TFd& folder,
                   int& errorNumber) {
    socket.Reset(NewSocket(errorNumber));
    return socket.Get() >= 0 && AddressOf(path, address, folder, errorNumber);
}

int SendFlags() {
#if defined(MSG_NOSIGNAL)
    return MSG_NOSIGNAL;
#else
    return 0;
#endif
}

// Waits for `events` on the descriptor until the deadline; false at the deadline.
bool WaitFor(int fd, short events, steady_clock::time_point deadline) {
    for (;;) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - steady_clock::now()).count();
        if (left <= 0) {
            return false;
        }
        pollfd entry{fd, events, 0};
        const int rc = ::poll(&entry, 1, static_cast<int>(std::min<long long>(left, 60000)));
        if (rc > 0) {
            return true;
        }
        if (rc < 0 && errno != EINTR) {
            return false;
        }
    }
}

} // namespace

int ListenAtPath(const std::string& path, int& errorNumber) {
    TFd socket;
    sockaddr_un address{};
    TFd folder;
    if (!OpenSocketFor(path, socket, address, folder, errorNumber)) {
        return -1;
    }
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        errorNumber = errno;
        return -1;
    }
    if (::bind(socket.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        errorNumber = errno;
        return -1;
    }
    // Before listen, so that nobody can connect while the umask's bits are still on it. The runtime
    // folder is private anyway; a home folder often is not.
    if (::chmod(path.c_str(), 0600) != 0 || ::listen(socket.Get(), 8) != 0) {
        errorNumber = errno;
        ::unlink(path.c_str());
        return -1;
    }
    return socket.Release();
}

int ConnectToPath(const std::string& path, int& errorNumber) {
    TFd socket;
    sockaddr_un address{};
    TFd folder;
    if (!OpenSocketFor(path, socket, address, folder, errorNumber)) {
        return -1;
    }
    // A local connect completes at once or fails at once; it never stays in progress.
    if (::connect(socket.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        errorNumber = errno;
        return -1;
    }
    return socket.Release();
}

bool SendAll(int fd, std::string_view bytes, steady_clock::time_point deadline) {
    while (!bytes.empty()) {
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), SendFlags());
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!WaitFor(fd, POLLOUT, deadline)) {
                return false;
            }
        } else {
            return false;
        }
    }
    return true;
}

TReceiveResult ReceiveLine(int fd, std::size_t maxLength, steady_clock::time_point deadline,
                           std::string& line) {
    line.clear();
    for (;;) {
        char byte = 0;
        const ssize_t n = ::recv(fd, &byte, 1, 0);
        if (n == 1) {
            if (byte == '\n') {
                return rrLine;
            }
            if (line.size() == maxLength) {
                return rrEnded;
            }
            line += byte;
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!WaitFor(fd, POLLIN, deadline)) {
                return rrTimedOut;
            }
        } else {
            return rrEnded;
        }
    }
}

} // namespace qv
