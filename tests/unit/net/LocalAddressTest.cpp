#include "NetTestSupport.h"
#include "uLocalAddress.h"

#include <gtest/gtest.h>

#if defined(__linux__)
#include <arpa/inet.h>
#include <cstring>
#include <fcntl.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace qv {
namespace {

struct ChoiceCase {
    const char* name;
    std::vector<std::string> list;
    std::string chosen;
    friend void PrintTo(const ChoiceCase& c, std::ostream* os) { *os << c.name; }
};

class LocalAddressChoice : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(LocalAddressChoice, PicksTheAdvertisedAddress) {
    EXPECT_EQ(ChooseLocalIPAddress(GetParam().list), GetParam().chosen);
}

INSTANTIATE_TEST_SUITE_P(
    Table, LocalAddressChoice,
    ::testing::Values(ChoiceCase{"LoopbackThenLan", {"127.0.0.1", "192.168.1.20"}, "192.168.1.20"},
                      ChoiceCase{"OnlyLoopbacks", {"127.0.0.1", "127.1.2.3", "::1"}, "127.0.0.1"},
                      ChoiceCase{"Nothing", {}, "127.0.0.1"},
                      ChoiceCase{"FirstUsableWins", {"10.0.0.5", "192.168.1.20"}, "10.0.0.5"},
                      ChoiceCase{
                          "SkipsUnspecifiedAndEmpty", {"", "   ", "0.0.0.0", "172.16.0.9"}, "172.16.0.9"},
                      ChoiceCase{"TrimmedOfSpacesAndControls", {" \t10.9.8.7\r\n"}, "10.9.8.7"},
                      ChoiceCase{"Ipv6OnlyAsFallback", {"fe80::1", "10.0.0.1"}, "10.0.0.1"},
                      ChoiceCase{"Ipv6WhenNothingElse", {"::1", "FE80::1%en0", "2001:db8::5"}, "FE80::1%en0"},
                      ChoiceCase{"LoopbackIpv6AnyCase", {"::1"}, "127.0.0.1"},
                      ChoiceCase{"Ipv4MappedCountsAsIpv6", {"::ffff:10.0.0.1", "10.0.0.2"}, "10.0.0.2"}),
    [](const auto& test) { return test.param.name; });

#if defined(__linux__)
// Network namespaces and tun interfaces are Linux's.

// Adds a tun interface with an address; it stays down. Returns false when that is impossible.
bool AddTunInterface(const char* name, const char* address) {
    int tun = ::open("/dev/net/tun", O_RDWR);
    if (tun < 0)
        return false;
    ifreq request{};
    request.ifr_flags = IFF_TUN | IFF_NO_PI;
    std::strncpy(request.ifr_name, name, IFNAMSIZ - 1);
    if (::ioctl(tun, TUNSETIFF, &request) != 0 || ::ioctl(tun, TUNSETPERSIST, 1) != 0)
        return false;
    int control = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in in{};
    in.sin_family = AF_INET;
    ::inet_pton(AF_INET, address, &in.sin_addr);
    std::memcpy(&request.ifr_addr, &in, sizeof in);
    bool ok = ::ioctl(control, SIOCSIFADDR, &request) == 0;
    ::close(control);
    return ok;
}

bool BringLoopbackUp() {
    int control = ::socket(AF_INET, SOCK_DGRAM, 0);
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool ok = ::ioctl(control, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
    ok = ok && ::ioctl(control, SIOCSIFFLAGS, &request) == 0;
    ::close(control);
    return ok;
}

// In a network namespace of its own, with interfaces the test makes: the loopback interface is
// left out, interfaces that are down are listed, in the order the system reports them.
TEST(LocalAddressList, NamespaceWithKnownInterfaces) {
    int status = test::RunInChild([] {
        if (::unshare(CLONE_NEWNET) != 0)
            return 20;
        if (!BringLoopbackUp())
            return 21;
        std::vector<std::string> list;
        std::string error;
        if (!ListLocalIPv4Addresses(list, error))
            return 1;
        if (!list.empty())
            return 2; // only the loopback interface exists
        std::string chosen;
        if (!DetectLocalIPAddress(chosen, error) || chosen != "127.0.0.1")
            return 3;

        if (!AddTunInterface("qvtest0", "10.77.0.5") || !AddTunInterface("qvtest1", "192.168.77.20"))
            return 22;
        if (!ListLocalIPv4Addresses(list, error))
            return 4;
        if (list != std::vector<std::string>{"10.77.0.5", "192.168.77.20"})
            return 5;
        if (!DetectLocalIPAddress(chosen, error) || chosen != "10.77.0.5")
            return 6;
        return 0;
    });
    if (status >= 20)
        GTEST_SKIP() << "cannot make a network namespace with tun interfaces here (" << status << ")";
    EXPECT_EQ(status, 0);
}
#endif

} // namespace
} // namespace qv
