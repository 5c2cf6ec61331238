// Whether a wrong proof is refused in the same time wherever its first wrong character lies:
// ConstantTimeEquals on proof-sized texts and the store's whole check of a refused proof, each
// with the first character wrong against the last character wrong. An early-exit comparison is
// measured the same way as a reference: it shows what a difference the method can see.
//
//   bench_stress_timing [--samples N] [--batch N]
#include "TimingComparison.h"
#include "uPairingStore.h"
#include "uQVCrypto.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

const std::string kSecret = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
const std::string kMessage = "QV3|DATA|server|phone|1|PASTE|nonce|cipher|challenge";

// Swaps one character for another hex digit, so the length stays the same and the result is sure
// to differ from the input: '0' becomes '1', anything else becomes '0' ("a3" at 0 gives "03"). The
// index must lie inside the text.
std::string Altered(std::string text, std::size_t at) {
    text[at] = text[at] == '0' ? '1' : '0';
    return text;
}

void Print(const char* what, const qv::timing::TTimingFigures& f) {
    std::printf("  %-44s first wrong %9.1f ns, last wrong %9.1f ns, gap %6.2f ns (%5.2f %%), Welch t %7.2f "
                "(%d samples each)\n",
                what, f.MedianA, f.MedianB, qv::timing::Gap(f), 100.0 * f.RelativeDifference, f.WelchT,
                f.Samples);
}

} // namespace

int main(int argc, char** argv) {
    int samples = 4000, batch = 50;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string arg = argv[i];
        if (arg == "--samples")
            samples = std::max(10, std::atoi(argv[i + 1]));
        else if (arg == "--batch")
            batch = std::max(1, std::atoi(argv[i + 1]));
    }
    // Each measured result is stored here; a volatile write has to be carried out, so the
    // optimizer can't drop the comparisons as unused work.
    volatile bool sink = false;
    // The key is itself an HMAC of the secret over AuthKeyLabel, and the proof is the HMAC of the
    // message under that key. It comes out as 64 hex digits, so the two altered copies differ from
    // it at index 0 and index 63 only.
    const std::string proof = qv::HmacSha256Hex(qv::HmacSha256Hex(kSecret, qv::AuthKeyLabel), kMessage);
    const std::string firstWrong = Altered(proof, 0), lastWrong = Altered(proof, proof.size() - 1);

    std::printf("timing of refused proofs (%zu hex digits): medians per call\n", proof.size());
    // This gap is the yardstick for both later verdicts, so it has to be measured first and with
    // the same proofs.
    const auto reference = qv::timing::CompareTimings(
        [&] { sink = qv::timing::EarlyExitEquals(proof, firstWrong); },
        [&] { sink = qv::timing::EarlyExitEquals(proof, lastWrong); }, samples, batch);
    Print("early-exit comparison (reference)", reference);
    const auto compare =
        qv::timing::CompareTimings([&] { sink = qv::ConstantTimeEquals(proof, firstWrong); },
                                   [&] { sink = qv::ConstantTimeEquals(proof, lastWrong); }, samples, batch);
    Print("ConstantTimeEquals", compare);
    bool same = qv::timing::SameTime(compare, reference);

    // The process id keeps runs going on at the same time out of each other's folder.
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("qv-timing-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    {
        qv::TPairingStore store((folder / ".quorvane_server_security.ini").string());
        // Registered with the same secret the proof was derived from.
        store.AddOrReplaceDevice("phone", "Phone", kSecret);
        qv::TPairedDevice device;
        std::string error;
        // Both sides pass the same device, sequence and message, so only the place of the wrong
        // character differs. The batch is a tenth of the one above: 50 gives 5, and anything under
        // 10 would divide to 0, hence the floor of 1.
        const auto check = qv::timing::CompareTimings(
            [&] { sink = store.AuthenticateAndAdvance("phone", 1, kMessage, firstWrong, device, error); },
            [&] { sink = store.AuthenticateAndAdvance("phone", 1, kMessage, lastWrong, device, error); },
            samples, std::max(1, batch / 10));
        Print("TPairingStore::AuthenticateAndAdvance refused", check);
        same = same && qv::timing::SameTime(check, reference);
    }
    // The store went out of scope with the block above, so it is destroyed before its folder is
    // deleted.
    std::filesystem::remove_all(folder);
    std::printf("  threshold: each gap below %.0f %% of the reference gap (%.2f ns): %s\n",
                100 * qv::timing::kLeakShareOfReference, qv::timing::Gap(reference),
                same ? "same time whichever character is wrong" : "TIME DEPENDS ON WHERE THE PROOF IS WRONG");
    return same ? 0 : 1;
}
