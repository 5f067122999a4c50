#pragma once
// The key under which the hub counts one source's connections. One IPv6 host is handed a
// whole /64, so counting single IPv6 addresses would let it open connections without end.
#include <asio/ip/address.hpp>
#include <string>

namespace zandrel::hub {

// An IPv4 address (also when it arrives IPv4-mapped) is its own group; an IPv6 address
// groups with its /64, as "2001:db8:1:2::/64".
std::string address_group(const asio::ip::address& address);

// The address as members and logs see it: an IPv4-mapped IPv6 address as its IPv4 address.
asio::ip::address unmapped(const asio::ip::address& address);

}  // namespace zandrel::hub
