/*
 * Drives one pairing store from several threads at once, then opens a second store on the same
 * file to compare what was saved. The first test races identical authentications and tallies the
 * outcomes after the threads have joined. The second runs three writing threads against one
 * reader, which count faults in atomics so that the main thread can assert on them once all have
 * ended.
 */
#include "StoreTestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <latch>
#include <thread>
#include <vector>

namespace qv {
namespace {

using namespace qv::testing;

// The check and the advance are one step under the lock: of many connections presenting the same
// sequence number at the same moment, exactly one is accepted.
TEST(PairingStoreConcurrency, OfSixteenThreadsWithTheSameSequenceExactlyOneIsAccepted) {
    TTempFolder home;
    const std::string path = home.File(kFileName);
    TPairingStore store(path);
    store.AddOrReplaceDevice("phone", "P", kSecretA);
    constexpr int kThreads = 16;
    constexpr std::int64_t kRounds = 8;
    for (std::int64_t sequence = 1; sequence <= kRounds; ++sequence) {
        const std::string message = CanonicalFor(sequence);
        const std::string proof = PhoneProof(kSecretA, message);
        // Each thread writes only its own element, so the results need no lock; a
        // std::vector<bool> could pack neighbours into shared bytes and make these writes race.
        std::array<bool, kThreads> accepted{};
        std::array<std::string, kThreads> errors;
        std::latch start(kThreads);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                TPairedDevice device;
                // Holds every thread until all sixteen have arrived, so that thread start-up time
                // does not spread the calls out.
                start.arrive_and_wait();
                accepted[t] =
                    store.AuthenticateAndAdvance("phone", sequence, message, proof, device, errors[t]);
            });
        }
        for (std::thread& thread : threads)
            thread.join();
        int winners = 0;
        for (int t = 0; t < kThreads; ++t) {
            if (accepted[t]) {
                ++winners;
                EXPECT_EQ(errors[t], "");
            } else {
                EXPECT_EQ(errors[t], "sequence rejected");
            }
        }
        EXPECT_EQ(winners, 1) << "sequence " << sequence;
    }
    TPairedDevice device;
    // A fresh store has to take the device from the file, so this shows that the last of the eight
    // advances, sequence 8, was saved and not just held in memory.
    ASSERT_TRUE(TPairingStore(path).TryGetDevice("phone", device));
    EXPECT_EQ(device.LastSequence, kRounds);
}

// Every public operation at once from different threads (ThreadSanitizer watches the map and the
// file); afterwards the file holds exactly what memory holds.
TEST(PairingStoreConcurrency, InterleavedOperationsKeepMemoryAndFileInStep) {
    TTempFolder home;
    const std::string path = home.File(kFileName);
    TPairingStore store(path);
    const std::string serverId = store.ServerId();
    const std::array<std::string, 4> ids = {"dev-0", "dev-1", "dev-2", "dev-3"};
    constexpr int kSteps = 40;
    std::atomic<bool> writersDone{false};
    std::atomic<int> badReads{0};
    std::atomic<int> authFailures{0};

    std::vector<std::thread> threads;
    threads.emplace_back([&] {
        for (int i = 0; i < kSteps; ++i)
            store.AddOrReplaceDevice(ids[i % 4], "name " + std::to_string(i), kSecretA);
    });
    threads.emplace_back([&] {
        for (int i = 0; i < kSteps / 4; ++i)
            store.ClearDevices();
    });
    threads.emplace_back([&] {
        TPairedDevice device;
        std::string error;
        for (std::int64_t sequence = 1; sequence <= kSteps; ++sequence) {
            const std::string message = CanonicalFor(sequence);
            // Other refusals are expected, since dev-0 may be cleared at that moment. A failed
            // proof is not: every write of dev-0 uses the secret that signs here.
            if (!store.AuthenticateAndAdvance("dev-0", sequence, message, PhoneProof(kSecretA, message),
                                              device, error) &&
                error == "authentication failed")
                ++authFailures;
        }
    });
    threads.emplace_back([&] {
        // Readers run until the writers are done, so they overlap every kind of write.
        TPairedDevice device;
        while (!writersDone.load()) {
            const int count = store.DeviceCount();
            if (count < 0 || count > 4)
                ++badReads;
            for (const std::string& id : ids) {
                // Not finding a device is fine between a clear and the next add; one that is found
                // must be complete.
                if (store.TryGetDevice(id, device) && (device.DeviceId != id || device.SecretHex != kSecretA))
                    ++badReads;
            }
            if (store.ServerId() != serverId)
                ++badReads;
        }
    });
    for (std::size_t i = 0; i < 3; ++i)
        threads[i].join();
    // Set only after the three writers have joined and before joining the reader, whose loop would
    // otherwise never end.
    writersDone = true;
    threads[3].join();

    EXPECT_EQ(badReads.load(), 0);
    EXPECT_EQ(authFailures.load(), 0);
    TPairingStore reloaded(path);
    EXPECT_EQ(reloaded.ServerId(), serverId);
    EXPECT_EQ(reloaded.DeviceCount(), store.DeviceCount());
    for (const std::string& id : ids) {
        TPairedDevice inMemory, onDisk;
        // Which devices survive depends on how the clears and adds interleaved, so the two stores
        // are compared with each other, presence included, and not with fixed values.
        EXPECT_EQ(store.TryGetDevice(id, inMemory), reloaded.TryGetDevice(id, onDisk)) << id;
        EXPECT_EQ(inMemory, onDisk) << id;
    }
}

} // namespace
} // namespace qv
