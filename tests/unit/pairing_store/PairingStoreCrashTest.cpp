#include "StoreTestSupport.h"
#include "uIniFile.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <random>
#include <thread>

namespace qv {
namespace {

using namespace qv::testing;
using Clock = std::chrono::steady_clock;

const std::string kDeviceId = "phone-crash";

// The child: advances the sequence as fast as it can and reports every accepted number on the pipe,
// only after AuthenticateAndAdvance has returned true. Never returns.
[[noreturn]] void RunChild(const std::string& path, int reportFd) {
    try {
        TPairingStore store(path);
        TPairedDevice device;
        if (!store.TryGetDevice(kDeviceId, device))
            ::_exit(3);
        std::string error;
        for (std::int64_t sequence = device.LastSequence + 1;; ++sequence) {
            const std::string message = CanonicalFor(sequence);
            if (!store.AuthenticateAndAdvance(kDeviceId, sequence, message, PhoneProof(kSecretA, message),
                                              device, error))
                ::_exit(4);
            if (::write(reportFd, &sequence, sizeof sequence) != static_cast<ssize_t>(sizeof sequence))
                ::_exit(5);
        }
    } catch (...) {
        ::_exit(6);
    }
}

// Reads reports until `wanted` more have arrived or the deadline passes (wanted < 0: until the end
// of the stream). Returns the number read; `last` holds the highest one.
int ReadReports(int fd, int wanted, Clock::time_point deadline, std::int64_t& last) {
    int count = 0;
    while (wanted < 0 || count < wanted) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            break;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left)) <= 0)
            continue;
        std::int64_t value = 0;
        const ssize_t n = ::read(fd, &value, sizeof value);
        if (n == 0)
            break;
        if (n != static_cast<ssize_t>(sizeof value))
            continue;
        last = value;
        ++count;
    }
    return count;
}

// A process killed at any moment of a save leaves a file that loads, with the same server id, the
// device intact and a sequence number no lower than the last one it reported accepted. SIGKILL shows
// that the replacement is atomic (no half-written file, ever); the flushes that carry the same
// promise through a power loss cannot be exercised from a test.
TEST(PairingStoreCrash, KilledAtRandomMomentsTheFileAlwaysLoadsAndKeepsEveryAcceptedSequence) {
    TTempFolder home;
    const std::string path = home.File(kFileName);
    // A umask of 0: a temporary file left by a kill must still be owner-only.
    const mode_t oldMask = ::umask(0);
    std::string serverId;
    {
        TPairingStore store(path);
        store.AddOrReplaceDevice(kDeviceId, "Crash test", kSecretA);
        serverId = store.ServerId();
    }
    // The length of one save on this disk, so that the kills spread over the whole of it: reading,
    // writing the temporary file, the flushes and the rename.
    std::chrono::microseconds saveTime{0};
    {
        TPairingStore store(path);
        TPairedDevice device;
        std::string error;
        const auto start = Clock::now();
        for (std::int64_t sequence = 1; sequence <= 5; ++sequence) {
            const std::string message = CanonicalFor(sequence);
            ASSERT_TRUE(store.AuthenticateAndAdvance(kDeviceId, sequence, message,
                                                     PhoneProof(kSecretA, message), device, error));
        }
        saveTime = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start) / 5;
    }
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed) + ", one save " + std::to_string(saveTime.count()) + " us");
    std::mt19937 random(seed);
    // None: the kill may hit the start-up load or the first save; one: a save loop in full swing.
    std::uniform_int_distribution<int> reportsBeforeKill(0, 1);
    std::uniform_int_distribution<long> extraMicroseconds(0, std::max<long>(saveTime.count(), 1000));

    constexpr int kKills = 200;
    std::int64_t confirmed = 5; // highest sequence known to be accepted
    int acceptedTotal = 0;
    for (int round = 0; round < kKills && !::testing::Test::HasFailure(); ++round) {
        int fds[2];
        ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(fds[0]);
            RunChild(path, fds[1]);
        }
        ::close(fds[1]);
        std::int64_t last = confirmed;
        acceptedTotal +=
            ReadReports(fds[0], reportsBeforeKill(random), Clock::now() + std::chrono::seconds(10), last);
        // Not a wait for a condition: this picks the random moment of the kill within a save.
        std::this_thread::sleep_for(std::chrono::microseconds(extraMicroseconds(random)));
        ASSERT_EQ(::kill(pid, SIGKILL), 0);
        acceptedTotal += ReadReports(fds[0], -1, Clock::now() + std::chrono::seconds(10), last);
        ::close(fds[0]);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
            << "the child stopped on its own (exit " << (WIFEXITED(status) ? WEXITSTATUS(status) : -1)
            << ") in round " << round;

        const TIniImage image = TIniImage::Parse(ReadAll(path));
        ASSERT_EQ(image.ReadString("Server", "Id", ""), serverId) << "round " << round;
        ASSERT_EQ(image.ReadString("Device." + kDeviceId, "Secret", ""), kSecretA) << "round " << round;
        const std::int64_t onDisk = std::stoll(image.ReadString("Device." + kDeviceId, "LastSequence", "-1"));
        // The kill may land after the save and before the report, so the disk may be one ahead.
        ASSERT_GE(onDisk, last) << "an accepted sequence was lost in round " << round;
        ASSERT_LE(onDisk, last + 1) << "round " << round;
        ASSERT_EQ(PermissionBits(path), 0600u);
        confirmed = onDisk;
    }
    ::umask(oldMask);

    TPairingStore store(path);
    EXPECT_EQ(store.ServerId(), serverId);
    TPairedDevice device;
    EXPECT_TRUE(store.TryGetDevice(kDeviceId, device));
    EXPECT_EQ(device.LastSequence, confirmed);
    // The kills must have hit children that were saving, not only children starting up.
    EXPECT_GE(acceptedTotal, kKills / 4);
    for (const std::string& name : FolderEntries(home.Path())) {
        // The lock file: left by the killed children, and held now by the store above.
        if (name == kFileName || name == kFileName + ".lock")
            continue;
        EXPECT_TRUE(name.starts_with(kFileName + ".") && name.ends_with(".tmp")) << name;
        EXPECT_EQ(PermissionBits(home.File(name)), 0600u) << name;
    }
}

} // namespace
} // namespace qv
