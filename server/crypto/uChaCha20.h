// ChaCha20 (RFC 8439) with the block counter as a parameter. ChaCha20Xor of uQVCrypto.h always
// starts at counter 1; this entry point lets the counter limit be reached without 256 GiB of input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace qv::detail {

inline constexpr std::size_t ChaCha20KeySize = 32;
inline constexpr std::size_t ChaCha20NonceSize = 12;
inline constexpr std::size_t ChaCha20BlockSize = 64;

// One block of key stream (RFC 8439 section 2.3) for the given counter.
void ChaCha20Block(std::span<const std::uint8_t, ChaCha20KeySize> key,
                   std::span<const std::uint8_t, ChaCha20NonceSize> nonce, std::uint32_t counter,
                   std::span<std::uint8_t, ChaCha20BlockSize> keyStream) noexcept;

// output := input XOR key stream, the first block using `counter`, the next counter + 1 and so on.
// output.size() must equal input.size(); the two may be the very same range (in-place), but must not
// overlap otherwise. The 32-bit counter never wraps: when the input needs more blocks than the
// counters from `counter` to 0xFFFFFFFF provide, nothing is written and the result is false.
// One block at a time, in portable code: a scan's payload is a few kilobytes, and its decryption
// takes microseconds beside the durable write that every accepted request makes.
bool ChaCha20XorFrom(std::span<const std::uint8_t, ChaCha20KeySize> key,
                     std::span<const std::uint8_t, ChaCha20NonceSize> nonce, std::uint32_t counter,
                     std::span<const std::uint8_t> input, std::span<std::uint8_t> output) noexcept;

} // namespace qv::detail
