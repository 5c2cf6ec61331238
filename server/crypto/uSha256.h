// SHA-256 (FIPS 180-4) as a streaming context, for input that arrives in pieces and for HMAC, which
// needs to resume from a keyed state. Sha256Digest of uQVCrypto.h is the one-shot form.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace qv {

inline constexpr std::size_t Sha256BlockSize = 64;
inline constexpr std::size_t Sha256DigestSize = 32;

using TSha256Digest = std::array<std::uint8_t, Sha256DigestSize>;

class TSha256 {
public:
    TSha256() noexcept { Reset(); }
    // The state and buffered input depend on the message (an HMAC key, for one): wiped on the way out.
    ~TSha256();
    TSha256(const TSha256&) = default;
    TSha256& operator=(const TSha256&) = default;

    void Reset() noexcept;
    void Update(std::span<const std::uint8_t> data) noexcept;
    void Update(std::string_view data) noexcept;
    // Pads, writes the digest and resets the context for a new message.
    void Final(std::span<std::uint8_t, Sha256DigestSize> digest) noexcept;
    TSha256Digest Final() noexcept;

private:
    std::array<std::uint32_t, 8> FState{};
    std::array<std::uint8_t, Sha256BlockSize> FBuffer{};
    std::size_t FBuffered = 0;     // 0 <= FBuffered < 64 between calls
    std::uint64_t FTotalBytes = 0; // message length so far; the padding stores it in bits, mod 2^64
};

TSha256Digest Sha256(std::span<const std::uint8_t> data) noexcept;

// HMAC-SHA-256 (RFC 2104) over raw key bytes; any key length, including zero.
TSha256Digest HmacSha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> message) noexcept;

namespace detail {

// The compression function over `blocks` whole 64-byte blocks.
void Sha256Compress(std::uint32_t state[8], const std::uint8_t* data, std::size_t blocks) noexcept;

} // namespace detail
} // namespace qv
