// The loop that fills a buffer from the system generator, kept apart from the system call so that
// the handling of short reads, interruptions and failures can be exercised with a scripted source.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace qv::detail {

// One request to the generator, with the contract of getrandom(2): the number of bytes written
// (possibly fewer than asked), or -1 with errno set.
using TRandomSource = long (*)(std::uint8_t* buffer, std::size_t size);

// Fills all of `buffer`: retries after EINTR and continues after short reads. Throws
// ESecureRandomError ("Unable to obtain secure random bytes") for any other failure, and for a source
// that makes no progress; the buffer is then wiped. No other source is ever tried.
void FillRandom(std::span<std::uint8_t> buffer, TRandomSource source);

// The operating system's generator (getrandom on Linux); null where SecRandomCopyBytes is used instead.
TRandomSource SystemRandomSource() noexcept;

} // namespace qv::detail
