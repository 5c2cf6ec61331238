#include "StoreTestSupport.h"
#include "UnwritableFolder.h"
#include "uDurableFile.h"
#include "uIniFile.h"
#include "uText.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>

namespace qv {
namespace {

using namespace qv::testing;

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

bool IsLowerHex32(const std::string& s) {
    return s.size() == 32 && s.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// Each test gets its own home folder and runs with a umask of 0, so that any mode other than 0600
// that the store let through would show.
class PairingStoreTest : public ::testing::Test {
protected:
    PairingStoreTest() : FOldUmask(::umask(0)) {}
    ~PairingStoreTest() override { ::umask(FOldUmask); }

    std::string Path() const { return FHome.File(kFileName); }
    // As the store leaves it: a file others may write to would not be read at all.
    void Put(const std::string& text) const {
        WriteAll(Path(), text);
        ASSERT_EQ(::chmod(Path().c_str(), 0600), 0);
    }
    std::string Text() const { return ReadAll(Path()); }
    void ExpectOwnerOnly() const { EXPECT_EQ(PermissionBits(Path()), 0600u) << "mode of " << Path(); }

    TTempFolder FHome;
    mode_t FOldUmask;
};

// ---- first start and the server id ---------------------------------------------------------------

TEST_F(PairingStoreTest, FirstStartWritesANewIdAndASecondStartKeepsItWithoutWriting) {
    std::string id;
    {
        TPairingStore store(Path());
        id = store.ServerId();
        EXPECT_TRUE(IsLowerHex32(id)) << id;
        EXPECT_EQ(store.DeviceCount(), 0);
    }
    EXPECT_EQ(Text(), kBom + "[Server]\nId=" + id + "\n\n");
    ExpectOwnerOnly();
    const TFileIdentity before = IdentityOf(Path());
    TPairingStore again(Path());
    EXPECT_EQ(again.ServerId(), id);
    EXPECT_EQ(IdentityOf(Path()), before);
    // Beside the file only the lock file of the store that lives.
    EXPECT_EQ(FolderEntries(FHome.Path()), (std::vector<std::string>{kFileName, kFileName + ".lock"}));
}

TEST_F(PairingStoreTest, DefaultPlaceIsTheHomeFolder) {
    const char* old = std::getenv("HOME");
    const std::optional<std::string> oldHome = old ? std::optional<std::string>(old) : std::nullopt;
    ::setenv("HOME", (FHome.Path() + "/").c_str(), 1);
    EXPECT_EQ(TPairingStore::DefaultSettingsPath(), Path());
    {
        TPairingStore store;
        EXPECT_EQ(store.SettingsPath(), Path());
    }
    if (oldHome)
        ::setenv("HOME", oldHome->c_str(), 1);
    else
        ::unsetenv("HOME");
    EXPECT_NE(Text().find("[Server]\nId="), std::string::npos);
}

struct IdCase {
    const char* name;
    std::string idLine;              // the Server section's lines
    std::optional<std::string> kept; // the id the store keeps, or nothing when it must make a new one
    friend void PrintTo(const IdCase& c, std::ostream* os) { *os << c.name; }
};

class StoredServerId : public PairingStoreTest, public ::testing::WithParamInterface<IdCase> {};

TEST_P(StoredServerId, IsKeptOrReplacedAndWrittenAtOnce) {
    const IdCase& c = GetParam();
    const std::string notes = "[Notes]\nKeep=me\n\n";
    Put("[Server]\n" + c.idLine + "\n\n" + notes);
    const TFileIdentity before = IdentityOf(Path());
    TPairingStore store(Path());
    if (c.kept) {
        EXPECT_EQ(store.ServerId(), *c.kept);
        EXPECT_EQ(IdentityOf(Path()), before) << "a valid id must not be written";
        return;
    }
    EXPECT_TRUE(IsLowerHex32(store.ServerId())) << store.ServerId();
    EXPECT_NE(IdentityOf(Path()).inode, before.inode) << "a new id is written at once";
    const TIniImage image = TIniImage::Parse(Text());
    EXPECT_EQ(image.ReadString("Server", "Id", ""), store.ServerId());
    EXPECT_NE(Text().find(notes), std::string::npos);
    ExpectOwnerOnly();
    EXPECT_EQ(TPairingStore(Path()).ServerId(), store.ServerId());
}

const std::string kUpperId = "0123456789ABCDEF0123456789ABCDEF";

INSTANTIATE_TEST_SUITE_P(
    Table, StoredServerId,
    ::testing::Values(IdCase{"UpperCaseWithSpacesKeptAsIs", "Id=   " + kUpperId + "  ", kUpperId},
                      IdCase{"TabsAndControlsTrimmed", "Id=\t" + kUpperId + "\t\x01", kUpperId},
                      IdCase{"KeyInAnyCase", "iD=" + kUpperId, kUpperId},
                      IdCase{"ThirtyOneDigits", "Id=" + kUpperId.substr(1), std::nullopt},
                      IdCase{"ThirtyThreeDigits", "Id=" + kUpperId + "0", std::nullopt},
                      IdCase{"NonHexLetter", "Id=0123456789abcdeg0123456789abcdef", std::nullopt},
                      IdCase{"InnerSpace", "Id=0123456789abcdef 123456789abcdef", std::nullopt},
                      IdCase{"Empty", "Id=", std::nullopt}, IdCase{"Missing", "Other=1", std::nullopt}),
    [](const auto& test) { return test.param.name; });

// ---- loading device sections ---------------------------------------------------------------------

TEST_F(PairingStoreTest, LoadsDeviceSectionsByTheirRules) {
    const std::string secretUpper = AsciiUpperCase(kSecretB);
    Put("[Server]\nId=" + kUpperId + "\n\n" + "[device.lower]\nName=lower prefix\nSecret=" + kSecretA +
        "\nLastSequence=7\n\n" + "[Device.]\nName=no id\nSecret=" + kSecretA + "\n\n" +
        "[Device.short]\nSecret=" + kSecretA.substr(1) + "\n\n" + "[Device.long]\nSecret=" + kSecretA +
        "0\n\n" + "[Device.nothex]\nSecret=" + kSecretA.substr(1) + "x\n\n" +
        "[Device.nosecret]\nName=x\n\n" + "[Device.upper]\nName=a=b # ;c\nSecret=" + secretUpper + "\n\n" +
        "[Device.seq]\nSecret=" + kSecretA + "\nLastSequence= -42 \n\n" +
        "[Device.dup]\nName=first\nSecret=" + kSecretA + "\nLastSequence=1\n\n" +
        "[DEVICE.dup]\nName=second\nSecret=" + kSecretB + "\nLastSequence=2\n\n" +
        "[Device.Case]\nName=upper C\nSecret=" + kSecretA + "\n\n" + "[Device.case]\nName=lower c\nSecret=" +
        kSecretB + "\n\n" + "[Devices.other]\nSecret=" + kSecretA + "\n\n" +
        // A CR inside a value or a section name: the writer could not write the device again.
        "[Device.crname]\nName=bad\rname\nSecret=" + kSecretA + "\n\n" +
        "[Device.cr\rid]\nSecret=" + kSecretA + "\n\n" +
        // Blanks around a value, as INI readers read it.
        "[Device.spaced]\nName = Spaced phone \nSecret = " + kSecretB + "\t\nLastSequence = 5\n\n");
    TPairingStore store(Path());
    EXPECT_EQ(store.DeviceCount(), 7);
    const std::vector<TPairedDevice> expected = {
        {"lower", "lower prefix", kSecretA, 7},
        {"upper", "a=b # ;c", secretUpper, 0}, // secret kept as read
        {"seq", "", kSecretA, -42},
        {"dup", "second", kSecretB, 2}, // the later section wins
        {"Case", "upper C", kSecretA, 0},
        {"case", "lower c", kSecretB, 0},
        {"spaced", "Spaced phone", kSecretB, 5},
    };
    for (const TPairedDevice& want : expected) {
        TPairedDevice got;
        EXPECT_TRUE(store.TryGetDevice(want.DeviceId, got)) << want.DeviceId;
        EXPECT_EQ(got, want);
    }
    for (const std::string id :
         {"", "short", "long", "nothex", "nosecret", "other", "s.other", "LOWER", "crname", "cr\rid"}) {
        TPairedDevice got{"x", "y", "z", 1};
        EXPECT_FALSE(store.TryGetDevice(id, got)) << id;
        EXPECT_EQ(got, TPairedDevice{});
    }
}

TEST_F(PairingStoreTest, SkippedSectionsAreGoneAndPrefixesNormalisedAfterTheNextWrite) {
    Put("[Server]\nId=" + kUpperId + "\n\n" + "[device.X]\nName=n\nSecret=" + kSecretA +
        "\nLastSequence=3\n\n" + "[Device.]\nSecret=" + kSecretA + "\n\n" + "[Device.bad]\nSecret=" +
        kSecretA.substr(1) + "\n\n" + "[Device.cr]\nName=carriage\rreturn\nSecret=" + kSecretA + "\n\n");
    TPairingStore store(Path());
    store.AddOrReplaceDevice("Y", "why", kSecretB);
    EXPECT_EQ(Text(), kBom + "[Server]\nId=" + kUpperId + "\n\n" + DeviceSection("X", "n", kSecretA, "3") +
                          DeviceSection("Y", "why", kSecretB, "0"));
}

struct SequenceTextCase {
    const char* name;
    std::string text;
    std::int64_t value;
    friend void PrintTo(const SequenceTextCase& c, std::ostream* os) { *os << c.name; }
};

class StoredLastSequence : public PairingStoreTest, public ::testing::WithParamInterface<SequenceTextCase> {};

TEST_P(StoredLastSequence, ReadsSignedDecimalElseZero) {
    const SequenceTextCase& c = GetParam();
    Put("[Server]\nId=" + kUpperId + "\n\n[Device.p]\nSecret=" + kSecretA + "\nLastSequence=" + c.text +
        "\n");
    TPairedDevice device;
    EXPECT_TRUE(TPairingStore(Path()).TryGetDevice("p", device));
    EXPECT_EQ(device.LastSequence, c.value);
}

INSTANTIATE_TEST_SUITE_P(
    Table, StoredLastSequence,
    ::testing::Values(SequenceTextCase{"Plain", "12", 12},
                      SequenceTextCase{"Largest", "9223372036854775807", kMax},
                      SequenceTextCase{"Smallest", "-9223372036854775808", kMin},
                      SequenceTextCase{"PlusSign", "+5", 5}, SequenceTextCase{"LeadingZeros", "007", 7},
                      SequenceTextCase{"Overflow", "9223372036854775808", 0},
                      SequenceTextCase{"Letters", "12a", 0}, SequenceTextCase{"Hex", "0x10", 0},
                      SequenceTextCase{"Fraction", "1.5", 0}, SequenceTextCase{"SignsOnly", "+-3", 0},
                      SequenceTextCase{"Empty", "", 0}),
    [](const auto& test) { return test.param.name; });

// ---- AuthenticateAndAdvance ----------------------------------------------------------------------

struct AuthCase {
    const char* name;
    std::string deviceId;
    std::int64_t sequence;
    std::string message; // canonical message the store checks
    std::string proof;   // what the phone sent
    bool accepted;
    std::string error;
    friend void PrintTo(const AuthCase& c, std::ostream* os) { *os << c.name; }
};

constexpr std::int64_t kStoredSequence = 5;

class Authenticate : public PairingStoreTest, public ::testing::WithParamInterface<AuthCase> {};

TEST_P(Authenticate, ChecksDeviceThenSequenceThenProof) {
    const AuthCase& c = GetParam();
    Put("[Server]\nId=" + kUpperId + "\n\n" + DeviceSection("phone-1", "Ann", kSecretA, "5") +
        DeviceSection("phone-2", "Bob", kSecretB, "0"));
    TPairingStore store(Path());
    const TFileIdentity before = IdentityOf(Path());
    TPairedDevice device{"stale", "stale", "stale", 99};
    std::string error = "stale";
    EXPECT_EQ(store.AuthenticateAndAdvance(c.deviceId, c.sequence, c.message, c.proof, device, error),
              c.accepted);
    EXPECT_EQ(error, c.error);

    TPairedDevice stored;
    const bool known = store.TryGetDevice(c.deviceId, stored);
    if (!known) {
        EXPECT_EQ(device, TPairedDevice{});
    } else {
        EXPECT_EQ(device, stored) << "ADevice is a copy of the stored record";
    }
    if (!c.accepted) {
        EXPECT_EQ(IdentityOf(Path()), before) << "failed checks never write";
        if (known) {
            EXPECT_EQ(stored.LastSequence, kStoredSequence);
        }
        return;
    }
    EXPECT_EQ(stored.LastSequence, c.sequence);
    // On the disk before the call returned: a new store reads it back.
    TPairedDevice reloaded;
    EXPECT_TRUE(TPairingStore(Path()).TryGetDevice(c.deviceId, reloaded));
    EXPECT_EQ(reloaded, stored);
    EXPECT_NE(Text().find("[Device.phone-1]\nName=Ann\nSecret=" + kSecretA +
                          "\nLastSequence=" + std::to_string(c.sequence) + "\n\n"),
              std::string::npos)
        << Text();
    ExpectOwnerOnly();
}

const std::string kGood = PhoneProof(kSecretA, CanonicalFor(6));

INSTANTIATE_TEST_SUITE_P(
    Table, Authenticate,
    ::testing::Values(
        AuthCase{"NextSequence", "phone-1", 6, CanonicalFor(6), kGood, true, ""},
        AuthCase{"JumpOfAThousand", "phone-1", 1005, CanonicalFor(1005),
                 PhoneProof(kSecretA, CanonicalFor(1005)), true, ""},
        AuthCase{"LargestSequence", "phone-1", kMax, "m", PhoneProof(kSecretA, "m"), true, ""},
        AuthCase{"UpperCaseProof", "phone-1", 6, CanonicalFor(6), AsciiUpperCase(kGood), true, ""},
        AuthCase{"EqualSequence", "phone-1", 5, CanonicalFor(5), PhoneProof(kSecretA, CanonicalFor(5)), false,
                 "sequence rejected"},
        AuthCase{"LowerSequence", "phone-1", 4, CanonicalFor(4), PhoneProof(kSecretA, CanonicalFor(4)), false,
                 "sequence rejected"},
        AuthCase{"NegativeSequence", "phone-1", kMin, "m", PhoneProof(kSecretA, "m"), false,
                 "sequence rejected"},
        AuthCase{"ReplayWithBadProofIsASequenceFault", "phone-1", 5, CanonicalFor(5), "00", false,
                 "sequence rejected"},
        AuthCase{"ProofOneCharacterShort", "phone-1", 6, CanonicalFor(6), kGood.substr(1), false,
                 "authentication failed"},
        AuthCase{"ProofOneCharacterLong", "phone-1", 6, CanonicalFor(6), kGood + "0", false,
                 "authentication failed"},
        AuthCase{"ProofOfAnotherMessage", "phone-1", 6, CanonicalFor(7), kGood, false,
                 "authentication failed"},
        AuthCase{"ProofWithAnotherSecret", "phone-1", 6, CanonicalFor(6),
                 PhoneProof(kSecretB, CanonicalFor(6)), false, "authentication failed"},
        AuthCase{"ProofKeyedByTheSecretItself", "phone-1", 6, CanonicalFor(6),
                 HmacSha256Hex(kSecretA, CanonicalFor(6)), false, "authentication failed"},
        AuthCase{"EmptyProof", "phone-1", 6, CanonicalFor(6), "", false, "authentication failed"},
        AuthCase{"UnknownDevice", "phone-3", 6, CanonicalFor(6), kGood, false, "unknown device"},
        AuthCase{"IdsMatchExactly", "PHONE-1", 6, CanonicalFor(6), kGood, false, "unknown device"}),
    [](const auto& test) { return test.param.name; });

TEST_F(PairingStoreTest, AnAcceptedSequenceCannotBeUsedAgainAfterARestart) {
    std::string error;
    TPairedDevice device;
    {
        TPairingStore store(Path());
        store.AddOrReplaceDevice("phone", "P", kSecretA);
        ASSERT_TRUE(
            store.AuthenticateAndAdvance("phone", 1, "m1", PhoneProof(kSecretA, "m1"), device, error));
        EXPECT_FALSE(
            store.AuthenticateAndAdvance("phone", 1, "m1", PhoneProof(kSecretA, "m1"), device, error));
        EXPECT_EQ(error, "sequence rejected");
    }
    TPairingStore restarted(Path());
    EXPECT_FALSE(
        restarted.AuthenticateAndAdvance("phone", 1, "m1", PhoneProof(kSecretA, "m1"), device, error));
    EXPECT_EQ(error, "sequence rejected");
    EXPECT_TRUE(
        restarted.AuthenticateAndAdvance("phone", 2, "m2", PhoneProof(kSecretA, "m2"), device, error));
    EXPECT_EQ(error, "");
}

// ---- AddOrReplaceDevice and ClearDevices ---------------------------------------------------------

TEST_F(PairingStoreTest, ReplacingADeviceResetsItsSequenceAndLowersTheSecret) {
    TPairingStore store(Path());
    store.AddOrReplaceDevice("phone", "Old name", kSecretA);
    TPairedDevice device;
    std::string error;
    ASSERT_TRUE(store.AuthenticateAndAdvance("phone", 50, "m", PhoneProof(kSecretA, "m"), device, error));
    store.AddOrReplaceDevice("phone", "New =#; name", AsciiUpperCase(kSecretB));
    EXPECT_TRUE(store.TryGetDevice("phone", device));
    EXPECT_EQ(device, (TPairedDevice{"phone", "New =#; name", kSecretB, 0}));
    EXPECT_EQ(store.DeviceCount(), 1);
    EXPECT_EQ(Text(), kBom + "[Server]\nId=" + store.ServerId() + "\n\n" +
                          DeviceSection("phone", "New =#; name", kSecretB, "0"));
    ExpectOwnerOnly();
    EXPECT_TRUE(store.AuthenticateAndAdvance("phone", 1, "m", PhoneProof(kSecretB, "m"), device, error));
}

TEST_F(PairingStoreTest, IdsThatDifferOnlyInCaseStayTwoDevicesOnDisk) {
    {
        TPairingStore store(Path());
        store.AddOrReplaceDevice("abcdefgh", "lower", kSecretA);
        store.AddOrReplaceDevice("ABCDEFGH", "upper", kSecretB);
    }
    TPairingStore store(Path());
    TPairedDevice lower, upper;
    EXPECT_EQ(store.DeviceCount(), 2);
    EXPECT_TRUE(store.TryGetDevice("abcdefgh", lower));
    EXPECT_TRUE(store.TryGetDevice("ABCDEFGH", upper));
    EXPECT_EQ(lower.SecretHex, kSecretA);
    EXPECT_EQ(upper.SecretHex, kSecretB);
}

// A name is one line of the file: a line break would forge sections, so it is refused before the
// device reaches memory (where it would make every later save fail).
TEST_F(PairingStoreTest, ANameWithALineBreakIsRefusedBeforeAnythingChanges) {
    TPairingStore store(Path());
    const TFileIdentity before = IdentityOf(Path());
    for (const auto& [id, name] : std::vector<std::pair<std::string, std::string>>{
             {"phone", "evil\n[Device.forged]\nSecret=" + kSecretB},
             {"phone", "cr\r"},
             {"pho\nne", "n"},
             {"phone ", "trailing blank in the id"}}) {
        EXPECT_THROW(store.AddOrReplaceDevice(id, name, kSecretA), std::invalid_argument) << name;
    }
    EXPECT_EQ(store.DeviceCount(), 0);
    EXPECT_EQ(IdentityOf(Path()), before);
}

TEST_F(PairingStoreTest, ClearDevicesKeepsTheServerSection) {
    std::string id;
    {
        TPairingStore store(Path());
        id = store.ServerId();
        store.AddOrReplaceDevice("a1234567", "A", kSecretA);
        store.AddOrReplaceDevice("b1234567", "B", kSecretB);
        store.ClearDevices();
        EXPECT_EQ(store.DeviceCount(), 0);
        TPairedDevice device;
        EXPECT_FALSE(store.TryGetDevice("a1234567", device));
    }
    EXPECT_EQ(Text(), kBom + "[Server]\nId=" + id + "\n\n");
    TPairingStore reloaded(Path());
    EXPECT_EQ(reloaded.ServerId(), id);
    EXPECT_EQ(reloaded.DeviceCount(), 0);
}

// ---- what the store does not own -----------------------------------------------------------------

TEST_F(PairingStoreTest, ForeignSectionsAndKeysSurviveEveryRewriteByteForByte) {
    const std::string head = "; kept by hand\n[Notes]\n; a comment\nText = spaced = value # not a comment\n"
                             "line without equals\n\nafter a blank=1\n\n";
    const std::string server = "[Server]\nOwner=ann\nId=" + kUpperId + "\n  Extra\t= x \n\n";
    const std::string tail = "[Zed]\nK=v\n\n";
    Put(kBom + head + server + "[device.old]\nName=o\nSecret=" + kSecretA + "\n\n" + tail);
    TPairingStore store(Path());
    TPairedDevice device;
    std::string error;
    const std::string kept = kBom + head + server + tail;
    const auto check = [&](const std::string& devices) {
        EXPECT_EQ(Text(), kept + devices);
        ExpectOwnerOnly();
    };
    store.AddOrReplaceDevice("new", "N", kSecretB);
    check(DeviceSection("new", "N", kSecretB, "0") + DeviceSection("old", "o", kSecretA, "0"));
    ASSERT_TRUE(store.AuthenticateAndAdvance("new", 9, "m", PhoneProof(kSecretB, "m"), device, error));
    check(DeviceSection("new", "N", kSecretB, "9") + DeviceSection("old", "o", kSecretA, "0"));
    store.ClearDevices();
    check("");
}

TEST_F(PairingStoreTest, AWorldReadableFileBecomesOwnerOnlyAtTheNextWrite) {
    Put("[Server]\nId=" + kUpperId + "\n");
    ASSERT_EQ(::chmod(Path().c_str(), 0644), 0);
    TPairingStore store(Path());
    store.AddOrReplaceDevice("phone", "P", kSecretA);
    ExpectOwnerOnly();
}

// ---- failures of the file layer ------------------------------------------------------------------

TEST_F(PairingStoreTest, CreateRaisesForAFileItCannotReadOrWrite) {
    std::filesystem::create_directory(Path()); // read() fails with EISDIR, also for root
    try {
        TPairingStore store(Path());
        FAIL() << "no exception";
    } catch (const EFileError& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot read \"" + Path() + "\": Is a directory");
    }
    WriteAll(FHome.File("plain"), "a file where a folder should be");
    const std::string below = FHome.File("plain/" + kFileName);
    try {
        TPairingStore store(below);
        FAIL() << "no exception";
    } catch (const EFileError& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot read \"" + below + "\": Not a directory");
    }
}

// A home folder that stops being writable while the server runs. Root writes into any folder
// whatever its mode, so the folder is replaced by a plain file (works for every user and shows the
// raise and the memory rules); the second case uses a read-only folder where the system allows one.
class UnwritableHome : public PairingStoreTest, public ::testing::WithParamInterface<bool> {};

TEST_P(UnwritableHome, SavesRaiseWithTheFileAndReasonAndMemoryKeepsWorking) {
    const bool replaceByFile = GetParam();
    const std::string home = FHome.File("home");
    std::filesystem::create_directory(home);
    const std::string path = home + "/" + kFileName;
    TPairingStore store(path);
    store.AddOrReplaceDevice("phone", "P", kSecretA);

    std::optional<TUnwritableFolder> readOnly;
    const std::string moved = FHome.File("moved");
    if (replaceByFile) {
        std::filesystem::rename(home, moved);
        WriteAll(home, "not a folder");
    } else {
        readOnly.emplace(home);
        if (!readOnly->Engaged())
            GTEST_SKIP() << "cannot make a folder read-only here";
    }
    const std::string reason = replaceByFile
                                   ? "Not a directory"
                                   : (::geteuid() == 0 ? "Operation not permitted" : "Permission denied");
    const auto expectRaise = [&](const std::function<void()>& call) {
        try {
            call();
            ADD_FAILURE() << "no exception";
        } catch (const EFileError& e) {
            const std::string message = e.what();
            EXPECT_NE(message.find("\"" + path + "\""), std::string::npos) << message;
            EXPECT_NE(message.find(reason), std::string::npos) << message;
        }
    };

    TPairedDevice device;
    std::string error;
    // Raises before it has a result.
    expectRaise([&] {
        (void)store.AuthenticateAndAdvance("phone", 7, "m", PhoneProof(kSecretA, "m"), device, error);
    });
    // The advance stays in force for the run: the same number is a replay now.
    EXPECT_FALSE(store.AuthenticateAndAdvance("phone", 7, "m", PhoneProof(kSecretA, "m"), device, error));
    EXPECT_EQ(error, "sequence rejected");
    expectRaise([&] { store.AddOrReplaceDevice("second", "S", kSecretB); });
    EXPECT_EQ(store.DeviceCount(), 2);
    expectRaise([&] { store.ClearDevices(); });
    EXPECT_EQ(store.DeviceCount(), 0);

    // Once the folder is writable again the file is as the last good save left it, and the next
    // save writes what memory holds.
    if (replaceByFile) {
        std::filesystem::remove(home);
        std::filesystem::rename(moved, home);
    } else {
        readOnly->Release();
    }
    EXPECT_EQ(FolderEntries(home), (std::vector<std::string>{kFileName, kFileName + ".lock"}));
    TPairedDevice onDisk;
    EXPECT_TRUE(TPairingStore(path).TryGetDevice("phone", onDisk));
    EXPECT_EQ(onDisk.LastSequence, 0);
    store.AddOrReplaceDevice("third", "T", kSecretB);
    TPairingStore reloaded(path);
    EXPECT_EQ(reloaded.DeviceCount(), 1);
    EXPECT_TRUE(reloaded.TryGetDevice("third", onDisk));
    EXPECT_EQ(reloaded.ServerId(), store.ServerId());
}

INSTANTIATE_TEST_SUITE_P(Cases, UnwritableHome, ::testing::Values(true, false),
                         [](const auto& test) { return test.param ? "ReplacedByAFile" : "ReadOnlyFolder"; });

// A phone's name is stored as the phone sent it: blanks at its ends and quotes survive a restart.
TEST_F(PairingStoreTest, NamesKeepTheirBlanksAndQuotesAcrossARestart) {
    const std::vector<std::string> names = {" spaced name ", "\tTabbed", "trailing ",
                                            "\" quoted \"",  "\"Bob\"",  " "};
    {
        TPairingStore store(Path());
        for (std::size_t i = 0; i < names.size(); ++i)
            store.AddOrReplaceDevice("phone-" + std::to_string(i), names[i], kSecretA);
    }
    TPairingStore again(Path());
    for (std::size_t i = 0; i < names.size(); ++i) {
        TPairedDevice device;
        ASSERT_TRUE(again.TryGetDevice("phone-" + std::to_string(i), device));
        EXPECT_EQ(device.DeviceName, names[i]);
    }
}

// A file near the size the store reads back (here a large section of another program's): the write
// that would push it over fails, and the file stays as it was, so the next start still loads it
// with every phone paired before.
TEST_F(PairingStoreTest, AWriteThatWouldOutgrowTheReadableFileFailsAndLeavesTheFile) {
    std::string id;
    {
        TPairingStore store(Path());
        store.AddOrReplaceDevice("phone-kept", "Kept", kSecretA);
        id = store.ServerId();
    }
    const std::string base = Text();
    // Room for a little less than one more device section.
    const std::string filler(kMaxOwnFileSize - base.size() - 100, 'x');
    Put(base + "[Other]\nBlob=" + filler + "\n");
    const std::string before = Text();
    ASSERT_LE(before.size(), kMaxOwnFileSize);
    {
        TPairingStore store(Path());
        EXPECT_THROW(store.AddOrReplaceDevice("phone-new", "A phone with a long name", kSecretB), EFileError);
        EXPECT_EQ(Text(), before);
    }
    TPairingStore again(Path());
    EXPECT_EQ(again.ServerId(), id);
    TPairedDevice device;
    EXPECT_TRUE(again.TryGetDevice("phone-kept", device));
    EXPECT_FALSE(again.TryGetDevice("phone-new", device));
}

} // namespace
} // namespace qv
