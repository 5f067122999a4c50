#include "connectivity/pcp_gateway.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <natpmp.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <random>

#include "net/udp_socket.h"

namespace zandrel::connectivity {
namespace {

using Clock = std::chrono::steady_clock;

// RFC 6887's first retransmission waits 3 s, for a client that can wait; the mapping is made
// while start-up waits, so the first resend comes after 250 ms as with NAT-PMP, each next one
// after about twice as long (the RFC's 10 % jitter), and the answer wait bounds them all.
constexpr std::chrono::milliseconds first_resend{250};

// libnatpmp finds the default gateway as the system's routing table names it.
sockaddr_in default_ipv4_gateway() {
    natpmp_t probe{};
    if (initnatpmp(&probe, 0, 0) < 0) throw PcpError("no default gateway");
    sockaddr_in gateway{};
    gateway.sin_family = AF_INET;
    gateway.sin_addr.s_addr = probe.gateway;
    gateway.sin_port = htons(pcp::server_port);
    closenatpmp(&probe);
    return gateway;
}

// The next hop of the IPv6 default route, from the kernel's table: lines of destination,
// its prefix length, source, its prefix length, next hop, metric, counts, flags and device.
sockaddr_in6 default_ipv6_router() {
    std::ifstream table("/proc/net/ipv6_route");
    std::string destination, length, source, source_length, hop, metric, refs, use, flags, device;
    while (table >> destination >> length >> source >> source_length >> hop >> metric >> refs >>
           use >> flags >> device) {
        if (length != "00" || hop.size() != 32 || hop == std::string(32, '0')) continue;
        sockaddr_in6 router{};
        router.sin6_family = AF_INET6;
        router.sin6_port = htons(pcp::server_port);
        for (std::size_t i = 0; i < 16; ++i)
            router.sin6_addr.s6_addr[i] =
                static_cast<std::uint8_t>(std::stoul(hop.substr(2 * i, 2), nullptr, 16));
        // A link-local router is reached through the route's device.
        router.sin6_scope_id = if_nametoindex(device.c_str());
        return router;
    }
    throw PcpError("no default IPv6 router");
}

std::string ipv4_text(in_addr address) {
    char text[INET_ADDRSTRLEN] = {0};
    inet_ntop(AF_INET, &address, text, sizeof text);
    return text;
}

pcp::Nonce new_nonce() {
    std::random_device random;
    pcp::Nonce nonce;
    for (auto& b : nonce) b = static_cast<std::uint8_t>(random());
    return nonce;
}

}  // namespace

PcpGateway::PcpGateway(std::chrono::milliseconds answer_wait)
    : nonce_(new_nonce()), answer_wait_(answer_wait) {
    const sockaddr_in gateway = default_ipv4_gateway();
    std::memcpy(&gateway_, &gateway, sizeof gateway);
    gateway_size_ = sizeof gateway;
    const std::string own =
        net::local_address_towards(ipv4_text(gateway.sin_addr), pcp::server_port);
    client_address_[10] = client_address_[11] = 0xff;
    if (inet_pton(AF_INET, own.c_str(), client_address_.data() + 12) != 1)
        throw PcpError("no own address towards the gateway");
    open_socket(AF_INET);
}

PcpGateway::PcpGateway(std::chrono::milliseconds answer_wait, const std::string& own_address)
    : nonce_(new_nonce()), answer_wait_(answer_wait) {
    const sockaddr_in6 router = default_ipv6_router();
    std::memcpy(&gateway_, &router, sizeof router);
    gateway_size_ = sizeof router;
    sockaddr_in6 own{};
    own.sin6_family = AF_INET6;
    if (inet_pton(AF_INET6, own_address.c_str(), &own.sin6_addr) != 1)
        throw PcpError("no IPv6 address of our own");
    std::memcpy(client_address_.data(), &own.sin6_addr, 16);
    open_socket(AF_INET6);
    if (::bind(fd_, reinterpret_cast<const sockaddr*>(&own), sizeof own) != 0)
        throw PcpError(fmt::format("cannot send from {}: {}", own_address, std::strerror(errno)));
}

void PcpGateway::open_socket(int family) {
    // Not connected: a datagram from anyone else than the gateway's PCP port is read and
    // dropped here, not left to the kernel's filter alone.
    fd_ = ::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) throw PcpError(fmt::format("no UDP socket: {}", std::strerror(errno)));
}

