// The phone's state file: what it holds, that it is owner-only from the start, that a damaged file
// is refused as a whole, and that sequence numbers taken from it are never handed out twice.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "TempFolder.h"
#include "uPhoneState.h"

namespace qv {
namespace {

using testing::PermissionBits;
using testing::ReadAll;
using testing::TTempFolder;
using testing::TUmask;
using testing::WriteAll;

TPhoneState SampleState() {
    TPhoneState state;
    state.ServerId = "0123456789abcdef0123456789abcdef";
    state.Host = "127.0.0.1";
    state.Port = 8890;
    state.DeviceId = "phone-under-test";
    state.DeviceName = "Ann's phone \xE6\x89\x8B\xE6\xA9\x9F";
    state.SecretHex = std::string(64, 'a');
    state.LastSequence = 41;
    return state;
}

TEST(PhoneState, SavedFileReadsBackAndIsOwnerOnlyWhateverTheUmask) {
    TTempFolder folder;
    const std::string path = folder.File("phones/phone.ini"); // the folder is made on the way
    {
        TUmask permissive(0);
        std::string error;
        ASSERT_TRUE(SavePhoneState(path, SampleState(), error)) << error;
    }
    EXPECT_EQ(PermissionBits(path), 0600u);
    EXPECT_EQ(PermissionBits(folder.File("phones")), 0700u);

    TPhoneState read;
    std::string error;
    ASSERT_TRUE(LoadPhoneState(path, read, error)) << error;
    const TPhoneState expected = SampleState();
    EXPECT_EQ(read.ServerId, expected.ServerId);
    EXPECT_EQ(read.Host, expected.Host);
    EXPECT_EQ(read.Port, expected.Port);
    EXPECT_EQ(read.DeviceId, expected.DeviceId);
    EXPECT_EQ(read.DeviceName, expected.DeviceName);
    EXPECT_EQ(read.SecretHex, expected.SecretHex);
    EXPECT_EQ(read.LastSequence, expected.LastSequence);

    const std::string text = ReadAll(path);
    EXPECT_NE(text.find("[Phone]\n"), std::string::npos);
    EXPECT_NE(text.find("LastSequence=41\n"), std::string::npos);
    EXPECT_EQ(testing::FolderEntries(folder.File("phones")),
              (std::vector<std::string>{"phone.ini", "phone.ini.lock"}))
        << "no temporary file is left behind";
}

TEST(PhoneState, ReplacingAFileThatWasLeftOpenToOthersMakesItOwnerOnly) {
    TTempFolder folder;
    const std::string path = folder.File("phone.ini");
    WriteAll(path, "old");
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
    std::string error;
    ASSERT_TRUE(SavePhoneState(path, SampleState(), error)) << error;
    EXPECT_EQ(PermissionBits(path), 0600u);
}

TEST(PhoneState, MissingFileSaysToPairFirst) {
    TTempFolder folder;
    TPhoneState state;
    std::string error;
    EXPECT_FALSE(LoadPhoneState(folder.File("none.ini"), state, error));
    EXPECT_NE(error.find("pair first"), std::string::npos) << error;
}

TEST(PhoneState, DefaultPathIsUnderTheHomeFolder) {
    EXPECT_EQ(PhoneStatePathIn("/home/ann"), "/home/ann/.qv-phone/phone.ini");
    EXPECT_EQ(PhoneStatePathIn("/home/ann/"), "/home/ann/.qv-phone/phone.ini");
    EXPECT_EQ(PhoneStatePathIn(""), "");
}

struct TDamage {
    const char* Label;
    std::string Key;   // the line to change
    std::string Value; // its new value; "<drop>" removes the line
};
// Cases are named by their label in test output.
void PrintTo(const TDamage& c, std::ostream* os) {
    *os << c.Label;
}

class PhoneStateDamage : public ::testing::TestWithParam<TDamage> {};

TEST_P(PhoneStateDamage, IsRefusedNamingTheKey) {
    std::string text = PhoneStateToText(SampleState());
    const std::string key = GetParam().Key + "=";
    const std::size_t at = text.find(key);
    ASSERT_NE(at, std::string::npos);
    const std::size_t end = text.find('\n', at);
    text.replace(at, end - at + 1, GetParam().Value == "<drop>" ? "" : key + GetParam().Value + "\n");

    TPhoneState state;
    std::string error;
    EXPECT_FALSE(PhoneStateFromText(text, state, error));
    EXPECT_NE(error.find(GetParam().Key), std::string::npos) << error;
    EXPECT_TRUE(state.SecretHex.empty()) << "a damaged file is not half used";
}

INSTANTIATE_TEST_SUITE_P(Cases, PhoneStateDamage,
                         ::testing::Values(TDamage{"NoServerId", "ServerId", "<drop>"},
                                           TDamage{"ShortServerId", "ServerId", "0123"},
                                           TDamage{"EmptyHost", "Host", ""}, TDamage{"PortZero", "Port", "0"},
                                           TDamage{"PortText", "Port", "http"},
                                           TDamage{"NoDeviceId", "DeviceId", "<drop>"},
                                           TDamage{"ShortDeviceId", "DeviceId", "abc"},
                                           TDamage{"ShortSecret", "Secret", "abcd"},
                                           TDamage{"NoSecret", "Secret", "<drop>"},
                                           TDamage{"NegativeSequence", "LastSequence", "-1"},
                                           TDamage{"SequenceOverflow", "LastSequence", "9223372036854775808"},
                                           TDamage{"NoSequence", "LastSequence", "<drop>"}),
                         [](const ::testing::TestParamInfo<TDamage>& test) { return test.param.Label; });

TEST(PhoneStateSequences, AreStoredBeforeTheyAreHandedOut) {
    TTempFolder folder;
    const std::string path = folder.File("phone.ini");
    std::string error;
    ASSERT_TRUE(SavePhoneState(path, SampleState(), error)) << error;

    std::int64_t first = 0;
    TPhoneState state;
    ASSERT_TRUE(ReservePhoneSequences(path, 1, first, state, error)) << error;
    EXPECT_EQ(first, 42);
    ASSERT_TRUE(ReservePhoneSequences(path, 100, first, state, error)) << error;
    EXPECT_EQ(first, 43);
    EXPECT_EQ(state.LastSequence, 142);

    TPhoneState read;
    ASSERT_TRUE(LoadPhoneState(path, read, error));
    EXPECT_EQ(read.LastSequence, 142) << "the whole reservation is on disk";
}

TEST(PhoneStateSequences, RefuseToPassTheLargestNumber) {
    TTempFolder folder;
    const std::string path = folder.File("phone.ini");
    TPhoneState state = SampleState();
    state.LastSequence = 9223372036854775806;
    std::string error;
    ASSERT_TRUE(SavePhoneState(path, state, error));
    std::int64_t first = 0;
    EXPECT_FALSE(ReservePhoneSequences(path, 2, first, state, error));
    ASSERT_TRUE(ReservePhoneSequences(path, 1, first, state, error)) << error;
    EXPECT_EQ(first, 9223372036854775807);
    EXPECT_FALSE(ReservePhoneSequences(path, 1, first, state, error));
    EXPECT_NE(error.find("used up"), std::string::npos);
}

// Several takers on one file (threads here; processes alike): every number goes to exactly one.
TEST(PhoneStateSequences, ConcurrentTakersNeverShareANumber) {
    TTempFolder folder;
    const std::string path = folder.File("phone.ini");
    TPhoneState initial = SampleState();
    initial.LastSequence = 0;
    std::string error;
    ASSERT_TRUE(SavePhoneState(path, initial, error));

    constexpr int kThreads = 6;
    constexpr int kEach = 25;
    std::vector<std::vector<std::int64_t>> taken(kThreads);
    std::vector<std::string> errors(kThreads);
    {
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] {
                for (int i = 0; i < kEach; ++i) {
                    std::int64_t first = 0;
                    TPhoneState state;
                    if (!ReservePhoneSequences(path, 1, first, state, errors[t]))
                        return;
                    taken[t].push_back(first);
                }
            });
        for (std::thread& thread : threads)
            thread.join();
    }
    std::set<std::int64_t> all;
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(errors[t], "");
        EXPECT_TRUE(std::is_sorted(taken[t].begin(), taken[t].end()));
        all.insert(taken[t].begin(), taken[t].end());
    }
    EXPECT_EQ(all.size(), std::size_t{kThreads * kEach}) << "a number was handed out twice";
    TPhoneState read;
    ASSERT_TRUE(LoadPhoneState(path, read, error));
    EXPECT_EQ(read.LastSequence, kThreads * kEach);
}

} // namespace
} // namespace qv
