#include "net/global_ipv6.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

namespace zandrel::net {
namespace {

bool is_global(const in6_addr& address) { return (address.s6_addr[0] & 0xe0) == 0x20; }

std::string text_of(const in6_addr& address) {
    char text[INET6_ADDRSTRLEN] = {0};
    inet_ntop(AF_INET6, &address, text, sizeof text);
    return text;
}

}  // namespace

std::optional<std::string> global_ipv6(std::string_view text) {
    if (text.size() >= INET6_ADDRSTRLEN) return std::nullopt;
    const std::string bounded(text);
    in6_addr address{};
    if (inet_pton(AF_INET6, bounded.c_str(), &address) != 1 || !is_global(address))
        return std::nullopt;
    return text_of(address);
}

std::string own_global_ipv6() {
    ifaddrs* all = nullptr;
    if (getifaddrs(&all) != 0) return {};
    std::string found;
    for (const ifaddrs* a = all; a && found.empty(); a = a->ifa_next) {
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET6 || !(a->ifa_flags & IFF_UP))
            continue;
        const auto& address = reinterpret_cast<const sockaddr_in6*>(a->ifa_addr)->sin6_addr;
        if (is_global(address)) found = text_of(address);
    }
    freeifaddrs(all);
    return found;
}

}  // namespace zandrel::net
