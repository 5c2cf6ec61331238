// The pairing window on a steady clock the test moves: opening, closing, its countdown, the check of a
// PAIR request against it (TryPair), and the text of its QR code.
#include "TempFolder.h"
#include "UnwritableFolder.h"
#include "uDurableFile.h"
#include "uLinkRequests.h"
#include "uPairingSlot.h"
#include "uPairingStore.h"
#include "uProtocolGrammar.h"
#include "uQVCrypto.h"
#include "uText.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <ostream>
#include <string>

namespace qv {
namespace {

using namespace std::chrono_literals;
using std::chrono::steady_clock;

bool IsLowerHex(const std::string& text, std::size_t length) {
    return IsHexField(text, length) && AsciiLowerCase(text) == text;
}

class PairingSlot : public ::testing::Test {
protected:
    // The clock starts far from its epoch, so that "no window" (a zero expiry) is long past.
    steady_clock::time_point FNow = steady_clock::time_point(1000h);
    TPairingSlot FSlot{[this] { return FNow; }};
};

TEST_F(PairingSlot, OpensWithAFreshIdAndSecretFor120Seconds) {
    EXPECT_FALSE(FSlot.State().HasWindow());
    const auto wallBefore = std::chrono::system_clock::now();
    FSlot.Open();
    const auto wallAfter = std::chrono::system_clock::now();
    const TPairingSlotState state = FSlot.State();
    EXPECT_TRUE(IsLowerHex(state.PairingId, 32)) << state.PairingId;
    EXPECT_TRUE(IsLowerHex(state.PairingSecret, 64)) << state.PairingSecret.str();
    EXPECT_EQ(state.ExpiresAt, FNow + 120s);
    // The phone is told the same moment in Unix seconds.
    const auto unix = [](std::chrono::system_clock::time_point t) {
        return std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count();
    };
    EXPECT_GE(state.UnixExpiresAt, unix(wallBefore) + 120);
    EXPECT_LE(state.UnixExpiresAt, unix(wallAfter) + 120);

    // Add Device again: a new window replaces the old one, with new values.
    FNow += 30s;
    FSlot.Open();
    const TPairingSlotState again = FSlot.State();
    EXPECT_NE(again.PairingId, state.PairingId);
    EXPECT_NE(again.PairingSecret, state.PairingSecret);
    EXPECT_EQ(again.ExpiresAt, FNow + 120s);

    FSlot.Close();
    const TPairingSlotState closed = FSlot.State();
    EXPECT_FALSE(closed.HasWindow());
    EXPECT_EQ(closed.PairingSecret, "");
    EXPECT_EQ(closed.UnixExpiresAt, 0);
    EXPECT_FALSE(closed.IsOpenAt(FNow));
}

TEST_F(PairingSlot, OpenAndSecondsLeftAlongTheCountdown) {
    FSlot.Open();
    const TPairingSlotState state = FSlot.State();
    struct TRow {
        steady_clock::duration After;
        bool Open;
        long long SecondsLeft;
    };
    const TRow rows[] = {
        {0s, true, 120},     {500ms, true, 119}, {1s, true, 119},      {119s, true, 1},
        {119999ms, true, 0}, {120s, false, 0},   {120001ms, false, 0}, {1h, false, 0},
    };
    for (const TRow& row : rows) {
        const auto at = FNow + row.After;
        EXPECT_EQ(state.IsOpenAt(at), row.Open) << std::chrono::duration<double>(row.After).count() << " s";
        EXPECT_EQ(state.SecondsLeftAt(at), row.SecondsLeft)
            << std::chrono::duration<double>(row.After).count() << " s";
    }
    // No window: nothing left, whatever the time.
    EXPECT_EQ(TPairingSlotState{}.SecondsLeftAt(FNow), 0);
    EXPECT_EQ(TPairingSlotState{}.SecondsLeftAt(steady_clock::time_point{}), 0);
}

TEST_F(PairingSlot, OpenForAnotherLength) {
    FSlot.Open(5s);
    EXPECT_EQ(FSlot.State().ExpiresAt, FNow + 5s);
    EXPECT_EQ(FSlot.State().SecondsLeftAt(FNow), 5);
}

// ---- TryPair ---------------------------------------------------------------------------------

constexpr const char* kWindowClosed = "pairing window is closed";

class TryPair : public PairingSlot {
protected:
    testing::TTempFolder FFolder;
    TPairingStore FStore{FFolder.File(".quorvane_server_security.ini")};

