/*
 * Keeps one record per address: strike fills its sliding window until a block starts, blocked
 * reads the result without creating a record, and prune removes records that no longer matter.
 */
#include "address_strikes.h"

namespace zandrel::hub {

bool AddressStrikes::blocked(const std::string& address, Clock::time_point now) const {
    const auto it = records_.find(address);
    return it != records_.end() && now < it->second.blocked_until;
}

bool AddressStrikes::strike(const std::string& address, Clock::time_point now) {
    Record& r = records_[address];
    // A strike during a block neither counts nor lengthens it.
    if (now < r.blocked_until) return false;
    // Counted until the limit is reached; the strike that does not fit starts the block.
    if (r.strikes.admit(now, limits_.limit - 1, limits_.window)) return false;
    // With a limit of 10, nine strikes are admitted and the tenth gets here. Emptying the window
    // makes counting start afresh after the block.
    r.strikes = {};
    r.blocked_until = now + limits_.block;
    return true;
}

bool AddressStrikes::may_log(const std::string& address, Clock::time_point now) {
    Record& r = records_[address];
    if (r.logged && now - r.last_logged < std::chrono::seconds(1)) return false;
    r.logged = true;
    r.last_logged = now;
    return true;
}

void AddressStrikes::prune(Clock::time_point now) {
    std::erase_if(records_, [&](const auto& entry) {
        const Record& r = entry.second;
        return now >= r.blocked_until && r.strikes.idle(now, limits_.window) &&
               (!r.logged || now - r.last_logged >= std::chrono::seconds(1));
    });
}

}  // namespace zandrel::hub
