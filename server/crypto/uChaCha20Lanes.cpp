// ChaCha20 over 8 or 16 blocks at a time: word i of consecutive blocks shares one vector, one block
// per lane. Plain GNU vector types, so the compiler picks the instructions (SSE2, AVX2 or AVX-512 on
// x86-64, NEON on arm64). Lanes hold little-endian words, so the vector forms exist on
// little-endian targets only; elsewhere the block-at-a-time code does all the work.

// Vectors are only passed between always-inlined functions, so the note that their ABI differs
// between instruction sets does not concern us.
#if defined(__clang__)
#if __has_warning("-Wpsabi")
#pragma clang diagnostic ignored "-Wpsabi"
#endif
#elif defined(__GNUC__)
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

#include "uChaCha20Core.h"

#include "uCryptoBytes.h"

#include <cstring>
#include <utility>

#if (defined(__GNUC__) || defined(__clang__)) && defined(__BYTE_ORDER__) &&                                  \
    __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ && defined(__has_builtin)
#if __has_builtin(__builtin_shufflevector)
#define QV_CHACHA20_LANES 1
#endif
#endif

namespace qv::detail {

#if defined(QV_CHACHA20_LANES)
namespace {

constexpr std::size_t kBlockSize = 64;

using TLanes8 = std::uint32_t __attribute__((vector_size(32)));
using TLanes16 = std::uint32_t __attribute__((vector_size(64)));
using TLaneBytes8 = std::uint8_t __attribute__((vector_size(32)));

template <typename V> constexpr std::size_t kLaneCount = sizeof(V) / sizeof(std::uint32_t);

// Same bits, other lane type. (std::bit_cast of vector types trips GCC 12's undefined-behaviour
// sanitizer; a copy compiles to nothing all the same.)
template <typename To, typename From> [[gnu::always_inline]] inline To SameBits(const From& v) {
    static_assert(sizeof(To) == sizeof(From));
    To out;
    std::memcpy(&out, &v, sizeof out);
    return out;
}

// Rotations by 16 and 8 move whole bytes: one byte shuffle (AVX2's vpshufb) instead of two shifts and
// an OR. Each index list rotates every little-endian word of the vector.
struct TByteShuffleRotate {
    template <unsigned n> [[gnu::always_inline]] static TLanes8 Left(TLanes8 v) {
        const TLaneBytes8 b = SameBits<TLaneBytes8>(v);
        if constexpr (n == 16) {
            return SameBits<TLanes8>(__builtin_shufflevector(b, b, 2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14,
                                                             15, 12, 13, 18, 19, 16, 17, 22, 23, 20, 21, 26,
                                                             27, 24, 25, 30, 31, 28, 29));
        } else if constexpr (n == 8) {
            return SameBits<TLanes8>(__builtin_shufflevector(b, b, 3, 0, 1, 2, 7, 4, 5, 6, 11, 8, 9, 10, 15,
                                                             12, 13, 14, 19, 16, 17, 18, 23, 20, 21, 22, 27,
                                                             24, 25, 26, 31, 28, 29, 30));
        } else {
            return TShiftRotate::Left<n>(v);
        }
    }
};

// Shuffles that act on each 128-bit quarter alike (indices >= L pick from the second vector):
// interleave 32-bit words or 64-bit pairs of the low or high halves of the quarter.
enum class TPick { Low32, High32, Low64, High64 };

template <TPick P, std::size_t L> constexpr int PickIndex(std::size_t i) {
    const int base = static_cast<int>(i / 4 * 4);
    const int r = static_cast<int>(i % 4);
    const int second = static_cast<int>(L);
    const int offset = (P == TPick::High32 || P == TPick::High64) ? 2 : 0;
    if constexpr (P == TPick::Low32 || P == TPick::High32) {
        return base + offset + r / 2 + (r % 2) * second;
    } else {
        return base + offset + r % 2 + (r / 2) * second;
    }
}

template <TPick P, typename V, std::size_t... I>
[[gnu::always_inline]] inline V Pick(V a, V b, std::index_sequence<I...>) {
    return __builtin_shufflevector(a, b, PickIndex<P, kLaneCount<V>>(I)...);
}

// 4x4 transposes inside each quarter: afterwards a holds words 0-3 of the group for blocks 0, 4, 8, 12
// (one per quarter), b for blocks 1, 5, 9, 13, c for 2, 6, 10, 14, d for 3, 7, 11, 15.
template <typename V> [[gnu::always_inline]] inline void Transpose4(V& a, V& b, V& c, V& d) {
    constexpr auto lanes = std::make_index_sequence<kLaneCount<V>>{};
    const V t0 = Pick<TPick::Low32>(a, b, lanes);
    const V t1 = Pick<TPick::High32>(a, b, lanes);
    const V t2 = Pick<TPick::Low32>(c, d, lanes);
    const V t3 = Pick<TPick::High32>(c, d, lanes);
    a = Pick<TPick::Low64>(t0, t2, lanes);
    b = Pick<TPick::High64>(t0, t2, lanes);
    c = Pick<TPick::Low64>(t1, t3, lanes);
    d = Pick<TPick::High64>(t1, t3, lanes);
}

// Quarter q of a, then quarter q of b: 32 bytes of key stream of one block.
template <std::size_t Q, typename V> [[gnu::always_inline]] inline TLanes8 QuarterPair(V a, V b) {
    constexpr int L = static_cast<int>(kLaneCount<V>);
    constexpr int q = static_cast<int>(4 * Q);
    return __builtin_shufflevector(a, b, q, q + 1, q + 2, q + 3, L + q, L + q + 1, L + q + 2, L + q + 3);
}

[[gnu::always_inline]] inline void XorHalfBlock(const std::uint8_t* in, std::uint8_t* out, TLanes8 stream) {
    TLanes8 data;
    std::memcpy(&data, in, sizeof data);
    data ^= stream;
    std::memcpy(out, &data, sizeof data);
}

template <std::size_t Q, typename V>
[[gnu::always_inline]] inline void XorQuarterBlocks(const std::uint8_t* in, std::uint8_t* out, V (&x)[16]) {
    for (std::size_t k = 0; k < 4; ++k) {
        const std::size_t at = (4 * Q + k) * kBlockSize;
        XorHalfBlock(in + at, out + at, QuarterPair<Q>(x[k], x[4 + k]));
        XorHalfBlock(in + at + 32, out + at + 32, QuarterPair<Q>(x[8 + k], x[12 + k]));
    }
}

template <typename V, std::size_t... Q>
[[gnu::always_inline]] inline void XorAllQuarters(const std::uint8_t* in, std::uint8_t* out, V (&x)[16],
                                                  std::index_sequence<Q...>) {
    (XorQuarterBlocks<Q>(in, out, x), ...);
}

template <typename R, typename V>
[[gnu::always_inline]] inline std::size_t XorLaneGroups(TChaCha20State& state, const std::uint8_t* in,
                                                        std::uint8_t* out, std::size_t blocks) {
    constexpr std::size_t L = kLaneCount<V>;
    V offsets{};
    for (std::size_t i = 0; i < L; ++i)
        offsets[i] = static_cast<std::uint32_t>(i);
    V x[16];
    std::size_t done = 0;
    for (; blocks - done >= L; done += L) {
        for (std::size_t i = 0; i < 16; ++i)
            x[i] = V{} + state[i];
        x[12] += offsets;
        TwentyRounds<R>(x);
        for (std::size_t i = 0; i < 16; ++i)
            x[i] += state[i];
        x[12] += offsets;
        for (std::size_t g = 0; g < 16; g += 4)
            Transpose4(x[g], x[g + 1], x[g + 2], x[g + 3]);
        XorAllQuarters(in + done * kBlockSize, out + done * kBlockSize, x, std::make_index_sequence<L / 4>{});
        state[12] += static_cast<std::uint32_t>(L); // reaches 0 only when no block is left
    }
    SecureWipe(x, sizeof x);
    return done;
}

std::size_t LanesPortable(TChaCha20State& state, const std::uint8_t* in, std::uint8_t* out,
                          std::size_t blocks) {
    return XorLaneGroups<TShiftRotate, TLanes8>(state, in, out, blocks);
}

#if defined(__x86_64__)
__attribute__((target("avx2"))) std::size_t LanesAvx2(TChaCha20State& state, const std::uint8_t* in,
                                                      std::uint8_t* out, std::size_t blocks) {
    return XorLaneGroups<TByteShuffleRotate, TLanes8>(state, in, out, blocks);
}

// Sixteen blocks in 512-bit vectors with single-instruction rotations, then eight for what is left.
__attribute__((target("avx512f,avx512vl"))) std::size_t
LanesAvx512(TChaCha20State& state, const std::uint8_t* in, std::uint8_t* out, std::size_t blocks) {
    std::size_t done = XorLaneGroups<TShiftRotate, TLanes16>(state, in, out, blocks);
    done += XorLaneGroups<TShiftRotate, TLanes8>(state, in + done * kBlockSize, out + done * kBlockSize,
                                                 blocks - done);
    return done;
}
#endif

} // namespace

TChaCha20LaneFn ChaCha20LanesPortable() noexcept {
    return &LanesPortable;
}

TChaCha20LaneFn ChaCha20LanesAvx2() noexcept {
#if defined(__x86_64__)
    if (__builtin_cpu_supports("avx2"))
        return &LanesAvx2;
#endif
    return nullptr;
}

TChaCha20LaneFn ChaCha20LanesAvx512() noexcept {
#if defined(__x86_64__)
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl"))
        return &LanesAvx512;
#endif
    return nullptr;
}

#else

TChaCha20LaneFn ChaCha20LanesPortable() noexcept {
    return nullptr;
}
TChaCha20LaneFn ChaCha20LanesAvx2() noexcept {
    return nullptr;
}
TChaCha20LaneFn ChaCha20LanesAvx512() noexcept {
    return nullptr;
}

#endif

} // namespace qv::detail
