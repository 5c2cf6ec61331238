// Answers to clipboard requests are written into a pipe the requesting program reads. That program
// may read slowly or not at all, or close its end early: neither may hang or end the server. No Qt,
// no libwayland.
#pragma once

#include <cstddef>
#include <string>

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

} // namespace qv
