#include "member_limits.h"

#include <algorithm>

namespace zandrel::hub {

void SlidingWindow::expire(Clock::time_point now, Clock::duration window) {
    while (!events_.empty() && now - events_.front() >= window) events_.pop_front();
}

bool SlidingWindow::admit(Clock::time_point now, std::size_t limit, Clock::duration window) {
    expire(now, window);
    if (events_.size() >= limit) return false;
    events_.push_back(now);
    return true;
}

bool SlidingWindow::idle(Clock::time_point now, Clock::duration window) const {
    return events_.empty() || now - events_.back() >= window;
}

bool TokenBucket::take(Clock::time_point now, double burst, double per_second) {
    if (!started_) {
        started_ = true;
        tokens_ = burst;
    } else {
        const double elapsed = std::chrono::duration<double>(now - refilled_).count();
        tokens_ = std::min(burst, tokens_ + elapsed * per_second);
    }
    refilled_ = now;
    if (tokens_ < 1) return false;
    tokens_ -= 1;
    return true;
}

}  // namespace zandrel::hub
