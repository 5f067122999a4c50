/*
 * Chooses how a transfer gets its socket, from the hub's user list and from what is known of this
 * client's own reachability. A nickname leads to a peer id, and that id is looked up among the
 * unreachable ones; a hit with this client reachable goes through open_reverse, and the other
 * cases connect directly. open_reverse repeats ask_once, with pauses between, until a socket comes
 * or an exception ends it. The mutex covers only the two lists and is released before anything
 * connects or waits.
 */
#include "downloads/peer_route.h"

#include <fmt/format.h>

#include "base/app_log.h"
#include "base/visible_text.h"
#include "downloads/file_fetch.h"
#include "downloads/peer_reply.h"
#include "wire/reverse_connection.h"

namespace zandrel::downloads {

PeerRoute::PeerRoute(ReverseConnections& reverse, PeerRouteHooks hooks)
    : reverse_(reverse), hooks_(std::move(hooks)) {}

void PeerRoute::set_unreachable_peers(std::set<std::string> peer_ids) {
    std::lock_guard lock(mutex_);
    unreachable_ = std::move(peer_ids);
}

// Replaces the whole map, as its sibling does the set. The two are set by separate calls, so a
// lookup between them can pair a new list with an old one.
void PeerRoute::set_peer_ids(std::map<std::string, std::string> peer_id_by_nickname) {
    std::lock_guard lock(mutex_);
    peer_ids_ = std::move(peer_id_by_nickname);
}

std::optional<std::string> PeerRoute::unreachable_peer_id(const std::string& nickname) const {
    std::lock_guard lock(mutex_);
    const auto it = peer_ids_.find(nickname);
    // A nickname missing from the map counts as reachable, so its peer is tried directly.
    if (it == peer_ids_.end() || !unreachable_.contains(it->second)) return std::nullopt;
    return it->second;
}

bool PeerRoute::unreachable(const std::string& nickname) const {
    return unreachable_peer_id(nickname).has_value();
}

net::TcpSocket PeerRoute::open(const TransferPeer& peer, TransferSockets& sockets,
                               const std::function<void(const std::string&)>& status) {
    const auto peer_id = peer.nickname.empty() ? std::nullopt : unreachable_peer_id(peer.nickname);
    if (!peer_id) return connect_to_peer(peer.addresses);
    // Three answers are possible: yes, no and not known yet. An empty optional equals neither true
    // nor false, so "not known" takes the plain direct try below.
    const std::optional<bool> reachable = hooks_.self_reachable();
    if (reachable == true) {
        status(fmt::format("Asking {} to connect...", peer.nickname));
        return open_reverse(peer, *peer_id, sockets);
    }
    // The hub's check is from outside: a peer on the same network may still answer.
    try {
        if (reachable == false)
            return connect_to_peer(peer.addresses, ipv6_head_start, nearby_wait_s_.load());
        return connect_to_peer(peer.addresses);
    } catch (const PeerUnreachable& e) {
        // With this client's reachability unknown, the claim about both sides can't be made, so
        // the original error goes on. A known yes never gets here, since it returned above.
        if (!reachable) throw;
        const std::string text =
            fmt::format("Neither you nor {} can accept connections", peer.nickname);
        log::warning("{} ({})", text, e.what());
        throw ReplyError(text, text);
    }
}

net::TcpSocket PeerRoute::open_reverse(const TransferPeer& peer, const std::string& peer_id,
                                       TransferSockets& sockets) {
    // Only a positive retry_after followed by a full pause leads to another round. A stop during
    // the pause falls through to the throws below, so the loop ends for a stopped download as
    // well.
    for (;;) {
        auto outcome = ask_once(peer, peer_id, sockets);
        if (outcome.socket) {
            // This socket did not come from connect_to_peer, so its timeout is set here before the
            // transfer uses it.
            outcome.socket->set_timeout(connect_timeout_s);
            log::info("{} connected for download {}", peer.nickname, peer.id.value);
            return std::move(*outcome.socket);
        }
        // Past the rate (a resumed folder asks once for every entry): asked again once the
        // hub takes it.
        if (outcome.retry_after.count() > 0 &&
            pause_unless_stopped(outcome.retry_after, peer, sockets))
            continue;
        // Gone from the hub meanwhile: like a peer that does not answer, it is looked for again
        // by its nickname.
        if (outcome.refusal == wire::unknown_peer_refusal)
            throw PeerUnreachable(fmt::format("{} is no longer on the server", peer.nickname));
        if (!outcome.refusal.empty())
            throw std::runtime_error(
                fmt::format("Server refused: {}", visible_text(outcome.refusal)));
        // An outcome without socket or refusal ends here, whether the wait ran out or a stop
        // cancelled it.
        throw PeerUnreachable(fmt::format(
            "{} did not connect within {} s", peer.nickname,
            std::chrono::duration_cast<std::chrono::seconds>(reverse_wait_.load()).count()));
    }
}

ReverseConnections::Outcome PeerRoute::ask_once(const TransferPeer& peer,
                                                const std::string& peer_id,
                                                TransferSockets& sockets) {
    // The ticket must exist before the request is sent; otherwise a peer that connects at once
    // would name an unknown token and be turned away.
    const std::string token = reverse_.open_ticket();
    // Registered before the stop flags are read: a stop that came earlier is seen by the check
    // below, and a later one can cancel the token. In the opposite order, a stop between the two
    // would go unnoticed until the wait ran out.
    const TransferSockets::Wait wait(sockets, peer.id, [this, token] { reverse_.cancel(token); });
    if (sockets.stopped(peer.id) || sockets.stopping_all())
        return reverse_.wait_for(token, {});  // stopped already: nobody is asked
    try {
        hooks_.send_to_hub(wire::make_connect_to_me(peer_id, hooks_.own_port(), token));
    } catch (const std::exception& e) {
        reverse_.cancel(token);
        reverse_.wait_for(token, {});  // spends the token
        throw PeerUnreachable(
            fmt::format("Could not ask {} to connect: {}", peer.nickname, e.what()));
    }
    log::info("Asked {} through the server to connect for download {}", peer.nickname,
              peer.id.value);
    return reverse_.wait_for(token, reverse_wait_.load());
}

bool PeerRoute::pause_unless_stopped(std::chrono::seconds pause, const TransferPeer& peer,
                                     TransferSockets& sockets) {
    // A token nobody will name: its wait is a pause that a stop of the download cuts short.
    const std::string token = reverse_.open_ticket();
    {
        const TransferSockets::Wait wait(sockets, peer.id,
                                         [this, token] { reverse_.cancel(token); });
        reverse_.wait_for(token, pause);
    }
    // The outcome of the wait does not tell a cancel from a timeout, so the stop flags decide.
    return !sockets.stopped(peer.id) && !sockets.stopping_all();
}

}  // namespace zandrel::downloads