PcpGateway::~PcpGateway() {
    if (fd_ >= 0) ::close(fd_);
}

bool PcpGateway::from_gateway(const sockaddr_storage& from, socklen_t size) const {
    if (size != gateway_size_ || from.ss_family != gateway_.ss_family) return false;
    if (from.ss_family == AF_INET) {
        const auto& a = reinterpret_cast<const sockaddr_in&>(from);
        const auto& g = reinterpret_cast<const sockaddr_in&>(gateway_);
        return a.sin_addr.s_addr == g.sin_addr.s_addr && a.sin_port == g.sin_port;
    }
    const auto& a = reinterpret_cast<const sockaddr_in6&>(from);
    const auto& g = reinterpret_cast<const sockaddr_in6&>(gateway_);
    return std::memcmp(&a.sin6_addr, &g.sin6_addr, 16) == 0 && a.sin6_port == g.sin6_port;
}

pcp::MapResponse PcpGateway::exchange(const pcp::MapRequest& request) {
    const auto datagram = pcp::encode_map_request(request);
    std::mt19937 jitter(std::random_device{}());
    std::uniform_real_distribution<double> rand(-0.1, 0.1);

    const auto deadline = Clock::now() + answer_wait_;
    auto resend_after =
        std::chrono::duration<double, std::milli>(first_resend) * (1 + rand(jitter));
    int dropped = 0;
    while (Clock::now() < deadline) {
        if (::sendto(fd_, datagram.data(), datagram.size(), 0,
                     reinterpret_cast<const sockaddr*>(&gateway_), gateway_size_) < 0)
            throw PcpError(fmt::format("cannot send to the gateway: {}", std::strerror(errno)));
        const auto resend_at = std::min(
            deadline, Clock::now() + std::chrono::duration_cast<Clock::duration>(resend_after));
        resend_after = resend_after * (2 + rand(jitter));
        for (;;) {
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(resend_at - Clock::now());
            if (left.count() <= 0) break;
            pollfd socket{fd_, POLLIN, 0};
            if (::poll(&socket, 1, static_cast<int>(left.count())) <= 0) continue;
            std::array<std::uint8_t, pcp::max_message_size + 1> buffer{};
            sockaddr_storage from{};
            socklen_t from_size = sizeof from;
            const auto n = ::recvfrom(fd_, buffer.data(), buffer.size(), 0,
                                      reinterpret_cast<sockaddr*>(&from), &from_size);
            if (n < 0) continue;
            const auto response =
                from_gateway(from, from_size)
                    ? pcp::decode_map_response(
                          std::span(buffer.data(), static_cast<std::size_t>(n)), request)
                    : std::nullopt;
            if (response) return *response;
            ++dropped;
        }
    }
    if (dropped > 0)
        throw PcpError(
            fmt::format("the gateway did not answer ({} foreign datagrams dropped)", dropped));
    throw PcpError("the gateway did not answer");
}

PcpGateway::Granted PcpGateway::map_tcp(int port, std::chrono::seconds lifetime) {
    pcp::MapRequest request;
    request.client_address = client_address_;
    request.internal_port = static_cast<std::uint16_t>(port);
    request.suggested_port = static_cast<std::uint16_t>(port);
    request.lifetime = static_cast<std::uint32_t>(lifetime.count());
    request.nonce = nonce_;
    const auto response = exchange(request);
    if (response.result != 0) throw PcpError(pcp::result_text(response.result));
    if (response.external_port == 0 || response.lifetime == 0)
        throw PcpError("the gateway granted no mapping");
    return {response.external_port, std::chrono::seconds(response.lifetime)};
}

void PcpGateway::unmap_tcp(int port) {
    pcp::MapRequest request;
    request.client_address = client_address_;
    request.internal_port = static_cast<std::uint16_t>(port);
    request.nonce = nonce_;
    const auto response = exchange(request);
    if (response.result != 0) throw PcpError(pcp::result_text(response.result));
}

}  // namespace zandrel::connectivity
