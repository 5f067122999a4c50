#include "connectivity/pcp_gateway.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <natpmp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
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
std::uint32_t default_gateway() {
    natpmp_t probe{};
    if (initnatpmp(&probe, 0, 0) < 0) throw PcpError("no default gateway");
    const std::uint32_t gateway = probe.gateway;
    closenatpmp(&probe);
    return gateway;
}

std::string ipv4_text(std::uint32_t address) {
    in_addr a{};
    a.s_addr = address;
    char text[INET_ADDRSTRLEN] = {0};
    inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}

}  // namespace

PcpGateway::PcpGateway(std::chrono::milliseconds answer_wait)
    : gateway_(default_gateway()), answer_wait_(answer_wait) {
    const std::string own = net::local_address_towards(ipv4_text(gateway_), pcp::server_port);
    if (inet_pton(AF_INET, own.c_str(), client_address_.data()) != 1)
        throw PcpError("no own address towards the gateway");
    std::random_device random;
    for (auto& b : nonce_) b = static_cast<std::uint8_t>(random());
    // Not connected: a datagram from anyone else than the gateway's PCP port is read and
    // dropped here, not left to the kernel's filter alone.
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) throw PcpError(fmt::format("no UDP socket: {}", std::strerror(errno)));
}

PcpGateway::~PcpGateway() {
    if (fd_ >= 0) ::close(fd_);
}

pcp::MapResponse PcpGateway::exchange(const pcp::MapRequest& request) {
    const auto datagram = pcp::encode_map_request(request);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = gateway_;
    to.sin_port = htons(pcp::server_port);
    std::mt19937 jitter(std::random_device{}());
    std::uniform_real_distribution<double> rand(-0.1, 0.1);

    const auto deadline = Clock::now() + answer_wait_;
    auto resend_after =
        std::chrono::duration<double, std::milli>(first_resend) * (1 + rand(jitter));
    int dropped = 0;
    while (Clock::now() < deadline) {
        if (::sendto(fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to),
                     sizeof to) < 0)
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
            sockaddr_in from{};
            socklen_t from_size = sizeof from;
            const auto n = ::recvfrom(fd_, buffer.data(), buffer.size(), 0,
                                      reinterpret_cast<sockaddr*>(&from), &from_size);
            if (n < 0) continue;
            const bool from_gateway = from_size == sizeof from && from.sin_family == AF_INET &&
                                      from.sin_addr.s_addr == gateway_ &&
                                      from.sin_port == htons(pcp::server_port);
            const auto response =
                from_gateway ? pcp::decode_map_response(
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
