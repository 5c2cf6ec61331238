// Declarations for the macOS compile check (tests/macos): libSystem's <sys/socket.h> next to the
// Linux one we compile against here. macOS has no SOCK_CLOEXEC, SOCK_NONBLOCK or accept4, so a use
// of one of them outside a Linux branch must not compile here either. MSG_NOSIGNAL came only with
// recent versions: here it is missing as on the older ones, so that code asking for it with #ifdef
// has its other branch checked (glibc's enumerator of that name stays visible, so a use without
// #ifdef is not caught). SO_NOSIGPIPE is macOS's own.
#pragma once

#include_next <sys/socket.h>

#undef SOCK_CLOEXEC
#define SOCK_CLOEXEC macos_has_no_SOCK_CLOEXEC
#undef SOCK_NONBLOCK
#define SOCK_NONBLOCK macos_has_no_SOCK_NONBLOCK
#define accept4 macos_has_no_accept4
#undef MSG_NOSIGNAL

// libSystem (sys/socket.h): a write to a peer that has gone fails with EPIPE instead of SIGPIPE.
#define SO_NOSIGPIPE 0x1022
