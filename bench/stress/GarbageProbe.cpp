// Garbage request lines against a running server on 127.0.0.1, from many connections at once,
// with a paired phone served before and after.
//
// The phone (the scanner link client of qv-phone) first makes a ping; the lines it sends are the
// seeds of the garbage: each garbage line is a seed with one field altered, a seed cut short or
// made over-long, random bytes, invalid UTF-8, NUL bytes or a lone CR. Every line must get exactly
// one reply line starting with "QV3|" (the server never closes a connection itself); replies are
// counted by their first two fields. Afterwards the phone must still be served.
//
//   bench_stress_garbage --port P --server-id ID --device-id ID --secret HEX
//                        [--lines N] [--connections N] [--seconds S] [--first-sequence N]
#include "uPhoneClient.h"
#include "uTcpLineTransport.h"

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Keeps what the phone sends, to mutate it later.
class TRecordingTransport final : public qv::TLineTransport {
public:
    explicit TRecordingTransport(qv::TLineTransport& inner) : FInner(inner) {}
    bool WriteLine(std::string_view line, std::string& error) override {
        Lines.emplace_back(line);
        return FInner.WriteLine(line, error);
    }
    bool ReadLine(std::string& line, std::string& error) override { return FInner.ReadLine(line, error); }
    std::vector<std::string> Lines;

private:
    qv::TLineTransport& FInner;
};

std::vector<std::string> Fields(const std::string& line) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (int i = 0; i < 64; ++i) {
        std::size_t bar = line.find('|', start);
        fields.push_back(line.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
        if (bar == std::string::npos)
            break;
        start = bar + 1;
    }
    return fields;
}

std::string Join(const std::vector<std::string>& fields) {
    std::string line;
    for (std::size_t i = 0; i < fields.size(); ++i)
        line += (i ? "|" : "") + fields[i];
    return line;
}

std::string RandomBytes(std::mt19937& random, std::size_t length, bool anyByte) {
    std::string bytes(length, ' ');
    for (char& c : bytes) {
        do
            c = static_cast<char>(anyByte ? random() % 256 : 32 + random() % 95);
        while (c == '\n');
    }
    return bytes;
}

std::string Garbage(std::mt19937& random, const std::vector<std::string>& seeds) {
    std::string seed = seeds[random() % seeds.size()];
    std::vector<std::string> fields = Fields(seed);
    std::size_t field = random() % fields.size();
    switch (random() % 10) {
    case 0: // one field replaced by printable text
        fields[field] = RandomBytes(random, random() % 80, false);
        return Join(fields);
    case 1: // one field emptied or one field dropped
        if (random() % 2)
            fields[field].clear();
        else
            fields.erase(fields.begin() + static_cast<long>(field));
        return Join(fields);
    case 2: // one character of one field changed
        if (!fields[field].empty())
            fields[field][random() % fields[field].size()] = static_cast<char>(33 + random() % 94);
        return Join(fields);
    case 3: // over-long, or exactly at the bound of 16384 bytes
        if (random() % 2)
            return seed + std::string(16385 + random() % 4000, 'A');
        return seed.size() < 16384 ? seed + std::string(16384 - seed.size(), 'A') : seed;
    case 4: // invalid UTF-8 inside a field
        fields[field] += std::string("\xC3\x28\xFF\xFE\xED\xA0\x80", 1 + random() % 7);
        return Join(fields);
    case 5: // NUL bytes
        fields[field].insert(fields[field].begin() + static_cast<long>(random() % (fields[field].size() + 1)),
                             1 + random() % 3, '\0');
        return Join(fields);
    case 6: // a lone CR inside, and CR CR before the end
        fields[field] += "\r";
        return Join(fields) + (random() % 2 ? "\r" : "");
    case 7: // random bytes
        return RandomBytes(random, random() % 300, true);
    case 8: // lower-case or extra fields
        if (random() % 2) {
            for (char& c : fields[0])
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        } else {
            fields.push_back(RandomBytes(random, 5, false));
        }
        return Join(fields);
    default: // the seed itself, replayed
        return seed;
    }
}

} // namespace

