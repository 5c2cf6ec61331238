#include "uChaCha20.h"

#include "uCryptoBytes.h"
#include "uQVCrypto.h"

#include <algorithm>
#include <array>

namespace qv {
namespace detail {
namespace {

constexpr std::uint64_t kCounterSpan = std::uint64_t{1} << 32;

// Sixteen words: 0-3 the constants, 4-11 the key, 12 the block counter, 13-15 the nonce.
using TChaCha20State = std::array<std::uint32_t, 16>;

constexpr std::uint32_t RotateLeft(std::uint32_t v, unsigned n) noexcept {
    return (v << n) | (v >> (32 - n));
}

// RFC 8439 section 2.1.
inline void QuarterRound(std::uint32_t& a, std::uint32_t& b, std::uint32_t& c, std::uint32_t& d) noexcept {
    // One line per step, as the RFC writes it.
    // clang-format off
    a += b; d ^= a; d = RotateLeft(d, 16);
    c += d; b ^= c; b = RotateLeft(b, 12);
    a += b; d ^= a; d = RotateLeft(d, 8);
    c += d; b ^= c; b = RotateLeft(b, 7);
    // clang-format on
}

// Ten double rounds: columns, then diagonals (RFC 8439 section 2.3).
void TwentyRounds(std::uint32_t (&x)[16]) noexcept {
    for (int i = 0; i < 10; ++i) {
        QuarterRound(x[0], x[4], x[8], x[12]);
        QuarterRound(x[1], x[5], x[9], x[13]);
        QuarterRound(x[2], x[6], x[10], x[14]);
        QuarterRound(x[3], x[7], x[11], x[15]);
        QuarterRound(x[0], x[5], x[10], x[15]);
        QuarterRound(x[1], x[6], x[11], x[12]);
        QuarterRound(x[2], x[7], x[8], x[13]);
        QuarterRound(x[3], x[4], x[9], x[14]);
    }
}

// Words 0-3: "expand 32-byte k" (RFC 8439 section 2.3); 4-11 the key and 13-15 the nonce, all
// little-endian; 12 the block counter.
TChaCha20State InitialState(std::span<const std::uint8_t, ChaCha20KeySize> key,
                            std::span<const std::uint8_t, ChaCha20NonceSize> nonce,
                            std::uint32_t counter) noexcept {
    TChaCha20State s;
    s[0] = 0x61707865;
    s[1] = 0x3320646e;
    s[2] = 0x79622d32;
    s[3] = 0x6b206574;
    for (std::size_t i = 0; i < 8; ++i)
        s[4 + i] = LoadLe32(key.data() + 4 * i);
    s[12] = counter;
    for (std::size_t i = 0; i < 3; ++i)
        s[13 + i] = LoadLe32(nonce.data() + 4 * i);
    return s;
}

// The block function: 20 rounds, then the word-by-word addition of the state the block started from.
void BlockWords(const TChaCha20State& state, std::uint32_t (&x)[16]) noexcept {
    std::copy(state.begin(), state.end(), x);
    TwentyRounds(x);
    for (std::size_t i = 0; i < 16; ++i)
        x[i] += state[i];
}

// XOR of up to one block; `length` <= 64.
void XorOneBlock(const TChaCha20State& state, const std::uint8_t* in, std::uint8_t* out,
                 std::size_t length) noexcept {
    std::uint32_t x[16];
    BlockWords(state, x);
    std::uint8_t stream[ChaCha20BlockSize];
    for (std::size_t i = 0; i < 16; ++i)
        StoreLe32(stream + 4 * i, x[i]);
    for (std::size_t i = 0; i < length; ++i)
        out[i] = static_cast<std::uint8_t>(in[i] ^ stream[i]);
    SecureWipe(x, sizeof x);
    SecureWipe(stream, sizeof stream);
}

} // namespace

void ChaCha20Block(std::span<const std::uint8_t, ChaCha20KeySize> key,
                   std::span<const std::uint8_t, ChaCha20NonceSize> nonce, std::uint32_t counter,
                   std::span<std::uint8_t, ChaCha20BlockSize> keyStream) noexcept {
    TChaCha20State state = InitialState(key, nonce, counter);
    std::uint32_t x[16];
    BlockWords(state, x);
    for (std::size_t i = 0; i < 16; ++i)
        StoreLe32(keyStream.data() + 4 * i, x[i]);
    SecureWipe(x, sizeof x);
    SecureWipe(state.data(), sizeof state);
}

bool ChaCha20XorFrom(std::span<const std::uint8_t, ChaCha20KeySize> key,
                     std::span<const std::uint8_t, ChaCha20NonceSize> nonce, std::uint32_t counter,
                     std::span<const std::uint8_t> input, std::span<std::uint8_t> output) noexcept {
    if (output.size() != input.size())
        return false;
    // Checked before any work: the blocks needed must fit in the counters counter .. 0xFFFFFFFF.
    const std::uint64_t blocksNeeded =
        (std::uint64_t{input.size()} + ChaCha20BlockSize - 1) / ChaCha20BlockSize;
    if (blocksNeeded > kCounterSpan - counter)
        return false;

    TChaCha20State state = InitialState(key, nonce, counter);
    const std::uint8_t* in = input.data();
    std::uint8_t* out = output.data();
    std::size_t left = input.size();
    while (left > 0) {
        const std::size_t n = std::min(left, ChaCha20BlockSize);
        XorOneBlock(state, in, out, n);
        ++state[12]; // reaches 0 only when no input is left
        in += n;
        out += n;
        left -= n;
    }
    SecureWipe(state.data(), sizeof state);
    return true;
}

} // namespace detail

bool ChaCha20Xor(const TBytes& key, const TBytes& nonce, const TBytes& input, TBytes& out) {
    if (key.size() != detail::ChaCha20KeySize || nonce.size() != detail::ChaCha20NonceSize) {
        out.clear();
        return false;
    }
    // Key and nonce are copied before `out` changes, so `out` may be any of the three arguments.
    std::array<std::uint8_t, detail::ChaCha20KeySize> keyCopy;
    std::array<std::uint8_t, detail::ChaCha20NonceSize> nonceCopy;
    std::copy(key.begin(), key.end(), keyCopy.begin());
    std::copy(nonce.begin(), nonce.end(), nonceCopy.begin());
    bool ok;
    if (&out == &input) {
        ok = detail::ChaCha20XorFrom(keyCopy, nonceCopy, 1, out, out);
    } else {
        out.resize(input.size());
        ok = detail::ChaCha20XorFrom(keyCopy, nonceCopy, 1, input, out);
    }
    detail::SecureWipe(keyCopy.data(), keyCopy.size());
    if (!ok)
        out.clear();
    return ok;
}

} // namespace qv
