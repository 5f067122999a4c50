/*
 * Keeps two separate sets: the connections held from admit to drop, counted per source address,
 * and the registered sessions from enter to forget, found by peer identity or folded nickname.
 * Sending goes through queue_and_flush, which queues on the calling thread in the order of the
 * sessions and leaves the flushing to io_. Nothing here locks, so callers must not overlap.
 */
#include "members.h"

#include <vector>

#include "base/app_log.h"
#include "nickname_rules.h"

namespace zandrel::hub {

bool Members::admit(const std::shared_ptr<Session>& session) {
    const char* cap = nullptr;
    if (connections_.size() >= max_connections_)
        cap = "the hub holds its maximum of connections";
    else if (per_address_[session->address_group()] >= max_per_address_)
        cap = "too many connections from that address";
    if (cap) {
        const auto now = std::chrono::steady_clock::now();
        // A thousand refusals within a second give one line, with the address and cap of the
        // first.
        if (now - last_refusal_log_ >= std::chrono::seconds(1)) {
            last_refusal_log_ = now;
            log::warning("Refusing connections from {}: {}", session->address_group(), cap);
        }
        // Looking an address up with [] adds it with a count of 0. Taken out again here, or each
        // refused address that holds no connection would leave an entry behind.
        if (per_address_[session->address_group()] == 0)
            per_address_.erase(session->address_group());
        return false;
    }
    // The id must not be held yet: emplace would leave the old entry in place while the count
    // below still rose.
    connections_.emplace(session->id(), session);
    ++per_address_[session->address_group()];
    return true;
}

bool Members::drop(const Session& session) {
    // A second drop of the same session ends here, so the address count falls once per connection
    // held.
    if (connections_.erase(session.id()) == 0) return false;
    if (auto it = per_address_.find(session.address_group());
        it != per_address_.end() && --it->second == 0)
        per_address_.erase(it);
    return true;
}

std::shared_ptr<Session> Members::with_identity(const std::string& peer_id) const {
    const auto it = registered_.find(peer_id);
    return it != registered_.end() ? it->second : nullptr;
}

std::shared_ptr<Session> Members::holding_name(const std::string& nickname) const {
    const auto it = by_name_.find(folded_nickname(nickname));
    return it != by_name_.end() ? it->second : nullptr;
}

std::shared_ptr<Session> Members::named(const std::string& nickname) const {
    auto holder = holding_name(nickname);
    // With "Alice" registered, "alice" finds her through holding_name but yields null here.
    return holder && holder->nickname == nickname ? holder : nullptr;
}

// An earlier holder of either key is replaced, not refused.
void Members::enter(const std::shared_ptr<Session>& session) {
    registered_[session->peer_id] = session;
    by_name_[folded_nickname(session->nickname)] = session;
}

void Members::rename(const std::shared_ptr<Session>& session, const std::string& nickname) {
    // Must come before the new nickname is set, since the old key is derived from the session
    // itself. From "Alice" to "ALICE" the key is the same, and is erased and put back.
    by_name_.erase(folded_nickname(session->nickname));
    session->nickname = nickname;
    by_name_[folded_nickname(nickname)] = session;
}

// Compares the session itself, not just the key, so forgetting a replaced session leaves its
// successor's entries alone. The identity and nickname must still be those it was entered under.
void Members::forget(const Session& session) {
    if (auto it = registered_.find(session.peer_id);
        it != registered_.end() && it->second.get() == &session)
        registered_.erase(it);
    if (auto it = by_name_.find(folded_nickname(session.nickname));
        it != by_name_.end() && it->second.get() == &session)
        by_name_.erase(it);
}

template <typename Sessions, typename SessionOf>
void Members::queue_and_flush(const Sessions& sessions, SessionOf session_of,
                              const ChunkFor& chunk_for) {
    // One hand-over per group instead of one per member.
    constexpr std::size_t group_size = 256;
    std::vector<std::shared_ptr<Session>> group;
    const auto hand_over = [&] {
        if (group.empty()) return;
        // The task owns the group, which keeps its sessions alive until they are flushed. With 600
        // sessions queued, three tasks go out: 256, 256 and 88.
        asio::post(io_, [due = std::move(group)] {
            for (const auto& session : due) session->flush();
        });
        // A moved-from vector has no promised contents, so the next group starts from a fresh one.
        group = {};
    };
    for (const auto& item : sessions) {
        const std::shared_ptr<Session>& peer = session_of(item);
        auto chunk = chunk_for(*peer);
        if (!chunk || !peer->queue_for_flush(std::move(*chunk))) continue;
        group.push_back(peer);
        if (group.size() == group_size) hand_over();
    }
    hand_over();
}

void Members::fan_out(const ChunkFor& chunk_for) {
    queue_and_flush(
        registered_, [](const auto& entry) -> const auto& { return entry.second; }, chunk_for);
}

void Members::fan_out_to(const std::vector<std::shared_ptr<Session>>& sessions, const Bytes& bytes,
                         const Session* except) {
    queue_and_flush(
        sessions, [](const auto& session) -> const auto& { return session; },
        [&](const Session& peer) -> std::optional<Chunk> {
            // No chunk makes queue_and_flush pass over this peer, neither queueing nor flushing.
            if (&peer == except) return std::nullopt;
            return whole(bytes);
        });
}

}  // namespace zandrel::hub
