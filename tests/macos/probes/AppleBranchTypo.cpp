// Probe of the macOS compile check: a fault inside an __APPLE__ branch, which a Linux build never
// sees; the check must compile that branch.
// expect: no matching function for call to 'SecRandomCopyBytes'
#include <cstddef>
#include <cstdint>

#if defined(__APPLE__)
#include <Security/SecRandom.h>
bool Fill(std::uint8_t* bytes, std::size_t size) {
    (void)size;
    return SecRandomCopyBytes(kSecRandomDefault, bytes) == errSecSuccess;
}
#endif
