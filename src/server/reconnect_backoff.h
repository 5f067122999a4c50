#pragma once
// How long the client waits before each attempt to register again after a lost connection:
// 2 s, doubling up to 60 s, of which the second half is drawn at random ("equal jitter"), so
// that many clients that lost the same hub at the same moment come back spread out, and none
// waits longer than 60 s.
#include <chrono>
#include <functional>

namespace zandrel::server {

class ReconnectBackoff {
  public:
    static constexpr std::chrono::milliseconds default_first_wait{2000};
    static constexpr std::chrono::milliseconds longest_wait{60000};

    // random01 draws from [0, 1); the default is a random engine seeded from the system.
    explicit ReconnectBackoff(std::function<double()> random01 = {});

    // The nominal wait the doubling starts from (default_first_wait; tests shorten it).
    void set_first_wait(std::chrono::milliseconds wait) { first_wait_ = wait; }

    // The wait before the next attempt; each call doubles the next one, up to the longest.
    std::chrono::milliseconds next_wait();
    // The next wait is the first one again (after a success, or a new loss).
    void reset() { attempts_ = 0; }

  private:
    std::function<double()> random01_;
    std::chrono::milliseconds first_wait_ = default_first_wait;
    int attempts_ = 0;
};

}  // namespace zandrel::server
