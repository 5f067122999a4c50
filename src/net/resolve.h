#pragma once
#include <string>

namespace zandrel::net {

// The IPv4 address a host name resolves to, as text; throws NetError when it does not.
std::string resolve_host_address(const std::string& host);

}  // namespace zandrel::net
