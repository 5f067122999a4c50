#include "connectivity/external_address.h"

#include <exception>

#include "base/app_log.h"
#include "connectivity/outside_addresses.h"
#include "net/http_get.h"
#include "net/resolve.h"
#include "net/udp_socket.h"
#include "settings/settings.h"

namespace zandrel::connectivity {
namespace {

constexpr double echo_timeout_s = 5.0;
// An address is a few dozen bytes; anything much larger is not an IP-echo answer.
constexpr std::size_t echo_body_cap = 4096;

std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n\f\v");
    if (first == std::string::npos) return {};
    // For "  ab\n" first is 2 and the last kept index is 3, so 3 - 2 + 1 = 2 characters remain.
    return text.substr(first, text.find_last_not_of(" \t\r\n\f\v") - first + 1);
}

}  // namespace

std::string host_name_address() {
    try {
        return net::resolve_host_address(host_name());
    } catch (const std::exception&) {
        return "127.0.0.1";
    }
}

std::string get_external_ip() {
    // An empty list skips the loop and goes straight to the local route.
    for (const auto& url : ip_echo_urls()) {
        try {
            net::HttpRequest request;
            request.url = url;
            request.timeout_s = echo_timeout_s;
            request.max_body_bytes = echo_body_cap;
            const auto response = net::http_get(request);
            // Another status counts like a failed request: the next service is asked.
            if (response.status != 200) continue;
            std::string ip = trimmed(response.body);
            log::info("External IP detected: {}", ip);
            return ip;
        } catch (const std::exception&) {
            // The next service may answer.
        }
    }
    try {
        std::string ip = net::local_address_towards(route_probe_address(), 80);
        log::info("Using local IP as fallback: {}", ip);
        return ip;
    } catch (const std::exception& e) {
        log::error("Error getting external IP: {}", e.what());
    }
    std::string ip = host_name_address();
    log::info("Using hostname IP as final fallback: {}", ip);
    return ip;
}

}  // namespace zandrel::connectivity
