// The hub on "::": members of both families, and a cap per address that one IPv6 host,
// holding a whole /64, cannot get around.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixtures/hub_process.h"
#include "fixtures/raw_hub_client.h"
#include "net/tcp_socket.h"
#include "wire/receive.h"

using namespace zandrel;
using test::RawClient;
using test::registered;

namespace {

test::HubProcess::Options dual_stack(std::vector<std::string> extra_args = {}) {
    test::HubProcess::Options options;
    options.listen_host = "::";
    options.extra_args = std::move(extra_args);
    return options;
}

}  // namespace

TEST(HubIpv6, MembersOfBothFamiliesAreNamedByTheirOwnAddress) {
    test::HubProcess hub(dual_stack());
    RawClient over_ipv4(net::TcpSocket::connect("127.0.0.1", hub.port(), 5));
    RawClient over_ipv6(net::TcpSocket::connect("::1", hub.port(), 5));
    EXPECT_EQ(registered(over_ipv4, hub, "aaaa0001", "alice")["status"], "success");
    EXPECT_EQ(registered(over_ipv6, hub, "bbbb0002", "bob")["status"], "success");
    // An IPv4 member is known by its IPv4 address, never as ::ffff:127.0.0.1.
    EXPECT_TRUE(hub.wait_for_line("Registered alice (aaaa0001) from 127.0.0.1, port"));
    EXPECT_TRUE(hub.wait_for_line("Registered bob (bbbb0002) from ::1, port"));
}

TEST(HubIpv6, TheCapPerAddressCountsAnIpv6HostByItsSlash64) {
    test::HubProcess hub(dual_stack({"--max-per-address", "2"}));
    for (const char* ip :
         {"2001:db8:5:1::1", "2001:db8:5:1::2", "2001:db8:5:1:ffff::3", "2001:db8:5:2::1"})
        test::add_loopback_address(ip);
    struct Case {
        std::string source;
        bool served;
    };
    const std::vector<Case> cases = {
        {"2001:db8:5:1::1", true},
        {"2001:db8:5:1::2", true},
        {"2001:db8:5:1:ffff::3", false},  // a third address of the same /64
        {"2001:db8:5:2::1", true},        // the next /64 is someone else
        {"127.0.0.7", true},
        {"127.0.0.7", true},
        {"127.0.0.7", false},
    };
    std::vector<net::TcpSocket> held;
    int registered_count = 0;
    for (const Case& c : cases) {
        held.push_back(test::connect_from(c.source, hub.port()));
        if (!c.served) {
            EXPECT_TRUE(test::closed_by_hub(held.back(), 5)) << c.source;
            continue;
        }
        ++registered_count;
        RawClient member(std::move(held.back()));
        const auto reply = registered(member, hub, "cccc000" + std::to_string(registered_count),
                                      "m" + std::to_string(registered_count));
        EXPECT_EQ(reply["status"], "success") << c.source;
        held.back() = std::move(member.socket);
    }
    EXPECT_TRUE(hub.wait_for_line("Refusing connections from 2001:db8:5:1::/64"));
}
