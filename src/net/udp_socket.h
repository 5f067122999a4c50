#pragma once
// A small RAII wrapper over a POSIX UDP socket. Used to learn which local address the system
// would send from towards a destination: "connecting" a UDP socket picks the outgoing
// interface without sending a datagram.
#include <string>

#include "net/net_error.h"

namespace zandrel::net {

class UdpSocket {
  public:
    // Opens an IPv4 UDP socket; throws NetError when the system refuses.
    UdpSocket();
    UdpSocket(const UdpSocket&) = delete;
    UdpSocket& operator=(const UdpSocket&) = delete;
    ~UdpSocket();

    // Sets the default destination (numeric IPv4 address). Sends nothing.
    void connect(const std::string& ip, int port);
    // The socket's own IPv4 address as text.
    std::string local_ip() const;

  private:
    int fd_ = -1;
};

// The local address the system would use towards ip:port; throws NetError when there is no
// route or the address is malformed.
std::string local_address_towards(const std::string& ip, int port);

}  // namespace zandrel::net
