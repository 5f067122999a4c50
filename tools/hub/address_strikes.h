#pragma once
// Addresses that name members they do not hold. Each such request is a strike; `limit`
// strikes within `window` refuse the address's searches for `block`. Refusals are logged at
// most once per address and second, so a guesser cannot fill the log. An address here is an
// address group (address_group.h), so an IPv6 host cannot start afresh from each address of
// its /64. Owned by the hub's state strand.
#include <string>
#include <unordered_map>

#include "member_limits.h"

namespace zandrel::hub {

class AddressStrikes {
  public:
    struct Limits {
        std::size_t limit = 10;
        Clock::duration window = std::chrono::seconds(10);
        Clock::duration block = std::chrono::seconds(60);
    };

    explicit AddressStrikes(Limits limits) : limits_(limits) {}

    bool blocked(const std::string& address, Clock::time_point now) const;
    // Counts a strike; true when this one starts a block.
    bool strike(const std::string& address, Clock::time_point now);
    // Whether a refusal for this address may be logged now; true at most once a second.
    bool may_log(const std::string& address, Clock::time_point now);
    // Forgets the addresses that have nothing in force any more.
    void prune(Clock::time_point now);

  private:
    struct Record {
        SlidingWindow strikes;
        Clock::time_point blocked_until{};
        Clock::time_point last_logged{};
        bool logged = false;
    };

    Limits limits_;
    std::unordered_map<std::string, Record> records_;
};

}  // namespace zandrel::hub
