/*
 * Tracks for each peer identity whether a check is running, when its last turn was taken and what
 * was found. A turn taken with begin_check has to end in record or abandon, or that identity never
 * gets another.
 */
#include "reachability_book.h"

namespace zandrel::hub {

bool ReachabilityBook::begin_check(const std::string& peer_id, clock::time_point now) {
    auto [it, added] = entries_.try_emplace(peer_id);
    Entry& e = it->second;
    // A new entry skips the interval test, as its checked_at holds no real time yet.
    if (!added && (e.running || now - e.checked_at < interval_)) return false;
    e.running = true;
    e.checked_at = now;
    return true;
}

void ReachabilityBook::record(const std::string& peer_id, Reachability result) {
    Entry& e = entries_[peer_id];
    e.running = false;
    e.result = std::move(result);
}

void ReachabilityBook::abandon(const std::string& peer_id) {
    const auto it = entries_.find(peer_id);
    if (it == entries_.end()) return;
    it->second.running = false;
    // Back to the clock's epoch, in place of the time of the failed try; an earlier result stays.
    it->second.checked_at = {};
}

std::optional<Reachability> ReachabilityBook::known(const std::string& peer_id,
                                                    const std::string& address, int port) const {
    const auto it = entries_.find(peer_id);
    if (it == entries_.end() || !it->second.result) return std::nullopt;
    const Reachability& r = *it->second.result;
    // A member that moved to another port has no known result until it is checked there.
    if (r.address != address || r.port != port) return std::nullopt;
    return r;
}

}  // namespace zandrel::hub
