// What the benchmarks measure of a server process's memory, and the idle connections they load it
// with. The resident size of the server is mostly pages of Qt, ICU and the fonts that every process
// using them shares; the private dirty pages (Private_Dirty of /proc/PID/smaps_rollup) are what the
// server itself costs the machine.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace qv::bench {

// A field of /proc/PID/smaps_rollup in KiB ("Private_Dirty", "Rss"); 0 when it cannot be read.
inline long SmapsRollupKiB(pid_t pid, const std::string& field) {
    std::ifstream rollup("/proc/" + (pid > 0 ? std::to_string(pid) : std::string("self")) + "/smaps_rollup");
    std::string key;
    while (rollup >> key) {
        if (key == field + ":") {
            long kib = 0;
            rollup >> kib;
            return kib;
        }
        rollup.ignore(4096, '\n');
    }
    return 0;
}

inline long PrivateDirtyKiB(pid_t pid = 0) {
    return SmapsRollupKiB(pid, "Private_Dirty");
}

// The address space the process has reserved (VmSize of /proc/PID/status) in KiB; 0 when it
// cannot be read. Not memory in use: it shows what every thread reserves for its stack.
inline long AddressSpaceKiB(pid_t pid = 0) {
    std::ifstream status("/proc/" + (pid > 0 ? std::to_string(pid) : std::string("self")) + "/status");
    std::string key;
    while (status >> key) {
        if (key == "VmSize:") {
            long kib = 0;
            status >> kib;
            return kib;
        }
        status.ignore(4096, '\n');
    }
    return 0;
}

// Connections to 127.0.0.1:port that send nothing, `perAddress` from each of the loopback addresses
// 127.0.1.1, 127.0.1.2, ... (the listener serves at most 64 of one address). Closed on destruction.
class TIdleConnections {
public:
    TIdleConnections(int port, int count, int perAddress) {
        for (int i = 0; i < count; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in from{};
            from.sin_family = AF_INET;
            from.sin_addr.s_addr = htonl(INADDR_LOOPBACK + 0x100 + 1 + static_cast<unsigned>(i / perAddress));
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_port = htons(static_cast<std::uint16_t>(port));
            to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) == 0 &&
                ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
                FSockets.push_back(fd);
            } else if (fd >= 0) {
                ::close(fd);
            }
        }
    }
    ~TIdleConnections() {
        for (const int fd : FSockets) {
            ::close(fd);
        }
    }
    TIdleConnections(const TIdleConnections&) = delete;
    TIdleConnections& operator=(const TIdleConnections&) = delete;

    std::size_t Count() const { return FSockets.size(); }

private:
    std::vector<int> FSockets;
};

} // namespace qv::bench
