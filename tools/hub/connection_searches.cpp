/*
 * Matches requests pushed to members with the replies they send back. ask files a Pending under a
 * fresh id, pushes the request and sleeps on a timer; deliver or forget stores the outcome and
 * wakes it early. One mutex guards both maps and each outcome, while the timer is set and
 * cancelled on the asker's executor.
 */
#include "connection_searches.h"

#include "base/app_log.h"
#include "wire/search_request_message.h"

namespace zandrel::hub {

asio::awaitable<std::optional<wire::Json>> ConnectionSearches::ask(
    std::shared_ptr<Session> member, std::string peer_id, std::string query,
    std::chrono::steady_clock::duration timeout) {
    if (member->gone()) co_return std::nullopt;
    auto pending = std::make_shared<Pending>(co_await asio::this_coro::executor);
    pending->timer.expires_after(timeout);
    unsigned long long id;
    {
        // Filed before the request is sent, so that even the fastest reply finds its entry.
        std::lock_guard lock(mutex_);
        id = next_id_++;
        waiting_.emplace(id, Waiting{member->id(), peer_id, pending});
        by_session_[member->id()].push_back(id);
    }
    member->send(whole(std::make_shared<const std::string>(
        wire::dumps(wire::make_search_request({id, std::move(query)})))));
    member.reset();  // a member that leaves meanwhile is not kept alive by its search
    bool over;
    {
        std::lock_guard lock(mutex_);
        // The reply may have come before the wait begins; then there is nothing to sleep for.
        over = pending->over;
    }
    if (!over) {
        // Woken early by the reply or the member's leaving, else at the deadline.
        std::error_code ignored;
        co_await pending->timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    }
    std::lock_guard lock(mutex_);
    // Does nothing if deliver or forget has already removed the entry.
    erase(id);
    if (!pending->over) log::info("Search on peer {} failed: timed out", peer_id);
    pending->over = true;
    co_return std::move(pending->files);
}

bool ConnectionSearches::deliver(const Session& from, const wire::Json& reply, std::size_t bytes) {
    const auto id = wire::search_reply_id(reply);
    std::shared_ptr<Pending> pending;
    std::string peer_id;
    {
        std::lock_guard lock(mutex_);
        const auto it = id ? waiting_.find(*id) : waiting_.end();
        // A reply from another session leaves the entry in place, so the member asked can still
        // answer.
        if (it == waiting_.end() || it->second.session_id != from.id()) return false;
        pending = std::move(it->second.pending);
        peer_id = std::move(it->second.peer_id);
        // erase still reads the entry's session_id, which the moves above leave intact. A second
        // reply with this id now finds nothing.
        erase(*id);
    }
    std::optional<wire::Json> files;
    if (bytes > max_connection_reply_bytes) {
        log::info("Search on peer {} failed: the reply was too long ({} bytes)", peer_id, bytes);
    } else {
        // As a file server's answer: a success with a list of files, or nothing.
        const auto status = reply.find("status");
        const auto found = reply.find("files");
        if (status != reply.end() && *status == "success" && found != reply.end() &&
            found->is_array())
            files = *found;
    }
    // A failed or overlong reply ends the wait too, without files, instead of leaving the asker to
    // its deadline.
    std::lock_guard lock(mutex_);
    end_wait(pending, std::move(files));
    return true;
}

void ConnectionSearches::forget(const Session& member) {
    std::lock_guard lock(mutex_);
    const auto asked = by_session_.find(member.id());
    if (asked == by_session_.end()) return;
    for (const auto id : asked->second)
        if (const auto it = waiting_.find(id); it != waiting_.end()) {
            end_wait(it->second.pending, std::nullopt);
            waiting_.erase(it);
        }
    by_session_.erase(asked);
}

void ConnectionSearches::erase(unsigned long long id) {
    const auto it = waiting_.find(id);
    if (it == waiting_.end()) return;
    if (const auto asked = by_session_.find(it->second.session_id); asked != by_session_.end()) {
        std::erase(asked->second, id);
        if (asked->second.empty()) by_session_.erase(asked);
    }
    waiting_.erase(it);
}

void ConnectionSearches::end_wait(const std::shared_ptr<Pending>& pending,
                                  std::optional<wire::Json> files) {
    // The deadline may have passed between deliver's two locks; the asker has then taken its
    // result.
    if (pending->over) return;
    pending->over = true;
    pending->files = std::move(files);
    // Posted because the caller may be on another thread. The captured pointer keeps the timer
    // alive until the cancel has run.
    asio::post(pending->timer.get_executor(), [pending] { pending->timer.cancel(); });
}

}  // namespace zandrel::hub
