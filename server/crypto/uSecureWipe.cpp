#include "uQVCrypto.h"

#include <cstring>

namespace qv {

void SecureWipe(void* data, std::size_t size) noexcept {
    if (data == nullptr || size == 0)
        return;
#if defined(__GLIBC__)
    ::explicit_bzero(data, size);
#else
    // Stores through a volatile pointer are observable behaviour, so none of them can be elided.
    volatile auto* p = static_cast<volatile unsigned char*>(data);
    for (std::size_t i = 0; i < size; ++i)
        p[i] = 0;
#endif
}

} // namespace qv
