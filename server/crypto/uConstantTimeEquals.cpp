#include "uQVCrypto.h"

namespace qv {

bool ConstantTimeEquals(std::string_view a, std::string_view b) {
    // Lengths are public (proofs and challenges have fixed sizes), so they may end the comparison at
    // once. Unequal byte lengths always mean unequal texts, so comparing UTF-8 bytes gives the answer
    // that comparing UTF-16 code units would.
    if (a.size() != b.size())
        return false;
    // Invariant: after step i, `difference` is zero exactly when the first i bytes agree. Every byte
    // is visited and nothing branches on the data, so the time does not tell where the first
    // difference lies; the empty asm keeps the compiler from turning the loop into an early exit.
    unsigned difference = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        difference |=
            static_cast<unsigned>(static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i]));
#if defined(__GNUC__) || defined(__clang__)
        __asm__ __volatile__("" : "+r"(difference));
#endif
    }
    return difference == 0;
}

} // namespace qv
