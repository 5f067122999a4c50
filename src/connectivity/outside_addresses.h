#pragma once
// Every address outside this machine that connectivity reaches, in one place. Tests and
// deployments replace them through the environment:
//   ZANDREL_IP_ECHO_URLS         comma-separated list of IP-echo service URLs
//   ZANDREL_ROUTE_PROBE_ADDRESS  IPv4 address used only to pick the outgoing interface
#include <string>
#include <vector>

namespace zandrel::connectivity {

// HTTPS services that answer a GET with the caller's public address as plain text.
inline constexpr const char* default_ip_echo_urls[] = {
    "https://api.ipify.org",
    "https://ifconfig.me/ip",
    "https://icanhazip.com",
};

// A well-known public address; a UDP socket is only "connected" to it, nothing is sent.
inline constexpr const char* default_route_probe_address = "8.8.8.8";

// The router address the help texts name; also only "connected" to, never sent to.
inline constexpr const char* router_probe_address = "192.168.50.1";

// The IP-echo services in the order they are asked.
std::vector<std::string> ip_echo_urls();
std::string route_probe_address();

}  // namespace zandrel::connectivity
