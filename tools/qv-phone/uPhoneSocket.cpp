/*
 * Opens sockets and supplies the flags for sending on them; the two belong together, because each
 * platform handles a vanished peer in only one of the two places.
 */
#include "uPhoneSocket.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qv {

int OpenPhoneSocket(int family, int type, int protocol) {
#if defined(__APPLE__)
    const int fd = ::socket(family, type, protocol);
    if (fd >= 0) {
        const int on = 1;
        // Both settings must succeed, so the caller gets a fully prepared descriptor or -1.
        if (::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0 ||
            ::setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on) != 0) {
            ::close(fd);
            return -1;
        }
    }
    return fd;
#else
    return ::socket(family, type | SOCK_CLOEXEC, protocol);
#endif
}

int PhoneSendFlags() {
#if defined(__APPLE__)
    return 0; // SO_NOSIGPIPE is set on the socket instead
#else
    return MSG_NOSIGNAL;
#endif
}

} // namespace qv
