// The unit keeps no shared state: the same work on several threads at once gives the results of a
// single thread (and the thread sanitizer build sees no race, the one-time choice of the SHA-256
// implementation included).
#include "CryptoTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace qv {
namespace {

TEST(ConcurrencyTest, ThreadsComputeTheSameResultsAsOne) {
    const std::string secret = BytesToHex(test::TRandom(0xc0).Data(32));
    const std::string nonce = "00112233445566778899aabb";
    const std::string plain = "scan text 0123456789 \xE6\x97\xA5\xE6\x9C\xAC";
    const std::string message = std::string(500, 'm');

    const std::string expectedMac =
        BytesToHex(test::OpenSslHmacSha256(test::Hex(DeriveAuthKeyHex(secret)), test::Bytes(message)));
    const std::string cipher = EncryptPayload(secret, nonce, plain);

    constexpr int kThreads = 4;
    constexpr int kRounds = 100;
    std::atomic<int> failures{0};
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            // Start together so that the first calls overlap; the deadline only bounds the wait.
            ready.fetch_add(1);
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (ready.load() < kThreads && std::chrono::steady_clock::now() < deadline)
                std::this_thread::yield();
            for (int i = 0; i < kRounds; ++i) {
                if (HmacSha256Hex(DeriveAuthKeyHex(secret), message) != expectedMac)
                    failures.fetch_add(1);
                std::string text;
                if (!DecryptPayloadBytes(secret, nonce, cipher, text) || text != plain)
                    failures.fetch_add(1);
                if (SecureRandomHex(16).size() != 32)
                    failures.fetch_add(1);
            }
        });
    }
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(failures.load(), 0);
}

} // namespace
} // namespace qv
