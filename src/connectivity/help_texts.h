#pragma once
// The texts that explain the port situation to the user. The UPnP help begins with a line
// break, every following line is indented by eight blanks (an empty line is the eight blanks
// alone) and it ends with a line break and eight blanks; the port box is a few plain lines.
#include <optional>
#include <string>

namespace zandrel::connectivity {

struct PortSituation {
    std::string local_ip;  // this machine's LAN address; empty when only loopback is known
    std::string external_ip;
    int client_port = 0;
    bool switched = false;  // client_port was just drawn at random, and is kept from now on
};

// Whether the hub could connect to the port from outside.
enum class PortReachability { reachable, unreachable };

// The "Port Configuration" box when no mapping was made: the port, where to forward it and,
// once known, whether the hub could reach it.
std::string port_box_text(const PortSituation& s, std::optional<PortReachability> reachability);
// When neither the mapping nor the fallback worked ("UPnP Help").
std::string upnp_help_text(const PortSituation& s);

// When the server could not reach this client's port: short lines without indentation, for
// a tooltip. The LAN address is named only when one other than loopback is known.
std::string unreachable_port_help_text(const PortSituation& s);

}  // namespace zandrel::connectivity
