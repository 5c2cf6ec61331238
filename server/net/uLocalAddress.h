// The host's own IPv4 addresses, and the one a pairing code advertises.
#pragma once

#include <string>
#include <vector>

namespace qv {

// Lists, in the order getifaddrs reports the interfaces, the IPv4 address (dotted decimal) of
// every interface that has one and is not a loopback interface. Interfaces that are down are kept.
// False with the system's error text when the list cannot be obtained.
[[nodiscard]] bool ListLocalIPv4Addresses(std::vector<std::string>& addresses, std::string& error);

// Picks the address to advertise from such a list: entries trimmed of characters <= U+0020; empty
// entries, "0.0.0.0", "::1" and anything starting with "127." skipped; the first remaining entry
// that contains a "." and no ":" wins; failing that the first remaining entry at all (lists may
// carry IPv6 text); failing that "127.0.0.1".
std::string ChooseLocalIPAddress(const std::vector<std::string>& addresses);

// ListLocalIPv4Addresses followed by ChooseLocalIPAddress.
[[nodiscard]] bool DetectLocalIPAddress(std::string& address, std::string& error);

} // namespace qv