    // A request for the open window, proved with `secret` over its fields as sent.
    TPairRequest RequestFor(const std::string& pairingId, const std::string& secret,
                            const std::string& deviceId = "phone-0001") {
        TPairRequest request;
        request.PairingId = pairingId;
        request.DeviceId = deviceId;
        request.DeviceName = "Lab phone";
        request.NameField = Base64UrlEncode(TBytes(request.DeviceName.begin(), request.DeviceName.end()));
        request.Nonce = SecureRandomHex(16);
        request.Proof =
            HmacSha256Hex(HmacSha256Hex(secret, AuthKeyLabel),
                          CanonicalPairMessage(FStore.ServerId(), request.PairingId, request.DeviceId,
                                               request.NameField, request.Nonce));
        return request;
    }
    std::string Try(const TPairRequest& request, std::string& secret) {
        TSecretText handedOver;
        const std::string reason = FSlot.TryPair(request, FStore.ServerId(), FStore, handedOver);
        if (reason.empty()) {
            secret = handedOver.str();
        }
        return reason;
    }
};

struct TTryRow {
    const char* Name;
    bool OpenWindow;
    steady_clock::duration After; // since the window opened
    // Changes the good request for the window (its id and secret given).
    std::function<void(TPairRequest&, const TPairingSlotState&)> Mutate;
    const char* Reason; // empty: accepted
};

// Rows are named by their name in test output.
void PrintTo(const TTryRow& row, std::ostream* os) {
    *os << row.Name;
}

class TryPairRow : public TryPair, public ::testing::WithParamInterface<TTryRow> {};

TEST_P(TryPairRow, DecidesAgainstTheWindow) {
    const TTryRow& row = GetParam();
    if (row.OpenWindow) {
        FSlot.Open();
    }
    const TPairingSlotState window = FSlot.State();
    TPairRequest request = RequestFor(row.OpenWindow ? window.PairingId : std::string(32, 'e'),
                                      row.OpenWindow ? window.PairingSecret.str() : std::string(64, 'e'));
    if (row.Mutate) {
        row.Mutate(request, window);
    }
    FNow += row.After;
    std::string secret = "untouched";
    const std::string reason = Try(request, secret);
    EXPECT_EQ(reason, row.Reason);
    TPairedDevice stored;
    if (*row.Reason != '\0') {
        // Refused: nothing stored, and the window as it was (a lapsed one too: the countdown
        // clears it, not the handshake).
        EXPECT_EQ(secret, "untouched");
        EXPECT_FALSE(FStore.TryGetDevice(request.DeviceId, stored));
        EXPECT_EQ(FSlot.State().PairingId, window.PairingId);
        EXPECT_EQ(FSlot.State().PairingSecret, window.PairingSecret);
        return;
    }
    // Accepted: the phone stored with the window's secret, and the window consumed.
    EXPECT_EQ(secret, window.PairingSecret);
    ASSERT_TRUE(FStore.TryGetDevice(request.DeviceId, stored));
    EXPECT_EQ(stored, (TPairedDevice{request.DeviceId, "Lab phone", window.PairingSecret, 0}));
    EXPECT_FALSE(FSlot.State().HasWindow());
    std::string again;
    EXPECT_EQ(Try(request, again), kWindowClosed);
}

const TTryRow kTryRows[] = {
    {"Accepted", true, 0s, nullptr, ""},
    {"AcceptedOneTickBeforeExpiry", true, 120s - steady_clock::duration(1), nullptr, ""},
    // The id is compared in either case, but the proof covers it as sent.
    {"ProofOverTheIdInAnotherCase", true, 1s,
     [](TPairRequest& r, const TPairingSlotState&) { r.PairingId = AsciiUpperCase(r.PairingId); },
     "pairing authentication failed"},
    {"NoWindowEverOpened", false, 0s, nullptr, kWindowClosed},
    {"LapsedButNotClearedAtExpiry", true, 120s, nullptr, kWindowClosed},
    {"LapsedButNotClearedAfterExpiry", true, 10min, nullptr, kWindowClosed},
    {"LapsedWithAnotherPairingId", true, 121s,
     [](TPairRequest& r, const TPairingSlotState&) { r.PairingId = std::string(32, '0'); }, kWindowClosed},
    {"AnotherPairingId", true, 1s,
     [](TPairRequest& r, const TPairingSlotState&) { r.PairingId = std::string(32, '0'); },
     "pairing ID rejected"},
    {"AnotherPairingIdAndAnotherProof", true, 1s,
     [](TPairRequest& r, const TPairingSlotState&) {
         r.PairingId = std::string(32, '0');
         r.Proof = std::string(64, 'c');
     },
     "pairing ID rejected"},
    {"ProofFromAnotherSecret", true, 1s,
     [](TPairRequest& r, const TPairingSlotState&) { r.Proof = std::string(64, 'c'); },
     "pairing authentication failed"},
    {"ProofOverAnotherNonce", true, 1s,
     [](TPairRequest& r, const TPairingSlotState&) { r.Nonce = std::string(32, '1'); },
     "pairing authentication failed"},
    {"ProofOverAnotherDevice", true, 1s,
     [](TPairRequest& r, const TPairingSlotState&) { r.DeviceId = "phone-0002"; },
     "pairing authentication failed"},
};

INSTANTIATE_TEST_SUITE_P(Rows, TryPairRow, ::testing::ValuesIn(kTryRows),
                         [](const auto& test) { return std::string(test.param.Name); });

// The pairing id and the proof are compared without regard to case, the proof being computed over
// the id as sent.
TEST_F(TryPair, PairingIdAndProofInUpperCaseAreAccepted) {
    FSlot.Open();
    const TPairingSlotState window = FSlot.State();
    TPairRequest request = RequestFor(AsciiUpperCase(window.PairingId), window.PairingSecret);
    request.Proof = AsciiUpperCase(request.Proof);
    std::string secret;
    EXPECT_EQ(Try(request, secret), "");
    EXPECT_EQ(secret, window.PairingSecret);
}

// Pairing a device id again replaces its name and secret and starts its sequence again.
TEST_F(TryPair, PairingAStoredDeviceAgainReplacesIt) {
    FStore.AddOrReplaceDevice("phone-0001", "Old name", std::string(64, 'a'));
    TPairedDevice device;
    std::string reason;
    ASSERT_TRUE(FStore.AuthenticateAndAdvance(
        "phone-0001", 9, "m", HmacSha256Hex(HmacSha256Hex(std::string(64, 'a'), AuthKeyLabel), "m"), device,
        reason))
        << reason;
    FSlot.Open();
    const TPairingSlotState window = FSlot.State();
    std::string secret;
    ASSERT_EQ(Try(RequestFor(window.PairingId, window.PairingSecret), secret), "");
    ASSERT_TRUE(FStore.TryGetDevice("phone-0001", device));
    EXPECT_EQ(device, (TPairedDevice{"phone-0001", "Lab phone", window.PairingSecret, 0}));
}

// A store that cannot save raises, and the window stays open for the phone to try again.
TEST_F(TryPair, StoreThatCannotSaveLeavesTheWindowOpen) {
    FSlot.Open();
    const TPairingSlotState window = FSlot.State();
    const TPairRequest request = RequestFor(window.PairingId, window.PairingSecret);
    std::string secret = "untouched";
    {
        testing::TUnwritableFolder readOnly(FFolder.Path());
        if (!readOnly.Engaged()) {
            GTEST_SKIP() << "cannot make the folder refuse files here";
        }
        EXPECT_THROW(Try(request, secret), EFileError);
    }
    EXPECT_EQ(secret, "untouched");
    EXPECT_EQ(FSlot.State().PairingId, window.PairingId);
    EXPECT_EQ(FSlot.State().PairingSecret, window.PairingSecret);
    // Once the folder takes files again, the same request pairs.
    EXPECT_EQ(Try(request, secret), "");
    EXPECT_FALSE(FSlot.State().HasWindow());
}

// ---- The QR code's text --------------------------------------------------------------------------

const std::string kServerId = "0123456789abcdef0123456789abcdef";

struct TPayloadRow {
    const char* Name;
    std::string Address;
    int Port;
    bool Window;
    steady_clock::duration After; // since the window opened
    bool Complete;
};

// Rows are named by their name in test output.
void PrintTo(const TPayloadRow& row, std::ostream* os) {
    *os << row.Name;
}

class PayloadText : public PairingSlot, public ::testing::WithParamInterface<TPayloadRow> {};

TEST_P(PayloadText, IsCompleteOrEmpty) {
    const TPayloadRow& row = GetParam();
    if (row.Window) {
        FSlot.Open();
    }
    const TPairingSlotState state = FSlot.State();
    const std::string text = PairingPayloadText(kServerId, row.Address, row.Port, state, FNow + row.After);
    if (!row.Complete) {
        EXPECT_EQ(text, "");
        return;
    }
    EXPECT_EQ(text, "QV3PAIR|" + kServerId + "|" + row.Address + "|" + std::to_string(row.Port) + "|" +
                        state.PairingId + "|" + state.PairingSecret.str() + "|" +
                        std::to_string(state.UnixExpiresAt));
}

const TPayloadRow kPayloadRows[] = {
    {"Complete", "192.168.1.20", 8888, true, 0s, true},
    {"LowestPort", "192.168.1.20", 1, true, 0s, true},
    {"HighestPort", "192.168.1.20", 65535, true, 0s, true},
    {"LastMomentOfTheWindow", "10.0.0.7", 8890, true, 119s, true},
    {"NoAddress", "", 8888, true, 0s, false},
    {"PortZero", "192.168.1.20", 0, true, 0s, false},
    {"Port65536", "192.168.1.20", 65536, true, 0s, false},
    {"NegativePort", "192.168.1.20", -1, true, 0s, false},
    {"NoWindow", "192.168.1.20", 8888, false, 0s, false},
    {"WindowLapsed", "192.168.1.20", 8888, true, 120s, false},
};

INSTANTIATE_TEST_SUITE_P(Rows, PayloadText, ::testing::ValuesIn(kPayloadRows),
                         [](const auto& test) { return std::string(test.param.Name); });

TEST_F(PairingSlot, PayloadOfAClosedWindowIsEmpty) {
    FSlot.Open();
    FSlot.Close();
    EXPECT_EQ(PairingPayloadText(kServerId, "192.168.1.20", 8888, FSlot.State(), FNow), "");
}

} // namespace
} // namespace qv
