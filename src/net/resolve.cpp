#include "net/resolve.h"

#include <arpa/inet.h>
#include <netdb.h>

#include "net/net_error.h"

namespace zandrel::net {

std::string resolve_host_address(const std::string& host) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (int rc = getaddrinfo(host.c_str(), nullptr, &hints, &found); rc != 0)
        throw NetError(ErrorKind::other, gai_strerror(rc));
    char text[INET_ADDRSTRLEN] = {0};
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr, text,
              sizeof text);
    freeaddrinfo(found);
    return text;
}

}  // namespace zandrel::net
