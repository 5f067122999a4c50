#pragma once
// Writes that give up when the other side takes nothing for a while. The deadline is kept
// apart from the socket's own time-out, which the reading thread sets for its reads.
#include <string_view>

#include "net/tcp_socket.h"

namespace zandrel::server {

// Writes all of data; throws NetError(timeout, "timed out") when no byte could be written
// for timeout_s seconds, or the system's failure.
void send_with_deadline(net::TcpSocket& socket, std::string_view data, double timeout_s);

}  // namespace zandrel::server
