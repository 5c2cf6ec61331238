// Each primitive runs twice, as "<name>/ours" and "<name>/openssl", over the same input; a summary at
// the end gives ours/OpenSSL per pair (CPU time per iteration, so other load on the machine counts
// less). Goals: every ratio within 3, one DATA request below 50 microseconds.
#include "uChaCha20.h"
#include "uPayloadText.h"
#include "uQVCrypto.h"
#include "uSha256.h"

#include <benchmark/benchmark.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>

#include <cstdio>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

qv::TBytes Pattern(std::size_t n, std::uint8_t seed) {
    qv::TBytes out(n);
    for (std::size_t i = 0; i < n; ++i)
        out[i] = static_cast<std::uint8_t>(seed + i * 131);
    return out;
}

const std::string kSecretHex = "8c1e0f5d2a7b4c3e9f6a1d0b2c3e4f5a6b7c8d9e0f1a2b3c4d5e6f708192a3b4";
const std::string kServerId = "3f9a1c0e7d2b4a6f8e1d3c5b7a9f0e2d";
const std::string kDeviceId = "6f1c2a9e-4b7d-4e21-9c3a-5d8e0f7a1b2c";
const std::string kNonceHex = "0102030405060708090a0b0c";
const std::string kChallenge = "a41f0c9e3b7d2a5f6e8c1b0d9f2e4a7c";

// A DATA canonical string as the phone sends it.
std::string CanonicalData(const std::string& sequence, const std::string& ciphertext) {
    return "QV3\nDATA\n" + kServerId + "\n" + kDeviceId + "\n" + sequence + "\nENTER\n" + kNonceHex + "\n" +
           ciphertext + "\n" + kChallenge;
}

// ---- SHA-256

void Sha256Ours(benchmark::State& state) {
    const qv::TBytes data = Pattern(static_cast<std::size_t>(state.range(0)), 1);
    for (auto _ : state)
        benchmark::DoNotOptimize(qv::Sha256(data));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void Sha256OpenSsl(benchmark::State& state) {
    const qv::TBytes data = Pattern(static_cast<std::size_t>(state.range(0)), 1);
    EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    unsigned char digest[32];
    unsigned int len = 0;
    for (auto _ : state) {
        EVP_DigestInit_ex2(ctx, md, nullptr);
        EVP_DigestUpdate(ctx, data.data(), data.size());
        EVP_DigestFinal_ex(ctx, digest, &len);
        benchmark::DoNotOptimize(digest);
    }
    EVP_MD_CTX_free(ctx);
    EVP_MD_free(md);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

// ---- HMAC-SHA-256 over a DATA canonical string, keyed by 32 bytes

// A typical scan (a 30-character code) gives a canonical string of about 190 bytes.
const std::string& TypicalCanonical() {
    static const std::string s =
        CanonicalData("1042", qv::EncryptPayload(kSecretHex, kNonceHex, "https://qv.example/p/4006381333"));
    return s;
}

void HmacOurs(benchmark::State& state) {
    const qv::TBytes key = Pattern(32, 7);
    const std::string& message = TypicalCanonical();
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(message.data()),
                                              message.size());
    for (auto _ : state)
        benchmark::DoNotOptimize(qv::HmacSha256(key, bytes));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * message.size()));
}

void HmacOpenSsl(benchmark::State& state) {
    const qv::TBytes key = Pattern(32, 7);
    const std::string& message = TypicalCanonical();
    EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(mac);
    char digestName[] = "SHA256";
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digestName, 0),
                                 OSSL_PARAM_construct_end()};
    unsigned char out[32];
    std::size_t len = 0;
    for (auto _ : state) {
        // A new key each time, as each request may come from another device.
        EVP_MAC_init(ctx, key.data(), key.size(), params);
        EVP_MAC_update(ctx, reinterpret_cast<const unsigned char*>(message.data()), message.size());
        EVP_MAC_final(ctx, out, &len, sizeof out);
        benchmark::DoNotOptimize(out);
    }
    EVP_MAC_CTX_free(ctx);
    EVP_MAC_free(mac);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * message.size()));
}

// The same with the hex key and hex result the protocol uses; OpenSSL gets the same conversions.
void HmacHexOurs(benchmark::State& state) {
    const std::string keyHex = qv::BytesToHex(Pattern(32, 7));
    const std::string& message = TypicalCanonical();
    for (auto _ : state)
        benchmark::DoNotOptimize(qv::HmacSha256Hex(keyHex, message));
}

void HmacHexOpenSsl(benchmark::State& state) {
    const std::string keyHex = qv::BytesToHex(Pattern(32, 7));
    const std::string& message = TypicalCanonical();
    EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(mac);
    char digestName[] = "SHA256";
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digestName, 0),
                                 OSSL_PARAM_construct_end()};
    unsigned char out[32];
    std::size_t len = 0;
    for (auto _ : state) {
        qv::TBytes key;
        qv::HexToBytes(keyHex, key);
        EVP_MAC_init(ctx, key.data(), key.size(), params);
        EVP_MAC_update(ctx, reinterpret_cast<const unsigned char*>(message.data()), message.size());
        EVP_MAC_final(ctx, out, &len, sizeof out);
        benchmark::DoNotOptimize(qv::BytesToHex(qv::TBytes(out, out + 32)));
    }
    EVP_MAC_CTX_free(ctx);
    EVP_MAC_free(mac);
}

// ---- ChaCha20

