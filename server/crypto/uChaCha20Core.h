// Internals shared by the ChaCha20 block code and its vector forms: the state, the rounds written
// once for single words and for vectors of words, and the multi-block entry points.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace qv::detail {

// Sixteen words: 0-3 the constants, 4-11 the key, 12 the block counter, 13-15 the nonce.
using TChaCha20State = std::array<std::uint32_t, 16>;

struct TShiftRotate {
    template <unsigned n, typename W> [[gnu::always_inline]] static W Left(W v) {
        return (v << n) | (v >> (32 - n));
    }
};

// RFC 8439 section 2.1. `R` supplies the rotations, so vector forms can use byte shuffles.
template <typename R, typename W> [[gnu::always_inline]] inline void QuarterRound(W& a, W& b, W& c, W& d) {
    // One line per step, as the RFC writes it.
    // clang-format off
    a += b; d ^= a; d = R::template Left<16>(d);
    c += d; b ^= c; b = R::template Left<12>(b);
    a += b; d ^= a; d = R::template Left<8>(d);
    c += d; b ^= c; b = R::template Left<7>(b);
    // clang-format on
}

// Ten double rounds: columns, then diagonals (RFC 8439 section 2.3).
template <typename R = TShiftRotate, typename W> [[gnu::always_inline]] inline void TwentyRounds(W (&x)[16]) {
    for (int i = 0; i < 10; ++i) {
        QuarterRound<R>(x[0], x[4], x[8], x[12]);
        QuarterRound<R>(x[1], x[5], x[9], x[13]);
        QuarterRound<R>(x[2], x[6], x[10], x[14]);
        QuarterRound<R>(x[3], x[7], x[11], x[15]);
        QuarterRound<R>(x[0], x[5], x[10], x[15]);
        QuarterRound<R>(x[1], x[6], x[11], x[12]);
        QuarterRound<R>(x[2], x[7], x[8], x[13]);
        QuarterRound<R>(x[3], x[4], x[9], x[14]);
    }
}

// XORs as many whole blocks as the form handles at once (a multiple of 8 or 16, at most `blocks`)
// and returns how many, with state[12] advanced by that many. `in` and `out` are the very same range
// or do not overlap; the caller has checked that the counters used do not pass 0xFFFFFFFF.
using TChaCha20LaneFn = std::size_t (*)(TChaCha20State& state, const std::uint8_t* in, std::uint8_t* out,
                                        std::size_t blocks);

// Null where the form is not built for this target or the processor lacks the instructions.
TChaCha20LaneFn ChaCha20LanesPortable() noexcept;
TChaCha20LaneFn ChaCha20LanesAvx2() noexcept;
TChaCha20LaneFn ChaCha20LanesAvx512() noexcept;

} // namespace qv::detail
