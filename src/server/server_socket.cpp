/*
 * Serializes a message before taking the write lock, so threads wait only for each other's sends;
 * timeout_s does not cover that wait.
 */
#include "server/server_socket.h"

#include <sys/socket.h>

namespace zandrel::server {

void ServerSocket::write(const wire::Json& message, double timeout_s) {
    const std::string text = wire::dumps(message);
    std::lock_guard lock(write_mutex_);
    stream_->send_all_within(text, timeout_s);
}

void ServerSocket::shutdown_reading() { ::shutdown(stream_->fd(), SHUT_RD); }

}  // namespace zandrel::server
