#pragma once
// After each registration, a check that others can reach the member's file server, at the
// address its connection came from (never one it only names); the member hears the result.
// Bounded in number at once, never more often per member than the book allows, and never
// in the second after the process ran out of descriptors. Started on the hub's state strand.
#include <asio.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "hub_options.h"
#include "listener.h"
#include "reachability_book.h"
#include "session.h"

namespace zandrel::hub {

class ReachabilityChecks {
  public:
    using State = asio::strand<asio::io_context::executor_type>;
    // A member's mark in the list (nobody can reach it) came or went; on the state strand.
    using MarkChanged = std::function<void(const std::string& peer_id)>;

    ReachabilityChecks(asio::io_context& io, const State& state, const HubOptions& options,
                       const Listener& listener, MarkChanged mark_changed);

    void check(const std::shared_ptr<Session>& session);
    // The results, on the state strand.
    ReachabilityBook& book() { return book_; }
    const ReachabilityBook& book() const { return book_; }

  private:
    asio::awaitable<void> run(std::weak_ptr<Session> member, std::string peer_id,
                              std::string nickname, Reachability target);
    // Whether a skipped or failed check may be logged now: at most once a second.
    bool may_log();

    asio::io_context& io_;
    State state_;
    const HubOptions& options_;
    const Listener& listener_;
    MarkChanged mark_changed_;
    ReachabilityBook book_;
    std::size_t running_ = 0;
    std::chrono::steady_clock::time_point last_log_{};
};

}  // namespace zandrel::hub
