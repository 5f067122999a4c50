#pragma once
// Joins and leaves: those arriving within one window go out together, as one burst, to every
// member. A newcomer hears only of what happened after it registered, as if each had been
// sent on its own. Owned by the hub's state strand.
#include <asio.hpp>
#include <chrono>
#include <string>
#include <unordered_map>

#include "fan_out.h"
#include "wire/message.h"

namespace zandrel::hub {

class Announcer {
  public:
    Announcer(const asio::any_io_executor& state, std::chrono::milliseconds window, FanOut fan_out)
        : window_(window), fan_out_(std::move(fan_out)), timer_(state) {}

    // Queues the event for the burst; `joined` is the member whose registration it tells of.
    void announce(const wire::Json& event, const Session* joined);
    // The member's connection ended: nothing is kept about it.
    void forget(const Session& session) { joined_in_burst_.erase(&session); }

  private:
    void flush();

    std::chrono::milliseconds window_;
    FanOut fan_out_;
    std::string burst_;  // announcements waiting for the window's end
    std::unordered_map<const Session*, std::size_t> joined_in_burst_;  // where theirs ends
    asio::steady_timer timer_;
    bool armed_ = false;
};

}  // namespace zandrel::hub
