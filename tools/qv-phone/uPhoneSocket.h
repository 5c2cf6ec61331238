// The phone simulator's sockets: close-on-exec from the start, and writes to a peer that has gone
// failing with EPIPE instead of ending the program with SIGPIPE. Linux does both with flags of its
// own (SOCK_CLOEXEC, MSG_NOSIGNAL); macOS has neither and sets both on the socket after creating it.
#pragma once

namespace qv {

// socket(); -1 with errno on failure.
int OpenPhoneSocket(int family, int type, int protocol);

// The flags of send() on a socket of OpenPhoneSocket.
int PhoneSendFlags();

} // namespace qv
