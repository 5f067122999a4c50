#pragma once
// The two texts that explain the port situation to the user. Each begins with a line break,
// every following line is indented by eight blanks (an empty line is the eight blanks alone)
// and the text ends with a line break and eight blanks.
#include <string>

namespace zandrel::connectivity {

struct PortSituation {
    std::string local_ip;
    std::string external_ip;
    int client_port = 0;
};

// After the switch to a random port ("Port Configuration").
std::string random_port_help_text(const PortSituation& s);
// When neither the mapping nor the fallback worked ("UPnP Help").
std::string upnp_help_text(const PortSituation& s);

// When the server could not reach this client's port: short lines without indentation, for
// a tooltip. The LAN address is named only when one other than loopback is known.
std::string unreachable_port_help_text(const PortSituation& s);

}  // namespace zandrel::connectivity
