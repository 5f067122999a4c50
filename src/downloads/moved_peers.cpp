/*
 * Tells where a peer has gone, asking the finder only when no earlier answer still stands.
 * look_for tries the remembered misses, then the remembered addresses, and then searches; joined
 * forgets both.
 */
#include "downloads/moved_peers.h"

#include <algorithm>

#include "base/remote_path.h"

namespace zandrel::downloads {

std::chrono::milliseconds MovedPeers::next_wait(std::chrono::milliseconds wait) const {
    // With the default waits, 15 s grows to 30, 60, 120, 240 and 480 s, then stays at 600 s.
    return std::min(wait * 2, waits_.longest);
}

std::optional<PeerAddresses> MovedPeers::look_for(const std::string& nickname,
                                                  const TransferRequest& r) {
    // Callers queue here, so one that waited reads the answer the search before it has just
    // stored. The clock is read after the lock, so the time spent queueing counts against that
    // answer.
    std::lock_guard search_lock(search_mutex_);
    const auto now = std::chrono::steady_clock::now();
    {
        std::lock_guard lock(missing_mutex_);
        auto it = missing_until_.find(nickname);
        if (it != missing_until_.end() && it->second > now) return std::nullopt;
        if (auto at = found_at_.find(nickname); at != found_at_.end() && at->second.until > now) {
            const PeerAddresses& a = at->second.address;
            if (a.host != r.peer_host || a.port != r.peer_port) return a;
        }
    }
    auto found = finder_->find_peer(nickname, r.remote_path, last_path_component(r.remote_path));
    std::lock_guard lock(missing_mutex_);
    if (found) {
        found_at_[nickname] = {*found, now + waits_.first};
    } else {
        found_at_.erase(nickname);
        missing_until_[nickname] = now + waits_.first;
    }
    return found;
}

void MovedPeers::joined(const std::string& nickname) {
    std::lock_guard lock(missing_mutex_);
    missing_until_.erase(nickname);
    found_at_.erase(nickname);
}

std::string peer_nickname_of(const DownloadStore& store, DownloadId id) {
    const auto queued = store.queue_entry(id);
    return queued ? text_member(queued->entry, "peer_nickname") : std::string();
}

}  // namespace zandrel::downloads
