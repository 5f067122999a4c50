// The global IPv6 address a client announces, read from the interfaces of a network namespace
// of the test's own, given exactly the addresses of each case.
#include <gtest/gtest.h>
#include <sched.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "net/global_ipv6.h"

using namespace zandrel;

namespace {

// Runs own_global_ipv6() on a thread that has a namespace of its own, whose lo holds the
// addresses given; the commands started from that thread share its namespace.
std::string own_address_given(const std::vector<std::string>& addresses) {
    std::string found = "(not run)";
    std::thread([&] {
        if (::unshare(CLONE_NEWNET) != 0) return;
        if (std::system("ip link set lo up") != 0) return;
        for (const auto& a : addresses)
            if (std::system(("ip -6 addr add " + a + "/64 dev lo nodad").c_str()) != 0) return;
        found = net::own_global_ipv6();
    }).join();
    return found;
}

}  // namespace

TEST(OwnGlobalIpv6, AnnouncesOnlyAnAddressOthersCanReach) {
    struct Case {
        std::vector<std::string> addresses;
        std::string announced;
    };
    const std::vector<Case> cases = {
        {{}, ""},                      // lo's ::1 alone
        {{"fe80::7", "fd00::7"}, ""},  // link-local and unique-local stay home
        {{"fd00::7", "2001:db8::7"}, "2001:db8::7"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(own_address_given(c.addresses), c.announced)
            << ::testing::PrintToString(c.addresses);
}
