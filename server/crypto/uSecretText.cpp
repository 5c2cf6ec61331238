#include "uSecretText.h"

#include "uQVCrypto.h"

namespace qv {

void WipeText(std::string& text) noexcept {
    // Within the capacity resize never allocates; it makes every byte of the buffer part of the text,
    // so that all of them may be overwritten.
    text.resize(text.capacity());
    SecureWipe(text.data(), text.size());
    text.clear();
}

} // namespace qv
