#pragma once
// What the hub knows of each member's reachability: the last check of its file server, by
// peer identity. The one place to ask whether others can connect to a member; owned by the
// hub's state strand.
#include <chrono>
#include <optional>
#include <string>
#include <unordered_map>

namespace zandrel::hub {

struct Reachability {
    std::string address;  // where the hub connected: the source of the member's connection
    int port = 0;
    bool reachable = false;
    std::string reason;  // why not; empty when reachable
};

class ReachabilityBook {
  public:
    using clock = std::chrono::steady_clock;

    explicit ReachabilityBook(clock::duration interval) : interval_(interval) {}

    // Whether the member's file server may be checked now: never more often than once per
    // interval, and never while a check of it runs. True takes the turn.
    bool begin_check(const std::string& peer_id, clock::time_point now);
    void record(const std::string& peer_id, Reachability result);
    // A check that could not be made: the member's next registration may try again.
    void abandon(const std::string& peer_id);
    // The last result, when it was for this address and port.
    std::optional<Reachability> known(const std::string& peer_id, const std::string& address,
                                      int port) const;
    // Whether the last check, of this address and port, found the member unreachable.
    bool unreachable(const std::string& peer_id, const std::string& address, int port) const {
        const auto r = known(peer_id, address, port);
        return r && !r->reachable;
    }
    // Forgets members whose last check is older than the interval and for whom `online` is
    // false, so that identities passing through do not pile up.
    template <typename Online>
    void prune(clock::time_point now, Online online) {
        for (auto it = entries_.begin(); it != entries_.end();)
            if (!it->second.running && now - it->second.checked_at >= interval_ &&
                !online(it->first))
                it = entries_.erase(it);
            else
                ++it;
    }

  private:
    struct Entry {
        clock::time_point checked_at{};
        bool running = false;
        std::optional<Reachability> result;
    };
    clock::duration interval_;
    std::unordered_map<std::string, Entry> entries_;
};

}  // namespace zandrel::hub
