#pragma once
// What one member may ask of the hub in a stretch of time: searches counted over a sliding
// window, chat lines from a bucket that allows a burst and then refills at a steady rate.
// Owned by the hub's state strand.
#include <chrono>
#include <cstddef>
#include <deque>
#include <memory>

namespace zandrel::hub {

class Session;

using Clock = std::chrono::steady_clock;

// At most `limit` events within any `window`.
class SlidingWindow {
  public:
    // Counts the event and returns true when it fits; a refused event is not counted.
    bool admit(Clock::time_point now, std::size_t limit, Clock::duration window);
    // How long until one more event fits; zero when one fits now.
    Clock::duration room_in(Clock::time_point now, std::size_t limit, Clock::duration window) const;
    // Nothing left in the window: the record may be forgotten.
    bool idle(Clock::time_point now, Clock::duration window) const;

  private:
    void expire(Clock::time_point now, Clock::duration window);
    std::deque<Clock::time_point> events_;
};

// Starts full with `burst` tokens and gains `per_second` tokens a second, up to `burst`.
class TokenBucket {
  public:
    bool take(Clock::time_point now, double burst, double per_second);

  private:
    bool started_ = false;
    double tokens_ = 0;
    Clock::time_point refilled_{};
};

struct MemberLimits {
    SlidingWindow searches;
    // The search connection whose search runs for this member now, if any.
    std::weak_ptr<Session> search_under_way;
    TokenBucket chat_lines;
    // Joins, leaves and lists of named rooms.
    TokenBucket room_requests;
    // Requests that another member connect to this one.
    SlidingWindow connect_requests;
    // The member was told that lines are being dropped; cleared by the next line relayed.
    bool told_of_dropped_lines = false;
};

}  // namespace zandrel::hub
