#pragma once
// IPv6 addresses that others on the Internet can reach: global unicast (2000::/3). A member
// announces only such an address, and the hub passes on nothing else, so nobody is pointed at
// a loopback, link-local or private address.
#include <optional>
#include <string>
#include <string_view>

namespace zandrel::net {

// The address's canonical text when `text` is a global unicast IPv6 address, else nothing.
std::optional<std::string> global_ipv6(std::string_view text);

// The first global IPv6 address on an interface of this machine that is up, or "".
std::string own_global_ipv6();

}  // namespace zandrel::net
