#pragma once
// A PCP (RFC 6887) port mapping on the default gateway: a small UDP client of our own, since
// no library offers one. One object holds one mapping, named by its nonce. Every call blocks
// until the gateway answers or the wait given at construction runs out.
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

    // Opens a UDP socket towards the default gateway; PcpError when there is none.
    explicit PcpGateway(std::chrono::milliseconds answer_wait);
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

    int fd_ = -1;
    std::uint32_t gateway_ = 0;  // network byte order
    std::array<std::uint8_t, 4> client_address_{};
    pcp::Nonce nonce_{};
    std::chrono::milliseconds answer_wait_;
};

}  // namespace zandrel::connectivity
