#pragma once
// Where a peer's file server answers: the address the hub names for it, and the IPv6 address
// that our hub names beside it when the peer announced one.
#include <string>

namespace zandrel::downloads {

struct PeerAddresses {
    std::string host;
    int port = 0;
    std::string host6;  // a global IPv6 address, or "" when the hub named none
    int port6 = 0;

    bool has_ipv6() const { return !host6.empty(); }
};

}  // namespace zandrel::downloads
