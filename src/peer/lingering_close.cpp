/*
 * Half-closes sockets and drains them on a background thread until the peer closes or a deadline
 * passes. Callers queue sockets in incoming_ under the mutex; the thread, started on first use,
 * moves them to a list of its own and polls that without the lock. After stop has joined the
 * thread, a later call can start a new one.
 */
#include "peer/lingering_close.h"

#include <poll.h>
#include <sys/socket.h>

#include <vector>

namespace zandrel::peer {
namespace {

constexpr auto linger_time = std::chrono::seconds(2);
// Past this many held at once, the oldest is closed at once: the thread's work stays bounded.
constexpr std::size_t max_held = 1024;
// Also bounds how long a new socket or a stop waits while the thread is polling, as wake_ does not
// interrupt poll.
constexpr int poll_step_ms = 100;

}  // namespace

void LingeringClose::close_after_reply(net::TcpSocket socket) {
    ::shutdown(socket.fd(), SHUT_WR);
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    incoming_.push_back({std::move(socket), std::chrono::steady_clock::now() + linger_time});
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
    wake_.notify_one();
}

void LingeringClose::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    // Joined without the mutex, which run needs in order to see stopping_.
    if (thread_.joinable()) thread_.join();
    std::lock_guard lock(mutex_);
    incoming_.clear();
    stopping_ = false;
}

void LingeringClose::run() {
    std::vector<Held> held;
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            if (held.empty()) wake_.wait(lock, [this] { return stopping_ || !incoming_.empty(); });
            if (stopping_) return;
            for (auto& h : incoming_) held.push_back(std::move(h));
            incoming_.clear();
        }
        while (held.size() > max_held) held.erase(held.begin());
        std::vector<pollfd> fds;
        for (const auto& h : held) fds.push_back({h.socket.fd(), POLLIN, 0});
        ::poll(fds.data(), fds.size(), poll_step_ms);
        const auto now = std::chrono::steady_clock::now();
        std::vector<Held> kept;
        // fds was built from held in the same order, so index i means the same socket in both.
        for (std::size_t i = 0; i < held.size(); ++i) {
            bool done = now >= held[i].until || (fds[i].revents & (POLLERR | POLLNVAL));
            if (!done && (fds[i].revents & (POLLIN | POLLHUP))) {
                char sink[4096];
                // One read of at most 4096 bytes per pass keeps a busy peer from holding up the
                // others.
                const ssize_t got = ::recv(fds[i].fd, sink, sizeof sink, MSG_DONTWAIT);
                done = got <= 0;  // the peer closed (or failed)
            }
            if (!done) kept.push_back(std::move(held[i]));
        }
        // Finished sockets stay in the old vector and are destroyed with it at the end of the
        // pass.
        held.swap(kept);
    }
}

}  // namespace zandrel::peer
