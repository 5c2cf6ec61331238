// Unix-domain stream sockets named by a path: the local talk between a start of the server and the
// server already running. Descriptors are close-on-exec and non-blocking; writes never raise
// SIGPIPE. A path longer than a socket address holds (about 100 bytes: a deep home folder) is
// reached on Linux through "/proc/self/fd/<folder>/<name>", with the folder held open meanwhile.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace qv {

// A listening socket at `path`, readable and writable by its owner only (mode 0600); -1 with
// `errorNumber` set on failure. Whatever is at the path is removed first: the caller holds the
// instance lock, so anything there is the leftover of a server that ended without removing it.
int ListenAtPath(const std::string& path, int& errorNumber);

// A socket connected to the listener at `path`; -1 with `errorNumber` set (ENOENT: nothing there;
// ECONNREFUSED: nobody listens; EAGAIN: its queue is full).
int ConnectToPath(const std::string& path, int& errorNumber);

// Writes all of `bytes`, waiting for room at most until `deadline`; false when the peer is gone,
// on another failure, or at the deadline.
bool SendAll(int fd, std::string_view bytes, std::chrono::steady_clock::time_point deadline);

enum TReceiveResult {
    rrLine,    // a line ended by LF arrived
    rrEnded,   // the peer closed, the socket failed, or the line grew beyond the bound
    rrTimedOut // nothing ended the line before the deadline
};

// Reads until a LF ends a line (the line without it goes to `line`), at most `maxLength` bytes
// before it; waits at most until `deadline`.
TReceiveResult ReceiveLine(int fd, std::size_t maxLength, std::chrono::steady_clock::time_point deadline,
                           std::string& line);

} // namespace qv
