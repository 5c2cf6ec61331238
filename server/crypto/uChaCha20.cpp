#include "uChaCha20.h"

#include "uChaCha20Core.h"
#include "uCryptoBytes.h"
#include "uQVCrypto.h"

#include <algorithm>
#include <array>

namespace qv {
namespace detail {
namespace {

constexpr std::uint64_t kCounterSpan = std::uint64_t{1} << 32;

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

TChaCha20LaneFn LaneFnFor(TChaCha20Path path) noexcept {
    switch (path) {
    case TChaCha20Path::Automatic:
        break;
    case TChaCha20Path::OneBlock:
        return nullptr;
    case TChaCha20Path::Portable:
        return ChaCha20LanesPortable();
    case TChaCha20Path::Avx2:
        return ChaCha20LanesAvx2();
    case TChaCha20Path::Avx512:
        return ChaCha20LanesAvx512();
    }
    // Widest first; chosen once per process (a function-local static is initialised thread-safely).
    static const TChaCha20LaneFn best = [] {
        if (auto fn = ChaCha20LanesAvx512())
            return fn;
        if (auto fn = ChaCha20LanesAvx2())
            return fn;
        return ChaCha20LanesPortable();
    }();
    return best;
}

} // namespace

bool ChaCha20PathAvailable(TChaCha20Path path) noexcept {
    return path == TChaCha20Path::Automatic || path == TChaCha20Path::OneBlock || LaneFnFor(path) != nullptr;
}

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
                     std::span<const std::uint8_t> input, std::span<std::uint8_t> output,
                     TChaCha20Path path) noexcept {
    if (output.size() != input.size() || !ChaCha20PathAvailable(path))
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
    if (const TChaCha20LaneFn lanes = LaneFnFor(path)) {
        const std::size_t done = lanes(state, in, out, left / ChaCha20BlockSize) * ChaCha20BlockSize;
        in += done;
        out += done;
        left -= done;
    }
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
