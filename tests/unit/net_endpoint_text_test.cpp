// Addresses with their ports as logs and `zandrel ctl downloads` show them: an IPv6 address
// without brackets would run into its port.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/tcp_socket.h"

using zandrel::net::endpoint_text;

TEST(EndpointText, AnIpv6AddressIsBracketedAndOthersAreNot) {
    struct Case {
        std::string host;
        int port;
        std::string shown;
    };
    const std::vector<Case> cases = {
        {"203.0.113.7", 40001, "203.0.113.7:40001"},
        {"peer.example", 40001, "peer.example:40001"},
        {"2001:db8:99::6", 41000, "[2001:db8:99::6]:41000"},
        {"::1", 1, "[::1]:1"},
        {"", 0, ":0"},
    };
    for (const auto& c : cases) EXPECT_EQ(endpoint_text(c.host, c.port), c.shown) << c.host;
}
