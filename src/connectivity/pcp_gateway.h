#pragma once
// A PCP (RFC 6887) port mapping on the default gateway: a small UDP client of our own, since
// no library offers one. Over IPv4 the gateway maps the port through its NAT; over IPv6 it
// opens its firewall for the port of one of this machine's addresses. One object holds one mapping,
// named by its nonce. Every call blocks until the gateway answers or the wait given at construction
// runs out.
#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "connectivity/pcp_message.h"

namespace zandrel::connectivity {

class PcpError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class PcpGateway {
  public:
    struct Granted {
        int public_port = 0;
        std::chrono::seconds lifetime{0};
    };

    // Opens a UDP socket towards the default IPv4 gateway; PcpError when there is none.
    explicit PcpGateway(std::chrono::milliseconds answer_wait);
    // Towards the default IPv6 router, for the port of `own_address` (sent from it, since the
    // router checks the address against the source); PcpError when there is none.
    PcpGateway(std::chrono::milliseconds answer_wait, const std::string& own_address);
    ~PcpGateway();
    PcpGateway(const PcpGateway&) = delete;
    PcpGateway& operator=(const PcpGateway&) = delete;

    // Asks for TCP port -> the same public port for the lifetime (a renewal when it is asked
    // again); the gateway may grant another port or lifetime. PcpError when it declines or
    // does not answer in time.
    Granted map_tcp(int port, std::chrono::seconds lifetime);
    // Deletes the TCP mapping of the port (a request with lifetime 0).
    void unmap_tcp(int port);

  private:
    pcp::MapResponse exchange(const pcp::MapRequest& request);
    bool from_gateway(const sockaddr_storage& from, socklen_t size) const;
    void open_socket(int family);

    int fd_ = -1;
    sockaddr_storage gateway_{};
    socklen_t gateway_size_ = 0;
    std::array<std::uint8_t, 16> client_address_{};
    pcp::Nonce nonce_{};
    std::chrono::milliseconds answer_wait_;
};

}  // namespace zandrel::connectivity
