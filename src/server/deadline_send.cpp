/*
 * Sends a whole buffer with non-blocking writes and sleeps in poll while the socket takes nothing.
 */
#include "server/deadline_send.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>

namespace zandrel::server {

void send_with_deadline(net::TcpSocket& socket, std::string_view data, double timeout_s) {
    using clock = std::chrono::steady_clock;
    if (!socket.valid()) throw net::NetError(net::ErrorKind::closed, "Bad file descriptor", EBADF);
    const auto limit =
        std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(timeout_s));
    auto deadline = clock::now() + limit;
    while (!data.empty()) {
        const ssize_t n =
            ::send(socket.fd(), data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            data.remove_prefix(static_cast<std::size_t>(n));
            // The limit bounds silence, not the whole write: with 10 s, a peer that takes a byte
            // every 9 s does not time out.
            deadline = clock::now() + limit;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) net::throw_errno(errno);
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now());
        if (left.count() <= 0) throw net::NetError(net::ErrorKind::timeout, "timed out", ETIMEDOUT);
        pollfd p{socket.fd(), POLLOUT, 0};
        // The cast above drops fractions, so 9.7 ms left polls for 10 ms and wakes past the
        // deadline, not just before it. An interrupted poll goes round the loop again.
        if (::poll(&p, 1, static_cast<int>(left.count()) + 1) < 0 && errno != EINTR)
            net::throw_errno(errno);
    }
}

}  // namespace zandrel::server
