#pragma once
// A NAT-PMP (RFC 6886) port mapping on the default gateway through libnatpmp. Every call
// blocks until the gateway answers or the wait given at construction runs out.
#include <chrono>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

namespace zandrel::connectivity {

class NatPmpError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class NatPmpGateway {
  public:
    struct Granted {
        int public_port = 0;
        std::chrono::seconds lifetime{0};
    };

    // Opens the client socket towards the default gateway; NatPmpError when there is none.
    explicit NatPmpGateway(std::chrono::milliseconds answer_wait);
    ~NatPmpGateway();
    NatPmpGateway(const NatPmpGateway&) = delete;
    NatPmpGateway& operator=(const NatPmpGateway&) = delete;

    // Asks for TCP port -> the same public port for the lifetime; the gateway may grant
    // another public port or lifetime. NatPmpError when it declines or does not answer.
    Granted map_tcp(int port, std::chrono::seconds lifetime);
    // Deletes the TCP mapping of the port (a request with lifetime 0).
    void unmap_tcp(int port);

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace zandrel::connectivity
