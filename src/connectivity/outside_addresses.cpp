/*
 * Supplies the outside addresses from the environment, reading the variable at each call, or from
 * the built-in defaults.
 */
#include "connectivity/outside_addresses.h"

#include <cstdlib>
#include <sstream>

namespace zandrel::connectivity {
namespace {

std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

}  // namespace

std::vector<std::string> ip_echo_urls() {
    const char* env = std::getenv("ZANDREL_IP_ECHO_URLS");
    // Only an unset variable brings the defaults; one that is set but empty yields an empty list,
    // which turns the echo services off.
    if (!env) return {std::begin(default_ip_echo_urls), std::end(default_ip_echo_urls)};
    std::vector<std::string> urls;
    std::istringstream list(env);
    // "a, ,b" gives "a" and "b": blank items are dropped.
    for (std::string url; std::getline(list, url, ',');)
        if (auto u = trimmed(url); !u.empty()) urls.push_back(u);
    return urls;
}

std::string route_probe_address() {
    const char* env = std::getenv("ZANDREL_ROUTE_PROBE_ADDRESS");
    return env && *env ? trimmed(env) : default_route_probe_address;
}

}  // namespace zandrel::connectivity
