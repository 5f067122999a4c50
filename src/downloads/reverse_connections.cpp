/*
 * Pairs a thread that waits for a connection with the calls that deliver one, through a map of
 * tickets under one mutex. open_ticket adds an empty ticket, wait_for blocks on it, and hand_over,
 * refuse or cancel marks it and wakes the waiters. Only wait_for erases a ticket, so each
 * open_ticket needs one, even when nothing was sent.
 */
#include "downloads/reverse_connections.h"

#include "wire/reverse_connection.h"

namespace zandrel::downloads {

std::string ReverseConnections::open_ticket() {
    std::lock_guard lock(mutex_);
    std::string token = wire::random_connection_token();
    tickets_[token];
    return token;
}

ReverseConnections::Outcome ReverseConnections::wait_for(const std::string& token,
                                                         std::chrono::milliseconds wait) {
    std::unique_lock lock(mutex_);
    // The condition is tested before sleeping, so a result that came before this call returns at
    // once. All waiters share arrived_, which is why each looks up its own token.
    arrived_.wait_for(lock, wait, [&] {
        const auto it = tickets_.find(token);
        return it == tickets_.end() || it->second.socket || it->second.refusal ||
               it->second.cancelled;
    });
    Outcome outcome;
    if (auto it = tickets_.find(token); it != tickets_.end()) {
        outcome.socket = std::move(it->second.socket);
        outcome.refusal = it->second.refusal.value_or("");
        outcome.retry_after = it->second.retry_after;
        tickets_.erase(it);
    }
    return outcome;
}

void ReverseConnections::cancel(const std::string& token) {
    {
        std::lock_guard lock(mutex_);
        const auto it = tickets_.find(token);
        if (it == tickets_.end()) return;
        // The socket is left alone: one handed over before the cancel still reaches the waiter.
        it->second.cancelled = true;
    }
    arrived_.notify_all();
}

void ReverseConnections::refuse(const std::string& token, const std::string& why,
                                std::chrono::seconds retry_after) {
    {
        std::lock_guard lock(mutex_);
        const auto it = tickets_.find(token);
        if (it == tickets_.end() || it->second.socket) return;
        it->second.refusal = why;
        it->second.retry_after = retry_after;
    }
    arrived_.notify_all();
}

bool ReverseConnections::hand_over(const std::string& token, net::TcpSocket& socket) {
    {
        std::lock_guard lock(mutex_);
        const auto it = tickets_.find(token);
        // The first result wins. On false the socket has not been moved from and is still the
        // caller's.
        if (it == tickets_.end() || it->second.socket || it->second.refusal || it->second.cancelled)
            return false;
        it->second.socket = std::move(socket);
    }
    arrived_.notify_all();
    return true;
}

}  // namespace zandrel::downloads
