// The security file is believed only when it is the user's own: a file or link that another user
// could have planted (holding a server id and a device secret they know), a FIFO, a device or an
// oversized file makes the store fail with the reason, load no device and write nothing; the
// user's own link to the user's own file keeps working, and writes go to the file it leads to.
#include "ForeignFiles.h"
#include "StoreTestSupport.h"
#include "uDurableFile.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace qv {
namespace {

using namespace qv::testing;

const std::string kPlantedId = "0123456789abcdef0123456789abcdef";
const std::string kPlantedFile =
    kBom + "[Server]\nId=" + kPlantedId + "\n\n" + DeviceSection("attacker", "Boss", kSecretA, "0");

// What is at a path, without following a link, and what the file it leads to holds.
struct TPlace {
    mode_t Type = 0;
    TFileIdentity Leads;
    bool operator==(const TPlace&) const = default;
};

TPlace PlaceOf(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return {};
    TPlace place{static_cast<mode_t>(st.st_mode & S_IFMT), {}};
    // A FIFO or a device is never opened here: reading it is what must not happen.
    struct stat target {};
    if (::stat(path.c_str(), &target) == 0 && S_ISREG(target.st_mode))
        place.Leads = IdentityOf(path);
    return place;
}

class PairingStoreTrust : public ::testing::TestWithParam<TPlantedCase> {
protected:
    void SetUp() override {
        if (GetParam().NeedsRoot && !OtherUser())
            GTEST_SKIP() << "only root can make a file of another user here";
        Plant(GetParam(), Path(), FElsewhere.Path(), kPlantedFile);
    }
    std::string Path() const { return FHome.File(kFileName); }

    TTempFolder FHome;
    TTempFolder FElsewhere;
};

TEST_P(PairingStoreTrust, LoadsOnlyTheUsersOwnFileAndNeverWritesOverAnother) {
    const TPlace before = PlaceOf(Path());
    const std::vector<std::string> elsewhereBefore = FolderEntries(FElsewhere.Path());
    std::optional<TFileDistrust> refused;
    std::string message;
    int devices = -1;
    TPairedDevice planted;
    bool plantedLoaded = false;
    ASSERT_TRUE(FinishesInTime(Path(), [&] {
        try {
            TPairingStore store(Path());
            devices = store.DeviceCount();
            plantedLoaded = store.TryGetDevice("attacker", planted);
            if (plantedLoaded)
                store.AddOrReplaceDevice("phone", "Ann's phone", kSecretB);
        } catch (const EUntrustedFileError& e) {
            refused = e.Distrust();
            message = e.what();
        }
    })) << "the start blocked on the file";

    EXPECT_EQ(refused, GetParam().Refused) << message;
    if (GetParam().Refused) {
        EXPECT_EQ(devices, -1) << "a store came up on a refused file";
        EXPECT_EQ(PlaceOf(Path()), before) << "the refused file was written over or replaced";
        EXPECT_EQ(FolderEntries(FElsewhere.Path()), elsewhereBefore);
        // Nothing new beside it but the lock file: no temporary file, no replacement.
        std::vector<std::string> beside = FolderEntries(FHome.Path());
        std::erase(beside, kFileName + ".lock");
        EXPECT_EQ(beside, std::vector<std::string>{kFileName});
        return;
    }
    // The user's own link: read through it, written through it, and still a link.
    EXPECT_TRUE(plantedLoaded);
    EXPECT_EQ(devices, 1);
    struct stat st {};
    ASSERT_EQ(::lstat(Path().c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link was replaced by a file";
    TPairingStore again(Path());
    EXPECT_EQ(again.ServerId(), kPlantedId);
    EXPECT_EQ(again.DeviceCount(), 2);
}

INSTANTIATE_TEST_SUITE_P(Planted, PairingStoreTrust, ::testing::ValuesIn(kPlantedCases),
                         [](const auto& planted) { return std::string(planted.param.Name); });

// A file that turns foreign after the start (its mode opened up) is not written over either.
TEST(PairingStoreTrustLater, AWriteOverAFileThatBecameWritableByOthersIsRefused) {
    TTempFolder home;
    const std::string path = home.File(kFileName);
    TPairingStore store(path);
    ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
    const TFileIdentity before = IdentityOf(path);
    EXPECT_THROW(store.AddOrReplaceDevice("phone", "Ann's phone", kSecretA), EUntrustedFileError);
    EXPECT_EQ(IdentityOf(path), before);
}

} // namespace
} // namespace qv
