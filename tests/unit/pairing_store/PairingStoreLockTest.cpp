// One writer per security file: a store that does not hold the file's lock reads it but never
// writes it, and says why.
#include "StoreTestSupport.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

namespace qv {
namespace {

using namespace qv::testing;

class PairingStoreLock : public ::testing::Test {
protected:
    std::string Path() const { return FHome.File(kFileName); }
    std::string LockPath() const { return Path() + ".lock"; }

    // The write raises EFileLockedError naming the file and its lock, and the file is untouched.
    void ExpectRefused(const std::function<void()>& write) const {
        const TFileIdentity before = IdentityOf(Path());
        try {
            write();
            ADD_FAILURE() << "the write went through";
        } catch (const EFileLockedError& error) {
            const std::string message = error.what();
            EXPECT_EQ(error.Path(), Path());
            EXPECT_NE(message.find("\"" + Path() + "\""), std::string::npos) << message;
            EXPECT_NE(message.find("another process holds its lock \"" + LockPath() + "\""),
                      std::string::npos)
                << message;
        }
        EXPECT_EQ(IdentityOf(Path()), before);
    }

    TTempFolder FHome;
};

TEST_F(PairingStoreLock, ASecondStoreOnTheFileReadsItButNeverWritesIt) {
    TPairingStore first(Path());
    first.AddOrReplaceDevice("phone", "Phone", kSecretA);
    ASSERT_TRUE(first.HoldsFileLock());

    TPairingStore second(Path());
    EXPECT_FALSE(second.HoldsFileLock());
    EXPECT_EQ(second.ServerId(), first.ServerId());
    TPairedDevice device;
    EXPECT_TRUE(second.TryGetDevice("phone", device));
    EXPECT_THROW(second.RequireFileLock(), EFileLockedError);

    std::string error;
    const std::string message = CanonicalFor(5);
    ExpectRefused([&] {
        // Raises before it has a result: the lock is not this process's.
        (void)second.AuthenticateAndAdvance("phone", 5, message, PhoneProof(kSecretA, message), device,
                                            error);
    });
    ExpectRefused([&] { second.AddOrReplaceDevice("other", "Other", kSecretB); });
    ExpectRefused([&] { second.ClearDevices(); });

    // The holder goes on writing, and what it writes is what the file holds.
    EXPECT_TRUE(first.AuthenticateAndAdvance("phone", 3, CanonicalFor(3),
                                             PhoneProof(kSecretA, CanonicalFor(3)), device, error))
        << error;
    first.RequireFileLock();
}

// A store that read the file while another wrote it must not write later either, not even once the
// other has gone: what it holds in memory may be older than the file, and writing it back would
// drop the other's pairings and move sequence numbers backwards.
TEST_F(PairingStoreLock, AStoreThatDidNotGetTheLockNeverTakesItLater) {
    auto first = std::make_unique<TPairingStore>(Path());
    TPairingStore late(Path());
    first->AddOrReplaceDevice("paired-later", "P", kSecretA);
    first.reset();

    ExpectRefused([&] { late.AddOrReplaceDevice("other", "Other", kSecretB); });
    EXPECT_FALSE(late.HoldsFileLock());
    // A store made now takes it.
    TPairingStore next(Path());
    EXPECT_TRUE(next.HoldsFileLock());
    EXPECT_EQ(next.DeviceCount(), 1);
}

// Loading writes only to give the file a server id; without the lock it does not.
TEST_F(PairingStoreLock, WithoutTheLockAFileWithoutAnIdIsNotGivenOne) {
    TPairingStore holder(Path());
    WriteAll(Path(), kBom + "[Notes]\nText=kept\n\n");
    const TFileIdentity before = IdentityOf(Path());
    EXPECT_THROW(TPairingStore second(Path()), EFileLockedError);
    EXPECT_EQ(IdentityOf(Path()), before);
}

TEST_F(PairingStoreLock, AnotherProcessHoldsItUntilItEnds) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(ready[0]);
        try {
            TPairingStore store(Path());
            const char held = store.HoldsFileLock() ? 'h' : 'n';
            if (::write(ready[1], &held, 1) != 1)
                ::_exit(2);
            for (;;)
                ::pause();
        } catch (...) {
            ::_exit(3);
        }
    }
    ::close(ready[1]);
    char held = 0;
    ASSERT_EQ(::read(ready[0], &held, 1), 1);
    ::close(ready[0]);
    ASSERT_EQ(held, 'h');

    {
        TPairingStore here(Path());
        EXPECT_FALSE(here.HoldsFileLock());
        ExpectRefused([&] { here.ClearDevices(); });
    }
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    TPairingStore after(Path());
    EXPECT_TRUE(after.HoldsFileLock());
    after.ClearDevices();
}

TEST_F(PairingStoreLock, ALockFileThatCannotBeMadeIsTheReasonGiven) {
    const std::string path = FHome.File("missing/" + kFileName);
    try {
        TPairingStore store(path);
        ADD_FAILURE() << "a store without a folder wrote its file";
    } catch (const EFileError& error) {
        EXPECT_EQ(std::string(error.what()), "Cannot lock \"" + path + ".lock\": No such file or directory");
    }
}

TEST_F(PairingStoreLock, TheLockFileGoesWithTheStore) {
    {
        TPairingStore store(Path());
        EXPECT_EQ(FolderEntries(FHome.Path()), (std::vector<std::string>{kFileName, kFileName + ".lock"}));
    }
    EXPECT_EQ(FolderEntries(FHome.Path()), std::vector<std::string>{kFileName});
}

} // namespace
} // namespace qv
