// Byte-level helpers of the crypto unit: explicit endian loads and stores, named rotations and the
// wipe of secret temporaries. Internal to qv_crypto and its tests.
#pragma once

#include "uQVCrypto.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace qv::detail {

inline std::uint32_t LoadLe32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

inline void StoreLe32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
    p[2] = static_cast<std::uint8_t>(v >> 16);
    p[3] = static_cast<std::uint8_t>(v >> 24);
}

inline std::uint32_t LoadBe32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
           static_cast<std::uint32_t>(p[2]) << 8 | static_cast<std::uint32_t>(p[3]);
}

inline void StoreBe32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
}

inline void StoreBe64(std::uint8_t* p, std::uint64_t v) {
    StoreBe32(p, static_cast<std::uint32_t>(v >> 32));
    StoreBe32(p + 4, static_cast<std::uint32_t>(v));
}

// 0 < n < 32 at every call site; the compilers turn this into a single rotate instruction.
inline std::uint32_t RotateRight32(std::uint32_t v, unsigned n) {
    return (v >> n) | (v << (32 - n));
}

// Keys, key stream and pads are wiped with the unit's public SecureWipe (uQVCrypto.h).
using ::qv::SecureWipe;

// Lowercase hex of any byte range (BytesToHex without the copy into a vector).
std::string HexOf(std::span<const std::uint8_t> bytes);

} // namespace qv::detail
