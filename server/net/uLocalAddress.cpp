#include "uLocalAddress.h"
#include "uSystemError.h"

#include "uSocketSupport.h"
#include "uText.h"

#include <cerrno>
#include <cstring>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <string_view>
#include <sys/socket.h>

namespace qv {

bool ListLocalIPv4Addresses(std::vector<std::string>& addresses, std::string& error) {
    addresses.clear();
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) {
        error = SystemErrorText(errno);
        return false;
    }
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET)
            continue;
        if ((entry->ifa_flags & IFF_LOOPBACK) != 0)
            continue;
        sockaddr_in address{};
        // Copied rather than cast: ifa_addr only promises a sockaddr's alignment.
        std::memcpy(&address, entry->ifa_addr, sizeof address);
        addresses.push_back(Ipv4Text(address.sin_addr));
    }
    ::freeifaddrs(list);
    error.clear();
    return true;
}

std::string ChooseLocalIPAddress(const std::vector<std::string>& addresses) {
    std::string fallback;
    for (const std::string& raw : addresses) {
        const std::string_view entry = Trim(raw);
        if (entry.empty() || entry == "0.0.0.0" || AsciiEqualsIgnoreCase(entry, "::1"))
            continue;
        if (entry.substr(0, 4) == "127.")
            continue;
        if (fallback.empty())
            fallback = std::string(entry);
        if (entry.find('.') != std::string_view::npos && entry.find(':') == std::string_view::npos)
            return std::string(entry);
    }
    return fallback.empty() ? std::string("127.0.0.1") : fallback;
}

bool DetectLocalIPAddress(std::string& address, std::string& error) {
    std::vector<std::string> addresses;
    if (!ListLocalIPv4Addresses(addresses, error))
        return false;
    address = ChooseLocalIPAddress(addresses);
    return true;
}

} // namespace qv
