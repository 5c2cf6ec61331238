// A paired phone pings a running server on 127.0.0.1 a few times and tells how each ping ended.
// For the disk trouble measurement, where the script changes the server's disk between calls.
//
//   bench_stress_ping --port P --server-id ID --device-id ID --secret HEX --first-sequence N [--count N]
// Exit status: 0 every ping served, 3 every ping refused (QV3|ERROR|UNAUTHORIZED), 1 anything else.
#include "uPhoneClient.h"
#include "uTcpLineTransport.h"

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    std::string serverId, deviceId, secret;
    int port = 0, count = 3;
    long long sequence = 0;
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
        else if (arg == "--first-sequence")
            sequence = std::atoll(value.c_str());
        else if (arg == "--count")
            count = std::max(1, std::min(1000, std::atoi(value.c_str())));
    }
    if (port <= 0 || port > 65535 || serverId.empty() || deviceId.empty() || secret.empty() ||
        sequence <= 0) {
        std::fprintf(stderr, "usage: bench_stress_ping --port P --server-id ID --device-id ID --secret HEX "
                             "--first-sequence N [--count N]\n");
        return 2;
    }
    qv::TPhoneState phone{serverId, "127.0.0.1", port, deviceId, "stress phone", secret, 0};
    int served = 0, refused = 0;
    for (int i = 0; i < count; ++i) {
        std::string error;
        auto transport = qv::TTcpLineTransport::Connect("127.0.0.1", port, 10000, error);
        qv::TPhoneOutcome outcome = qv::TPhoneOutcome::Failure(qv::pxNetwork, error);
        if (transport) {
            std::int64_t used = 0;
            outcome = qv::SendPing(
                *transport, phone,
                [&](std::int64_t& number, std::string&) {
                    number = sequence++;
                    return true;
                },
                used);
        }
        if (outcome.Ok())
            ++served;
        else if (outcome.Code == qv::pxRefused)
            ++refused;
        else
            std::printf("    ping: %s\n", outcome.Message.c_str());
    }
    std::printf("    pings: %d served, %d refused, %d other, of %d\n", served, refused,
                count - served - refused, count);
    return served == count ? 0 : refused == count ? 3 : 1;
}
