// A PING on a new connection (connect, HELLO, CHALLENGE, PING, OK over 127.0.0.1, the phone of
// qv-phone bench) set beside its floor measured in the same run: a durable write of a file of the
// security file's size in the store's folder, and three loopback round trips (uLinkFloor.h). The
// pings run in rounds, each followed by the floor; the figure is the median over the rounds of
// (the round's median / its floor). Goal: at most 1.3.
//
// Where the time goes, measured in the same run:
//   connect, hello_to_challenge, request_to_ok   the phone's view of its three round trips
//   thread_start        from creating a thread to its first instruction: what a connection costs
//                       when no connection thread is waiting (uConnectionWorkers.h keeps a few)
//   server_proofs       the server's own work on one PING without its I/O: splitting and reading the
//                       two lines, the challenge, its proof, the proof check and the OK's proof
//   store_advance       AuthenticateAndAdvance on a store of its own in the same folder: the proof
//                       check, the sequence number, and the store's durable write of its file
//   durable_write       the floor's bare durable write of a file of the same size
#include <benchmark/benchmark.h>

#include "LinkBenchServer.h"
#include "uLinkFloor.h"
#include "uLinkRequests.h"
#include "uPairingStore.h"
#include "uPhoneBench.h"
#include "uProtocolGrammar.h"
#include "uQVCrypto.h"
#include "uText.h"

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

// A step a benchmark times must succeed, or the figure measures a refusal.
void Require(bool ok, const std::string& why) {
    if (!ok) {
        throw std::runtime_error(why);
    }
}

using TClock = std::chrono::steady_clock;
constexpr int kPings = 1000;
constexpr int kRounds = 10;
constexpr int kSamples = 500;

