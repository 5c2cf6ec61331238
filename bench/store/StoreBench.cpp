// Accepted AuthenticateAndAdvance calls per second against the bare crash-safe write of a file of the
// same size (temporary file, flush, rename, folder flush), on the disk of the working directory (or
// of QV_BENCH_DIR). The store's figure includes its lock, the two MACs, re-reading and parsing the
// file and building the new text; the ratio store/bare shows what that costs beside the disk.
//
// Two measurements of the same ratio: the two benchmarks one after the other (median of the
// repetitions), and one loop that alternates a store call and a bare write, which is less exposed to
// other load on a shared disk changing between the two.
#include "uDurableFile.h"
#include "uPairingStore.h"
#include "uQVCrypto.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

const std::string kSecret = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
const std::string kMessage = "QV3|DATA|server|phone-0|seq|PASTE|nonce|cipher|challenge";

class TBenchFolder {
public:
    TBenchFolder() {
        const char* base = std::getenv("QV_BENCH_DIR");
        std::string pattern = (std::filesystem::path(base ? base : ".") / "qv-store-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) {
            std::perror("mkdtemp");
            std::exit(1);
        }
        FPath = pattern;
    }
    ~TBenchFolder() { std::filesystem::remove_all(FPath); }
    std::string File(const std::string& name) const { return FPath + "/" + name; }

private:
    std::string FPath;
};

// A store as a server with three paired phones has it, and the text of its file.
struct TFixture {
    TBenchFolder folder;
    qv::TPairingStore store{folder.File(".quorvane_server_security.ini")};
    std::string proof;
    std::int64_t sequence = 0;
    std::string barePath = folder.File("bare.ini");
    std::string bareText;

    TFixture() {
        for (const char* id : {"phone-0", "phone-1", "phone-2"})
            store.AddOrReplaceDevice(id, "Phone of someone", kSecret);
        proof = qv::HmacSha256Hex(qv::DeriveAuthKeyHex(kSecret), kMessage);
        // Sequence numbers of many digits, as phones send them (milliseconds since the epoch).
        sequence = 1'700'000'000'000;
        Advance();
        qv::ReadFileIfExists(store.SettingsPath(), bareText);
    }
    void Advance() {
        qv::TPairedDevice device;
        std::string error;
        if (!store.AuthenticateAndAdvance("phone-0", ++sequence, kMessage, proof, device, error)) {
            std::fprintf(stderr, "refused: %s\n", error.c_str());
            std::exit(1);
        }
    }
    void BareWrite() const { qv::WriteFileDurably(barePath, bareText, 0600); }
};

TFixture& Fixture() {
    static TFixture fixture;
    return fixture;
}

void BM_StoreAuthenticateAndAdvance(benchmark::State& state) {
    TFixture& f = Fixture();
    for (auto _ : state)
        f.Advance();
    state.SetItemsProcessed(state.iterations());
    state.counters["file_bytes"] = static_cast<double>(f.bareText.size());
}

void BM_BareDurableWrite(benchmark::State& state) {
    TFixture& f = Fixture();
    for (auto _ : state)
        f.BareWrite();
    state.SetItemsProcessed(state.iterations());
    state.counters["file_bytes"] = static_cast<double>(f.bareText.size());
}

double gAlternatingRatio = 0;

void BM_Alternating(benchmark::State& state) {
    TFixture& f = Fixture();
    Clock::duration storeTime{}, bareTime{};
    for (auto _ : state) {
        const auto t0 = Clock::now();
        f.Advance();
        const auto t1 = Clock::now();
        f.BareWrite();
        storeTime += t1 - t0;
        bareTime += Clock::now() - t1;
    }
    // Calls per second of the store over writes per second of the bare loop.
    gAlternatingRatio =
        std::chrono::duration<double>(bareTime).count() / std::chrono::duration<double>(storeTime).count();
    state.counters["store_over_bare"] = gAlternatingRatio;
}

// An accepted request with many phones paired: every one rewrites the whole security file, so its
// cost grows with the file. The file is written here as a server that paired `phones` phones over
// time would have it (pairing them through the store would write it once per phone); phone-0 pings.
struct TManyPhones {
    TBenchFolder folder;
    std::string path = folder.File(".quorvane_server_security.ini");
    std::string barePath = folder.File("bare.ini");
    std::string bareText;
    std::optional<qv::TPairingStore> store;
    std::string proof = qv::HmacSha256Hex(qv::DeriveAuthKeyHex(kSecret), kMessage);
    std::int64_t sequence = 1'700'000'000'000;

