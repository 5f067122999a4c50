/*
 * Learns the local IPv4 address from the kernel: connecting a datagram socket makes the system
 * choose a route, and the socket's own name then holds the source address. Calls that set errno
 * report failure through throw_errno.
 */
#include "net/udp_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace zandrel::net {

UdpSocket::UdpSocket() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) throw_errno(errno);
}

UdpSocket::~UdpSocket() {
    if (fd_ >= 0) ::close(fd_);
}

void UdpSocket::connect(const std::string& ip, int port) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    if (inet_pton(AF_INET, ip.c_str(), &to.sin_addr) != 1)
        throw NetError(ErrorKind::other, "Invalid IPv4 address: " + ip);
    if (::connect(fd_, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) throw_errno(errno);
}

// Meaningful after connect; an unconnected socket here is unbound and reads back as 0.0.0.0.
std::string UdpSocket::local_ip() const {
    sockaddr_in own{};
    socklen_t len = sizeof own;
    if (getsockname(fd_, reinterpret_cast<sockaddr*>(&own), &len) != 0) throw_errno(errno);
    char text[INET_ADDRSTRLEN] = {0};
    inet_ntop(AF_INET, &own.sin_addr, text, sizeof text);
    return text;
}

// The socket lives for this call alone, and its destructor also runs when connect throws.
std::string local_address_towards(const std::string& ip, int port) {
    UdpSocket socket;
    socket.connect(ip, port);
    return socket.local_ip();
}

}  // namespace zandrel::net
