/*
 * Decides whether one more event fits now, either by remembering the times of admitted events or
 * by refilling tokens for the time passed; the caller supplies the time and the limits on each
 * call.
 */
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

Clock::duration SlidingWindow::room_in(Clock::time_point now, std::size_t limit,
                                       Clock::duration window) const {
    // The event that must leave the window first for one more to fit.
    const std::size_t in_window = static_cast<std::size_t>(std::count_if(
        events_.begin(), events_.end(), [&](Clock::time_point t) { return now - t < window; }));
    if (in_window < limit) return Clock::duration::zero();
    // Counted from the back, as expired events may still sit in front. With limit 2, a 10 s window
    // and events at 0 s and 3 s, the answer at 5 s is 5 s.
    const Clock::time_point blocking = events_[events_.size() - limit];
    return std::max(Clock::duration::zero(), blocking + window - now);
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
        // Fractions are kept: at 1 token a second, an empty bucket refuses after 0.5 s and allows
        // one after another 0.5 s.
        tokens_ = std::min(burst, tokens_ + elapsed * per_second);
    }
    refilled_ = now;
    if (tokens_ < 1) return false;
    tokens_ -= 1;
    return true;
}

}  // namespace zandrel::hub
