/*
 * Computes reconnect waits that double with each call up to a cap, then scales each by a random
 * factor.
 */
#include "server/reconnect_backoff.h"

#include <algorithm>
#include <memory>
#include <random>

namespace zandrel::server {

ReconnectBackoff::ReconnectBackoff(std::function<double()> random01)
    : random01_(std::move(random01)) {
    if (random01_) return;
    auto engine = std::make_shared<std::mt19937_64>(std::random_device{}());
    random01_ = [engine] { return std::uniform_real_distribution<double>(0.0, 1.0)(*engine); };
}

std::chrono::milliseconds ReconnectBackoff::next_wait() {
    // With the default first wait, attempts 0, 1 and 5 give 2000, 4000 and 64000 ms, the last cut
    // to 60000. Stopping the shift at 10 keeps the count from overflowing.
    const auto doubled = first_wait_.count() << std::min(attempts_, 10);
    attempts_ = std::min(attempts_ + 1, 10);
    const auto nominal = std::min<long long>(doubled, longest_wait.count());
    // A draw of 0.5 gives 0.75, so 2000 ms becomes 1500.
    const double jitter = 0.5 + 0.5 * random01_();
    return std::chrono::milliseconds(static_cast<long long>(static_cast<double>(nominal) * jitter));
}

}  // namespace zandrel::server
