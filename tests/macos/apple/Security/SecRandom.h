// Declarations for the macOS compile check (tests/macos): Apple's Security framework random
// number interface, written from Apple's documented signatures.
#pragma once

#include <stddef.h>

#include <Security/SecBase.h>

#ifdef __cplusplus
extern "C" {
#endif

// Security (SecRandom.h): a random number generator.
typedef const struct __SecRandom* SecRandomRef;
// Security (SecRandom.h): the default, cryptographically secure generator.
extern const SecRandomRef kSecRandomDefault;
// Security (SecRandom.h): fills `bytes` with `count` random bytes; errSecSuccess on success.
int SecRandomCopyBytes(SecRandomRef rnd, size_t count, void* bytes) __attribute__((warn_unused_result));

#ifdef __cplusplus
}
#endif