int main(int argc, char** argv) {
    std::string serverId, deviceId, secret;
    int port = 0, lines = 100000, connections = 16, seconds = 600;
    long long firstSequence = 1;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string arg = argv[i], value = argv[i + 1];
        if (arg == "--port")
            port = std::atoi(value.c_str());
        else if (arg == "--server-id")
            serverId = value;
        else if (arg == "--device-id")
            deviceId = value;
        else if (arg == "--secret")
            secret = value;
        else if (arg == "--lines")
            lines = std::max(1, std::atoi(value.c_str()));
        else if (arg == "--connections")
            connections = std::min(256, std::max(1, std::atoi(value.c_str())));
        else if (arg == "--seconds")
            seconds = std::max(1, std::atoi(value.c_str()));
        else if (arg == "--first-sequence")
            firstSequence = std::atoll(value.c_str());
    }
    if (port <= 0 || port > 65535 || serverId.empty() || deviceId.empty() || secret.empty()) {
        std::fprintf(stderr,
                     "usage: bench_stress_garbage --port P --server-id ID --device-id ID --secret HEX\n");
        return 2;
    }
    qv::TPhoneState phone{serverId, "127.0.0.1", port, deviceId, "stress phone", secret, 0};
    std::atomic<long long> sequence{firstSequence};
    auto nextSequence = [&](std::int64_t& number, std::string&) {
        number = sequence++;
        return true;
    };
    auto ping = [&](std::vector<std::string>* record) {
        std::string error;
        auto transport = qv::TTcpLineTransport::Connect("127.0.0.1", port, 10000, error);
        if (!transport)
            return qv::TPhoneOutcome::Failure(qv::pxNetwork, error);
        TRecordingTransport recording(*transport);
        std::int64_t used = 0;
        qv::TPhoneOutcome outcome = qv::SendPing(recording, phone, nextSequence, used);
        if (record)
            *record = recording.Lines;
        return outcome;
    };

    std::vector<std::string> seeds;
    qv::TPhoneOutcome before = ping(&seeds);
    std::printf("garbage: %d lines from %d connections to 127.0.0.1:%d\n", lines, connections, port);
    std::printf("  paired phone before: %s\n", before.Ok() ? "served" : before.Message.c_str());
    if (!before.Ok() || seeds.empty())
        return 1;
    seeds.push_back("QV3|PAIR|" + deviceId + "|stress phone|" + std::string(64, '0'));
    seeds.push_back("QV3|HELLO");
    seeds.push_back("");

    std::mutex lock;
    std::map<std::string, long long> replies; // by their first two fields
    std::atomic<long long> sent{0}, unanswered{0}, closedByServer{0}, notProtocol{0};
    const auto end = Clock::now() + std::chrono::seconds(seconds);
    std::vector<std::thread> workers;
    for (int w = 0; w < connections; ++w) {
        workers.emplace_back([&, w] {
            std::mt19937 random(1234u + static_cast<unsigned>(w));
            std::unique_ptr<qv::TTcpLineTransport> transport;
            std::map<std::string, long long> mine;
            for (int i = w; i < lines && Clock::now() < end; i += connections) {
                std::string error;
                if (!transport)
                    transport = qv::TTcpLineTransport::Connect("127.0.0.1", port, 10000, error);
                if (!transport) {
                    ++unanswered;
                    continue;
                }
                std::string line = Garbage(random, seeds), reply;
                ++sent;
                if (!transport->WriteLine(line, error) || !transport->ReadLine(reply, error)) {
                    (error.find("closed") != std::string::npos ? closedByServer : unanswered)++;
                    transport.reset();
                    continue;
                }
                if (reply.rfind("QV3|", 0) != 0)
                    ++notProtocol;
                std::vector<std::string> fields = Fields(reply);
                ++mine[fields[0] + "|" + (fields.size() > 1 ? fields[1] : "") +
                       (fields.size() > 2 && fields[1] == "ERROR" ? "|" + fields[2] : "")];
            }
            std::lock_guard<std::mutex> guard(lock);
            for (const auto& [kind, count] : mine)
                replies[kind] += count;
        });
    }
    for (auto& worker : workers)
        worker.join();

    qv::TPhoneOutcome after = ping(nullptr);
    std::printf("  lines sent: %lld; replies by kind:", sent.load());
    for (const auto& [kind, count] : replies)
        std::printf(" %s=%lld", kind.c_str(), count);
    std::printf(
        "\n  unanswered: %lld, connection closed by the server: %lld, replies not starting with QV3|: %lld\n",
        unanswered.load(), closedByServer.load(), notProtocol.load());
    std::printf("  paired phone after: %s\n", after.Ok() ? "served" : after.Message.c_str());
    const bool ok = after.Ok() && unanswered == 0 && closedByServer == 0 && notProtocol == 0 && sent == lines;
    std::printf("  verdict: %s\n", ok ? "every line answered, the phone still served" : "FAULT");
    return ok ? 0 : 1;
}
