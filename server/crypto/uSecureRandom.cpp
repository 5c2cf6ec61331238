/*
 * Obtains random bytes from the operating system, raw or as hex text, and throws rather than hand
 * back a partly filled buffer. On Apple platforms one SecRandomCopyBytes call covers the request;
 * on Linux a loop calls getrandom through a function pointer until the buffer is full. The hex
 * form is built on the byte form, so both fail the same way.
 */
#include "uSecureRandom.h"

#include "uCryptoBytes.h"
#include "uQVCrypto.h"

#include <cerrno>

#if defined(__APPLE__)
#include <Security/SecRandom.h>
#elif defined(__linux__)
#include <sys/random.h>
#else
#error "No secure random source for this platform"
#endif

namespace qv {
namespace {

constexpr const char* kRandomFailure = "Unable to obtain secure random bytes";

#if defined(__linux__)
long LinuxGetRandom(std::uint8_t* buffer, std::size_t size) {
    // Flags 0: the urandom pool, blocking only until it has been seeded once after boot.
    return static_cast<long>(::getrandom(buffer, size, 0));
}
#endif

} // namespace

namespace detail {

void FillRandom(std::span<std::uint8_t> buffer, TRandomSource source) {
    std::size_t filled = 0;
    while (filled < buffer.size()) {
        const long got = source(buffer.data() + filled, buffer.size() - filled);
        if (got < 0 && errno == EINTR)
            continue;
        // Zero counts as failure because retrying it could spin forever, and a count above the
        // space offered would carry filled past the end. The sign is tested first, so -1 is never
        // cast to a huge size_t.
        if (got <= 0 || static_cast<std::size_t>(got) > buffer.size() - filled) {
            SecureWipe(buffer.data(), buffer.size());
            throw ESecureRandomError(kRandomFailure);
        }
        filled += static_cast<std::size_t>(got);
    }
}

TRandomSource SystemRandomSource() noexcept {
#if defined(__linux__)
    return &LinuxGetRandom;
#else
    return nullptr;
#endif
}

} // namespace detail

TBytes SecureRandomBytes(int n) {
    if (n <= 0)
        return {};
    TBytes bytes(static_cast<std::size_t>(n));
#if defined(__APPLE__)
    if (SecRandomCopyBytes(kSecRandomDefault, bytes.size(), bytes.data()) != errSecSuccess) {
        detail::SecureWipe(bytes.data(), bytes.size());
        throw ESecureRandomError(kRandomFailure);
    }
#else
    detail::FillRandom(bytes, detail::SystemRandomSource());
#endif
    return bytes;
}

std::string SecureRandomHex(int n) {
    TBytes bytes = SecureRandomBytes(n);
    std::string hex = BytesToHex(bytes);
    detail::SecureWipe(bytes.data(), bytes.size());
    return hex;
}

} // namespace qv
