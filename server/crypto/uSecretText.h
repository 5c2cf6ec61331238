// Text that holds a secret: a device or pairing secret, a key derived from one, a scanned text. Its
// bytes are overwritten when it is dropped, changed or moved from, so that the secret does not
// linger in freed memory. Copies made on purpose (a copy, str()) are the caller's to look after.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qv {

// Overwrites the whole buffer of `text` (its capacity, not only its size: a shorter text may have
// replaced a longer one there) and empties it.
void WipeText(std::string& text) noexcept;

class TSecretText {
public:
    TSecretText() = default;
    TSecretText(std::string text) noexcept : FText(std::move(text)) { WipeText(text); }
    TSecretText(const char* text) : FText(text) {}
    TSecretText(const TSecretText& other) : FText(other.FText) {}
    TSecretText(TSecretText&& other) noexcept : FText(std::move(other.FText)) { WipeText(other.FText); }
    TSecretText& operator=(const TSecretText& other) {
        if (this != &other) {
            WipeText(FText);
            FText = other.FText;
        }
        return *this;
    }
    TSecretText& operator=(TSecretText&& other) noexcept {
        if (this != &other) {
            WipeText(FText);
            FText = std::move(other.FText);
            WipeText(other.FText);
        }
        return *this;
    }
    ~TSecretText() { WipeText(FText); }

    const std::string& str() const noexcept { return FText; }
    operator const std::string&() const noexcept { return FText; }
    operator std::string_view() const noexcept { return FText; }
    bool empty() const noexcept { return FText.empty(); }
    std::size_t size() const noexcept { return FText.size(); }
    void clear() noexcept { WipeText(FText); }

    friend bool operator==(const TSecretText& a, std::string_view b) noexcept { return a.FText == b; }

private:
    std::string FText;
};

} // namespace qv
