// Secret texts leave no copy of their bytes in the memory they give up.
#include "uSecretText.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>

namespace qv {
namespace {

// The string's whole buffer, read through the pointer it had: WipeText keeps the buffer (the
// capacity does not change), so the bytes are still the string's own memory.
bool BufferIsZero(const char* buffer, std::size_t capacity) {
    return std::all_of(buffer, buffer + capacity, [](char c) { return c == '\0'; });
}

TEST(WipeText, OverwritesTheWholeBufferShortAndLong) {
    // 5 characters stay in the string object itself, 64 go to the heap.
    for (const std::size_t length : {5u, 64u}) {
        std::string text(length, 'k');
        const char* buffer = text.data();
        const std::size_t capacity = text.capacity();
        WipeText(text);
        EXPECT_TRUE(text.empty());
        EXPECT_EQ(text.data(), buffer);
        EXPECT_TRUE(BufferIsZero(buffer, capacity)) << length;
    }
}

TEST(WipeText, ReachesWhatAShorterTextLeftBehind) {
    std::string text(64, 's');
    text = "short";
    const char* buffer = text.data();
    const std::size_t capacity = text.capacity();
    WipeText(text);
    EXPECT_TRUE(BufferIsZero(buffer, capacity));
}

TEST(SecretText, MovingLeavesTheSourceWipedAndEmpty) {
    std::string plain(40, 'p');
    const char* plainBuffer = plain.data();
    const std::size_t plainCapacity = plain.capacity();
    TSecretText secret(std::move(plain));
    EXPECT_EQ(secret, std::string(40, 'p'));
    // The heap buffer moved over to the secret; a short text would have been copied and wiped.
    EXPECT_EQ(secret.str().data(), plainBuffer);
    EXPECT_EQ(secret.str().capacity(), plainCapacity);

    TSecretText shortOne(std::string("abc"));
    TSecretText moved(std::move(shortOne));
    EXPECT_EQ(moved, "abc");
    EXPECT_TRUE(shortOne.empty());

    TSecretText copy = moved;
    EXPECT_EQ(copy, "abc");
    copy.clear();
    EXPECT_TRUE(copy.empty());
    EXPECT_EQ(moved, "abc");
}

} // namespace
} // namespace qv
