#pragma once
// Finding the address this client reports as its own external address.
#include <string>

namespace zandrel::connectivity {

// Asks the IP-echo services in turn (5 s each; the first answer with status 200 wins, its body
// trimmed); without an answer takes the local address of the interface towards the route
// probe address; failing that the host name's address. Logs which one it took. Never throws.
std::string get_external_ip();

// The IPv4 address of this host's own name; "127.0.0.1" when the name does not resolve.
std::string host_name_address();

}  // namespace zandrel::connectivity