double Ms(TClock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// From the creation of a thread to its first instruction.
double ThreadStartMs() {
    std::atomic<TClock::rep> started{0};
    const TClock::time_point before = TClock::now();
    std::thread thread([&] { started = TClock::now().time_since_epoch().count(); });
    thread.join();
    return Ms(TClock::time_point(TClock::duration(started.load())) - before);
}

// The server's computations for one PING exchange, in the order the link makes them, without
// the store (its proof check is the two HMACs below) and without any I/O.
double ServerProofsMs(const std::string& serverId, const std::string& deviceId, const std::string& secret) {
    const std::string authKey = qv::DeriveAuthKeyHex(secret);
    const std::string helloLine = qv::HelloRequest(serverId, deviceId);
    // The phone's PING for a challenge it got; built before the clock starts.
    const std::string phoneChallenge = qv::SecureRandomHex(16);
    const std::string pingLine = qv::PingRequest(
        serverId, deviceId, "7", phoneChallenge,
        qv::HmacSha256Hex(authKey, qv::CanonicalPingMessage(serverId, deviceId, "7", phoneChallenge)));

    const TClock::time_point before = TClock::now();
    std::string device, reason;
    Require(qv::ParseHelloRequest(qv::SplitProtocolLine(helloLine), serverId, device, reason), reason);
    const std::string challenge = qv::SecureRandomHex(16);
    const std::string challengeKey = qv::HmacSha256Hex(secret, qv::AuthKeyLabel);
    const std::string challengeReply = qv::ChallengeReply(
        serverId, challenge,
        qv::HmacSha256Hex(challengeKey, qv::CanonicalChallengeMessage(serverId, device, challenge)));
    qv::TSecureRequest request;
    Require(qv::ParseSecureRequest(qv::SplitProtocolLine(pingLine), serverId, device, phoneChallenge, request,
                                   reason),
            reason);
    const std::string checkKey = qv::HmacSha256Hex(secret, qv::AuthKeyLabel);
    const bool proofMatches = qv::ConstantTimeEquals(qv::HmacSha256Hex(checkKey, request.CanonicalMessage),
                                                     qv::AsciiLowerCase(request.Proof));
    const std::string okKey = qv::HmacSha256Hex(secret, qv::AuthKeyLabel);
    const std::string ok = qv::OkReply(
        request.SequenceField,
        qv::HmacSha256Hex(okKey, qv::CanonicalOkMessage(serverId, device, request.SequenceField, challenge)));
    const double ms = Ms(TClock::now() - before);
    benchmark::DoNotOptimize(challengeReply);
    benchmark::DoNotOptimize(proofMatches);
    benchmark::DoNotOptimize(ok);
    return ms;
}

// AuthenticateAndAdvance on a store of its own in `folder`, one device: proof check, sequence
// number, durable write of the store's file.
std::vector<double> StoreAdvancesMs(const std::string& folder, int count) {
    const std::string path = folder + "/advance-store.ini";
    std::filesystem::remove(path);
    qv::TPairingStore store(path);
    const std::string secret = qv::SecureRandomHex(32);
    store.AddOrReplaceDevice("store-device", "Store", secret);
    const std::string authKey = qv::HmacSha256Hex(secret, qv::AuthKeyLabel);
    std::vector<double> times;
    for (int i = 1; i <= count; ++i) {
        const std::string message = "advance " + std::to_string(i);
        const std::string proof = qv::HmacSha256Hex(authKey, message);
        qv::TPairedDevice device;
        std::string reason;
        const TClock::time_point before = TClock::now();
        Require(store.AuthenticateAndAdvance("store-device", i, message, proof, device, reason), reason);
        times.push_back(Ms(TClock::now() - before));
    }
    std::filesystem::remove(path);
    return times;
}

template <typename TMeasure> double MedianOfRuns(int count, TMeasure measure) {
    std::vector<double> times;
    for (int i = 0; i < count; ++i) {
        times.push_back(measure());
    }
    return qv::MedianOf(std::move(times));
}

void BM_PingOverFloor(benchmark::State& state) {
    qv::bench::TBenchServer server;
    const qv::bench::TBenchServer::TPhone phone = server.AddPhone();
    qv::TBenchOptions options;
    options.StateFiles = {phone.StateFile};
    options.Count = kPings;
    options.Ping = true;
    options.Reconnect = true;
    options.TimeoutMs = 10000;
    const std::string securityFile = server.Store().SettingsPath();
    struct stat file {};
    ::stat(securityFile.c_str(), &file);

    qv::TFloorReport report;
    double threadStart = 0, proofs = 0, storeAdvance = 0;
    for (auto _ : state) {
        report = server.Host().ServeWhile([&] {
            return qv::RunBenchOverFloor(options, server.Folder(), static_cast<std::size_t>(file.st_size),
                                         kRounds);
        });
        threadStart = MedianOfRuns(kSamples, ThreadStartMs);
        proofs = MedianOfRuns(kSamples, [&] {
            return ServerProofsMs(server.Store().ServerId(), phone.DeviceId, phone.SecretHex);
        });
        storeAdvance = qv::MedianOf(StoreAdvancesMs(server.Folder(), kSamples));
    }
    if (report.Bench.Failed > 0) {
        state.SkipWithError(report.Bench.FirstFailure.Message.c_str());
        return;
    }
    state.counters["ping_p50_ms"] = report.Bench.Latency.P50Ms;
    state.counters["ping_p99_ms"] = report.Bench.Latency.P99Ms;
    state.counters["floor_ms"] = report.FloorMs;
    state.counters["ratio_to_floor"] = report.RatioToFloor;
    state.counters["durable_write_ms"] = report.Floor.DurableWriteMs;
    state.counters["round_trip_ms"] = report.Floor.RoundTripMs;
    state.counters["connect_ms"] = report.Bench.Phases.ConnectMs;
    state.counters["hello_to_challenge_ms"] = report.Bench.Phases.ChallengeMs;
    state.counters["request_to_ok_ms"] = report.Bench.Phases.ReplyMs;
    state.counters["thread_start_ms"] = threadStart;
    state.counters["server_proofs_ms"] = proofs;
    state.counters["store_advance_ms"] = storeAdvance;
    state.counters["security_file_bytes"] = static_cast<double>(file.st_size);
}
BENCHMARK(BM_PingOverFloor)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
