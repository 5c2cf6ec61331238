// Finding the paired server again: one UDP datagram "QV3|DISCOVER|<server id>" to the discovery port,
// and the answer "QV3|HERE|<server id>|<port>" from the server with that id. The server's address is
// the one the answer comes from. Answers that do not name our server are ignored; the wait ends at
// the time-out.
#pragma once

#include <string>
#include <string_view>

#include "uPhoneOutcome.h"

namespace qv {

inline constexpr int kDefaultDiscoveryPort = 45888;
inline constexpr std::string_view kDefaultDiscoveryAddress = "127.0.0.1";

struct TDiscoveryAnswer {
    std::string Address; // where the answer came from, dotted IPv4
    int Port = 0;        // the server's TCP port, 1..65535
};

// True when `reply` is a HERE datagram for `serverId` (exact) with a port of 1..65535.
bool ParseHereReply(std::string_view reply, std::string_view serverId, int& port);

// Sends DISCOVER to address:discoveryPort (an IPv4 address, broadcast allowed) and waits up to
// timeoutMs for the answer of the server `serverId`.
TPhoneOutcome DiscoverServer(const std::string& address, int discoveryPort, std::string_view serverId,
                             int timeoutMs, TDiscoveryAnswer& answer);

} // namespace qv
