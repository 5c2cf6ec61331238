// SHA-256 compression with the x86-64 SHA extensions (SHA-NI). Each sha256rnds2 runs two rounds
// on the state held as the pairs ABEF and CDGH; sha256msg1/msg2 extend the message schedule four
// words at a time. Compiled for those instructions function by function (target attribute), so
// nothing else in the program may use them, and picked at run time only when cpuid reports them.
#include "uSha256.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))

#include <cpuid.h>
#include <immintrin.h>

#include <utility>

namespace qv::detail {
namespace {

alignas(16) constexpr std::uint32_t kK[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

#define QV_SHA_TARGET __attribute__((target("sha,sse4.1,ssse3")))

// Four rounds, 4g .. 4g+3, with the schedule work that can run beside them. msg[] rotates: after
// group g, msg[(g+1)%4] holds the words of group g+1.
template <int g>
QV_SHA_TARGET inline __attribute__((always_inline)) void Rounds4(__m128i& abef, __m128i& cdgh,
                                                                 __m128i (&msg)[4]) {
    constexpr int cur = g % 4, next = (g + 1) % 4, prev = (g + 3) % 4;
    __m128i wk = _mm_add_epi32(msg[cur], _mm_load_si128(reinterpret_cast<const __m128i*>(kK + 4 * g)));
    cdgh = _mm_sha256rnds2_epu32(cdgh, abef, wk);
    if constexpr (g >= 3 && g <= 14) {
        // W[t..t+3] of the next group = msg2(msg1 part + W[t-7..t-4], W[t-4..t-1]).
        const __m128i shifted = _mm_alignr_epi8(msg[cur], msg[prev], 4);
        msg[next] = _mm_sha256msg2_epu32(_mm_add_epi32(msg[next], shifted), msg[cur]);
    }
    wk = _mm_shuffle_epi32(wk, 0x0E);
    abef = _mm_sha256rnds2_epu32(abef, cdgh, wk);
    if constexpr (g >= 1 && g <= 12)
        msg[prev] = _mm_sha256msg1_epu32(msg[prev], msg[cur]);
}

template <int... g>
QV_SHA_TARGET inline __attribute__((always_inline)) void
AllRounds(__m128i& abef, __m128i& cdgh, __m128i (&msg)[4], std::integer_sequence<int, g...>) {
    (Rounds4<g>(abef, cdgh, msg), ...);
}

QV_SHA_TARGET void CompressShaNi(std::uint32_t state[8], const std::uint8_t* data,
                                 std::size_t blocks) noexcept {
    // Big-endian words of the block into little-endian lanes.
    const __m128i byteSwap = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);

    // State words A..H into the ABEF / CDGH layout the instructions use.
    __m128i dcba = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state));
    __m128i hgfe = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4));
    const __m128i cdab = _mm_shuffle_epi32(dcba, 0xB1);
    const __m128i efgh = _mm_shuffle_epi32(hgfe, 0x1B);
    __m128i abef = _mm_alignr_epi8(cdab, efgh, 8);
    __m128i cdgh = _mm_blend_epi16(efgh, cdab, 0xF0);

    for (; blocks > 0; --blocks, data += Sha256BlockSize) {
        const __m128i abefSaved = abef;
        const __m128i cdghSaved = cdgh;
        __m128i msg[4];
        for (int i = 0; i < 4; ++i) {
            msg[i] =
                _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * i)), byteSwap);
        }
        AllRounds(abef, cdgh, msg, std::make_integer_sequence<int, 16>{});
        abef = _mm_add_epi32(abef, abefSaved);
        cdgh = _mm_add_epi32(cdgh, cdghSaved);
    }

    const __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
    const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
    dcba = _mm_blend_epi16(feba, dchg, 0xF0);
    hgfe = _mm_alignr_epi8(dchg, feba, 8);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state), dcba);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), hgfe);
}

bool CpuHasShaExtensions() noexcept {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx))
        return false;
    const bool ssse3 = (ecx & (1u << 9)) != 0;
    const bool sse41 = (ecx & (1u << 19)) != 0;
    if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx))
        return false;
    const bool sha = (ebx & (1u << 29)) != 0;
    return ssse3 && sse41 && sha;
}

} // namespace

TSha256CompressFn Sha256CompressAccelerated() noexcept {
    return CpuHasShaExtensions() ? &CompressShaNi : nullptr;
}

} // namespace qv::detail

#else

namespace qv::detail {
TSha256CompressFn Sha256CompressAccelerated() noexcept {
    return nullptr;
}
} // namespace qv::detail

#endif