void ChaCha20Ours(benchmark::State& state) {
    const qv::TBytes key = Pattern(32, 3), nonce = Pattern(12, 5);
    const qv::TBytes input = Pattern(static_cast<std::size_t>(state.range(0)), 9);
    qv::TBytes out(input.size());
    for (auto _ : state) {
        qv::ChaCha20Xor(key, nonce, input, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void ChaCha20OpenSsl(benchmark::State& state) {
    const qv::TBytes key = Pattern(32, 3), nonce = Pattern(12, 5);
    const qv::TBytes input = Pattern(static_cast<std::size_t>(state.range(0)), 9);
    qv::TBytes out(input.size());
    unsigned char iv[16] = {1, 0, 0, 0};
    std::copy(nonce.begin(), nonce.end(), iv + 4);
    EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "ChaCha20", nullptr);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int len = 0;
    for (auto _ : state) {
        EVP_EncryptInit_ex2(ctx, cipher, key.data(), iv, nullptr);
        EVP_EncryptUpdate(ctx, out.data(), &len, input.data(), static_cast<int>(input.size()));
        benchmark::DoNotOptimize(out.data());
    }
    EVP_CIPHER_CTX_free(ctx);
    EVP_CIPHER_free(cipher);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

// ---- One DATA request, as the server handles it: the store derives the authentication key and
// checks the proof over the canonical string (with the full 8192-character ciphertext), the payload
// is decrypted (encryption key derived inside), and the OK proof is computed with the
// authentication key derived again.

void DataRequest(benchmark::State& state) {
    const std::string plain(6144, 'x');
    const std::string cipher = qv::EncryptPayload(kSecretHex, kNonceHex, plain);
    if (cipher.size() != 8192)
        throw std::logic_error("ciphertext is not the maximum field size");
    const std::string canonical = CanonicalData("1042", cipher);
    const std::string proof = qv::HmacSha256Hex(qv::DeriveAuthKeyHex(kSecretHex), canonical);
    const std::string okCanonical = "QV3\nOK\n" + kServerId + "\n" + kDeviceId + "\n1042\n" + kChallenge;

    for (auto _ : state) {
        const std::string authKey = qv::DeriveAuthKeyHex(kSecretHex);
        const bool proofOk = qv::ConstantTimeEquals(qv::HmacSha256Hex(authKey, canonical), proof);
        std::string text;
        const bool decrypted = qv::DecryptPayload(kSecretHex, kNonceHex, cipher, text);
        const std::string okProof = qv::HmacSha256Hex(qv::DeriveAuthKeyHex(kSecretHex), okCanonical);
        if (!proofOk || !decrypted || text.size() != plain.size())
            state.SkipWithError("request failed");
        benchmark::DoNotOptimize(okProof.data());
    }
}

// Records CPU time per iteration of every run, then prints ours/OpenSSL for each pair.
class TRatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs) {
            if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
                FNanoseconds[run.benchmark_name()] = run.GetAdjustedCPUTime();
                FUnit[run.benchmark_name()] = benchmark::GetTimeUnitString(run.time_unit);
            }
        }
    }

    void PrintSummary() const {
        std::printf("\nours / OpenSSL (CPU time per operation; our code is portable, OpenSSL uses the\n"
                    "processor's vector and SHA instructions)\n");
        for (const auto& [name, ours] : FNanoseconds) {
            // "x/ours/n" is set against "x/openssl/n".
            const auto at = name.find("/ours");
            if (at == std::string::npos)
                continue;
            const auto end = name.find('/', at + 1);
            std::string other = name;
            other.replace(at, (end == std::string::npos ? name.size() : end) - at, "/openssl");
            const auto found = FNanoseconds.find(other);
            if (found == FNanoseconds.end())
                continue;
            std::printf("  %-34s %9.3f %s vs %9.3f %s  ratio %.2f\n", name.c_str(), ours,
                        FUnit.at(name).c_str(), found->second, FUnit.at(other).c_str(), ours / found->second);
        }
        if (const auto request = FNanoseconds.find("data_request"); request != FNanoseconds.end()) {
            std::printf("\none DATA request: %.2f %s (goal < 50 us)\n", request->second,
                        FUnit.at("data_request").c_str());
        }
    }

private:
    std::map<std::string, double> FNanoseconds;
    std::map<std::string, std::string> FUnit;
};

} // namespace

int main(int argc, char** argv) {
    // Names are "<primitive>/<implementation>" and Google Benchmark appends the size.
    benchmark::RegisterBenchmark("sha256/ours", Sha256Ours)->Arg(64)->Arg(6144);
    benchmark::RegisterBenchmark("sha256/openssl", Sha256OpenSsl)->Arg(64)->Arg(6144);
    benchmark::RegisterBenchmark("hmac/ours/canonical", HmacOurs);
    benchmark::RegisterBenchmark("hmac/openssl/canonical", HmacOpenSsl);
    benchmark::RegisterBenchmark("hmac_hex/ours/canonical", HmacHexOurs);
    benchmark::RegisterBenchmark("hmac_hex/openssl/canonical", HmacHexOpenSsl);
    benchmark::RegisterBenchmark("chacha20/ours", ChaCha20Ours)->Arg(6144);
    benchmark::RegisterBenchmark("chacha20/openssl", ChaCha20OpenSsl)->Arg(6144);
    benchmark::RegisterBenchmark("data_request", DataRequest)->Unit(benchmark::kMicrosecond);

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    TRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintSummary();
    benchmark::Shutdown();
    return 0;
}
