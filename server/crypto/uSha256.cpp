/*
 * Computes SHA-256 over bytes that may arrive in pieces of any size. Update tops up a partly
 * filled 64-byte buffer, passes further whole blocks straight from the caller's memory to
 * Sha256Compress, and keeps the remainder for the next call. Final pads what is buffered,
 * compresses it, writes the state out big-endian and resets the context, so one object can hash
 * several messages in turn. The one-shot functions run the same path on a local context, whose
 * destructor wipes the state and buffer.
 */
#include "uSha256.h"

#include "uCryptoBytes.h"
#include "uQVCrypto.h"

#include <algorithm>

namespace qv {
namespace {

// FIPS 180-4 section 4.2.2: the first 32 bits of the fractional parts of the cube roots of the
// first 64 primes.
constexpr std::uint32_t kRoundConstants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

// FIPS 180-4 section 5.3.3.
constexpr std::array<std::uint32_t, 8> kInitialState = {
    0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19,
};

using detail::RotateRight32;

// Takes each bit from y where x has a 1 and from z where x has a 0.
inline std::uint32_t Choose(std::uint32_t x, std::uint32_t y, std::uint32_t z) {
    return (x & y) ^ (~x & z);
}
// Each result bit is the value that at least two of the three inputs hold.
inline std::uint32_t Majority(std::uint32_t x, std::uint32_t y, std::uint32_t z) {
    return (x & y) ^ (x & z) ^ (y & z);
}
inline std::uint32_t BigSigma0(std::uint32_t x) {
    return RotateRight32(x, 2) ^ RotateRight32(x, 13) ^ RotateRight32(x, 22);
}
inline std::uint32_t BigSigma1(std::uint32_t x) {
    return RotateRight32(x, 6) ^ RotateRight32(x, 11) ^ RotateRight32(x, 25);
}
// Unlike the two big sigmas, the last term here and in SmallSigma1 is a plain shift, so those bits
// drop out instead of wrapping round.
inline std::uint32_t SmallSigma0(std::uint32_t x) {
    return RotateRight32(x, 7) ^ RotateRight32(x, 18) ^ (x >> 3);
}
inline std::uint32_t SmallSigma1(std::uint32_t x) {
    return RotateRight32(x, 17) ^ RotateRight32(x, 19) ^ (x >> 10);
}

} // namespace

namespace detail {

// Updates `state` in place; `data` must hold 64 bytes for each block, and zero blocks leave the
// state as it was. The additions rely on unsigned arithmetic wrapping mod 2^32.
void Sha256Compress(std::uint32_t state[8], const std::uint8_t* data, std::size_t blocks) noexcept {
    std::uint32_t w[64];
    for (; blocks > 0; --blocks, data += Sha256BlockSize) {
        for (int t = 0; t < 16; ++t)
            w[t] = LoadBe32(data + 4 * t);
        // Each word needs earlier ones, so the order is fixed: w[16] is built from w[14], w[9],
        // w[1] and w[0].
        for (int t = 16; t < 64; ++t)
            w[t] = SmallSigma1(w[t - 2]) + w[t - 7] + SmallSigma0(w[t - 15]) + w[t - 16];

        std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
        std::uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
        for (int t = 0; t < 64; ++t) {
            const std::uint32_t t1 = h + BigSigma1(e) + Choose(e, f, g) + kRoundConstants[t] + w[t];
            const std::uint32_t t2 = BigSigma0(a) + Majority(a, b, c);
            // The shift runs from h down to a so that each variable is read before it is
            // overwritten; e takes the old d before d takes c.
            h = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = b;
            b = a;
            a = t1 + t2;
        }
        // Adding the working variables to the state, not replacing it, chains this block to the
        // ones before it.
        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
        state[4] += e;
        state[5] += f;
        state[6] += g;
        state[7] += h;
    }
    // The schedule is derived from the message, which may be key material.
    SecureWipe(w, sizeof w);
}

} // namespace detail

TSha256::~TSha256() {
    detail::SecureWipe(FState.data(), sizeof FState);
    detail::SecureWipe(FBuffer.data(), sizeof FBuffer);
}

void TSha256::Reset() noexcept {
    FState = kInitialState;
    FBuffered = 0;
    FTotalBytes = 0;
}

// Example: with 10 bytes buffered and 150 arriving, 54 complete the buffer, 64 are compressed
// directly and the last 32 are buffered.
void TSha256::Update(std::span<const std::uint8_t> data) noexcept {
    FTotalBytes += data.size();
    const std::uint8_t* p = data.data();
    std::size_t left = data.size();
    if (FBuffered > 0) {
        const std::size_t take = std::min(left, Sha256BlockSize - FBuffered);
        std::copy_n(p, take, FBuffer.begin() + static_cast<std::ptrdiff_t>(FBuffered));
        FBuffered += take;
        p += take;
        left -= take;
        // Returning here keeps the partial block: falling through would set FBuffered to the zero
        // bytes left and lose it.
        if (FBuffered < Sha256BlockSize)
            return;
        detail::Sha256Compress(FState.data(), FBuffer.data(), 1);
        FBuffered = 0;
    }
    if (const std::size_t whole = left / Sha256BlockSize; whole > 0) {
        detail::Sha256Compress(FState.data(), p, whole);
        p += whole * Sha256BlockSize;
        left -= whole * Sha256BlockSize;
    }
    std::copy_n(p, left, FBuffer.begin());
    FBuffered = left;
}

void TSha256::Update(std::string_view data) noexcept {
    Update(std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
}

void TSha256::Final(std::span<std::uint8_t, Sha256DigestSize> digest) noexcept {
    // FIPS 180-4 section 5.1.1: a 1 bit, zeros up to 56 mod 64, then the length in bits, big-endian.
    const std::uint64_t totalBits = FTotalBytes << 3;
    // There is always room for this byte, because Update leaves at most 63 bytes in the buffer.
    FBuffer[FBuffered++] = 0x80;
    // The length needs the last 8 bytes. A 55-byte message reaches 56 with its 0x80 and fits in
    // one block; a 56-byte message reaches 57, so this block is zero-filled and compressed and the
    // length goes into another.
    if (FBuffered > Sha256BlockSize - 8) {
        std::fill(FBuffer.begin() + static_cast<std::ptrdiff_t>(FBuffered), FBuffer.end(), std::uint8_t{0});
        detail::Sha256Compress(FState.data(), FBuffer.data(), 1);
        FBuffered = 0;
    }
    std::fill(FBuffer.begin() + static_cast<std::ptrdiff_t>(FBuffered), FBuffer.end() - 8, std::uint8_t{0});
    detail::StoreBe64(FBuffer.data() + Sha256BlockSize - 8, totalBits);
    detail::Sha256Compress(FState.data(), FBuffer.data(), 1);
    for (std::size_t i = 0; i < FState.size(); ++i)
        detail::StoreBe32(digest.data() + 4 * i, FState[i]);
    // Reset sets only the state and the counters, so the buffered message bytes have to be wiped
    // separately.
    detail::SecureWipe(FBuffer.data(), sizeof FBuffer);
    Reset();
}

TSha256Digest TSha256::Final() noexcept {
    TSha256Digest digest;
    Final(digest);
    return digest;
}

TSha256Digest Sha256(std::span<const std::uint8_t> data) noexcept {
    TSha256 ctx;
    ctx.Update(data);
    return ctx.Final();
}

TBytes Sha256Digest(const TBytes& data) {
    const TSha256Digest d = Sha256(data);
    return TBytes(d.begin(), d.end());
}

TBytes Sha256Digest(std::string_view data) {
    TSha256 ctx;
    ctx.Update(data);
    const TSha256Digest d = ctx.Final();
    return TBytes(d.begin(), d.end());
}

} // namespace qv