    static std::string Text(int phones) {
        std::string text = "\xEF\xBB\xBF[Server]\nId=00112233445566778899aabbccddeeff\n";
        for (int i = 0; i < phones; ++i)
            text += "\n[Device.phone-" + std::to_string(i) + "]\nName=Phone of someone " + std::to_string(i) +
                    "\nSecret=" + kSecret + "\nLastSequence=1700000000000\n";
        return text;
    }
    explicit TManyPhones(int phones) {
        qv::WriteFileDurably(path, Text(phones), 0600);
        store.emplace(path);
        if (store->DeviceCount() != phones) {
            std::fprintf(stderr, "the store read %d of %d phones\n", store->DeviceCount(), phones);
            std::exit(1);
        }
        Advance();
        qv::ReadFileIfExists(path, bareText);
    }
    void Advance() {
        qv::TPairedDevice device;
        std::string error;
        if (!store->AuthenticateAndAdvance("phone-0", ++sequence, kMessage, proof, device, error)) {
            std::fprintf(stderr, "refused: %s\n", error.c_str());
            std::exit(1);
        }
    }
};

// Per phone count: the accepted request's store work (lock, MACs, re-reading the file, the new
// text, its durable write) beside the bare durable write of a file of the same size, alternating.
// The store reads no file above kMaxOwnFileSize, which about 7,000 phones reach: a larger count is
// reported as skipped, with the size its file would have.
void BM_AcceptedWithPhones(benchmark::State& state) {
    const int phones = static_cast<int>(state.range(0));
    const std::size_t bytes = TManyPhones::Text(phones).size();
    if (bytes > qv::kMaxOwnFileSize) {
        const std::string why = std::to_string(phones) + " phones make a file of " + std::to_string(bytes) +
                                " bytes, above the " + std::to_string(qv::kMaxOwnFileSize) +
                                " bytes the store reads";
        state.SkipWithError(why.c_str());
        return;
    }
    TManyPhones f(phones);
    Clock::duration storeTime{}, bareTime{};
    std::int64_t rounds = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        f.Advance();
        const auto t1 = Clock::now();
        qv::WriteFileDurably(f.barePath, f.bareText, 0600);
        storeTime += t1 - t0;
        bareTime += Clock::now() - t1;
        ++rounds;
    }
    const auto ms = [rounds](Clock::duration d) {
        return std::chrono::duration<double, std::milli>(d).count() /
               static_cast<double>(std::max<std::int64_t>(rounds, 1));
    };
    state.counters["file_bytes"] = static_cast<double>(f.bareText.size());
    state.counters["accepted_ms"] = ms(storeTime);
    state.counters["bare_write_ms"] = ms(bareTime);
    state.counters["over_bare"] = ms(storeTime) / std::max(ms(bareTime), 1e-9);
}
BENCHMARK(BM_AcceptedWithPhones)
    ->Arg(1)
    ->Arg(1000)
    ->Arg(7000)
    ->Arg(10000)
    ->UseRealTime()
    ->MinTime(3.0)
    ->Unit(benchmark::kMillisecond);

// The disk waits are real time, not CPU time.
BENCHMARK(BM_StoreAuthenticateAndAdvance)->UseRealTime()->MinTime(2.0)->Repetitions(3);
BENCHMARK(BM_BareDurableWrite)->UseRealTime()->MinTime(2.0)->Repetitions(3);
BENCHMARK(BM_Alternating)->UseRealTime()->MinTime(4.0);

// Keeps the median rate of each benchmark while the console reporter prints as usual.
class TRateReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
                const auto rate = run.counters.find("items_per_second");
                if (rate != run.counters.end())
                    FMedianRate[run.run_name.function_name] = rate->second;
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    double Rate(const std::string& name) const {
        const auto found = FMedianRate.find(name);
        return found == FMedianRate.end() ? 0 : found->second;
    }

private:
    std::map<std::string, double> FMedianRate;
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    TRateReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double store = reporter.Rate("BM_StoreAuthenticateAndAdvance");
    const double bare = reporter.Rate("BM_BareDurableWrite");
    if (store > 0 && bare > 0)
        std::printf(
            "\naccepted AuthenticateAndAdvance/s %.1f, bare durable writes/s %.1f, ratio store/bare %.3f\n",
            store, bare, store / bare);
    if (gAlternatingRatio > 0)
        std::printf("ratio store/bare, alternating in one loop: %.3f\n", gAlternatingRatio);
    std::printf("goal: ratio 0.8 or better\n");
    benchmark::Shutdown();
    return 0;
}
