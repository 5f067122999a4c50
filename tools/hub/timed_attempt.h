#pragma once
// One exchange with a member's file server under a deadline: when it passes, the socket is
// closed, so whatever the exchange awaits fails, and timed_out says why.
#include <asio.hpp>
#include <chrono>
#include <memory>
#include <system_error>

namespace zandrel::hub {

struct TimedAttempt {
    explicit TimedAttempt(const asio::any_io_executor& ex) : socket(ex), deadline(ex) {}
    asio::ip::tcp::socket socket;
    asio::steady_timer deadline;
    bool timed_out = false;

    // Cancels the deadline (whose handler holds this attempt until it runs) and closes.
    void end() {
        deadline.cancel();
        std::error_code ignored;
        socket.close(ignored);
    }
};

// Shared with the deadline's handler, which may still be queued when the exchange is over.
inline std::shared_ptr<TimedAttempt> start_timed_attempt(
    const asio::any_io_executor& ex, std::chrono::steady_clock::duration timeout) {
    auto attempt = std::make_shared<TimedAttempt>(ex);
    attempt->deadline.expires_after(timeout);
    attempt->deadline.async_wait([attempt](std::error_code error) {
        if (error) return;
        attempt->timed_out = true;
        std::error_code ignored;
        attempt->socket.close(ignored);
    });
    return attempt;
}

}  // namespace zandrel::hub
