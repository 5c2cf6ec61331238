// Answers to clipboard requests are written into a pipe the requesting program reads. That program
// may read slowly or not at all, or close its end early: neither may hang or end the server. No Qt,
// no libwayland.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace qv {

enum class TPipeWrite : unsigned char {
    pwDone,    // every byte written
    pwPending, // the pipe is full: call again when it is writable
    pwFailed,  // the reader went away (or the fd is bad): give up
};

// Makes `fd` non-blocking, so that a write never waits for the reader.
bool MakeNonBlocking(int fd);

// Writes text[offset..] into the non-blocking `fd` as far as it takes it, advancing `offset`. A
// reader that closed its end gives pwFailed, never SIGPIPE.
TPipeWrite WriteToPipe(int fd, const std::string& text, std::size_t& offset);

// What of the text written into `fd` its reader has not taken yet: 0 once it has taken everything.
// A pipe counts the bytes still in it; a Unix socket the buffers it still holds (more than the
// bytes, each freed only once read whole). A file keeps nothing back: 0. Nothing when it cannot be
// told (a bad fd).
std::optional<std::size_t> UnreadBytes(int fd);

// One open end of a pipe in another process: its pid and the fd it has it under.
struct TPipeHolder {
    int Pid = 0;
    int Fd = -1;
};

// The kernel's name of the pipe (or socket) `fd` is an end of ("pipe:[inode]"); empty when unknown.
std::string PipeName(int fd);
// The other processes, of those we may look into, that hold an end of the pipe named `name`. A
// pipe has one reader as a rule: when `likely` (the reader of the last one) holds it, the others are
// not looked into.
std::vector<TPipeHolder> FindPipeHolders(const std::string& name, int likely = 0);
// Whether `holder` still holds that end.
bool StillHolds(const TPipeHolder& holder, const std::string& name);

} // namespace qv
