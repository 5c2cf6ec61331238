// Probe of the macOS compile check: SOCK_CLOEXEC, which macOS lacks, used outside a Linux branch
// (it compiles against the Linux headers the check runs on unless the check hides it).
// expect: use of undeclared identifier 'macos_has_no_SOCK_CLOEXEC'
#include <sys/socket.h>

int OpenSocket() {
    return socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
}
