#include "reachability_checks.h"

#include "base/app_log.h"
#include "log_failure.h"
#include "reachability_probe.h"
#include "resume_on.h"
#include "wire/reachability_message.h"

namespace zandrel::hub {
namespace {

using clock_type = std::chrono::steady_clock;

// Checks under way at once; a registration past them goes unchecked, and its member's next
// registration asks again.
constexpr std::size_t max_checks = 64;

void send_result(Session& session, const Reachability& r) {
    session.send(whole(std::make_shared<const std::string>(
        wire::dumps(wire::make_reachability({r.reachable, r.address, r.port, r.reason})))));
}

}  // namespace

ReachabilityChecks::ReachabilityChecks(asio::io_context& io, const State& state,
                                       const HubOptions& options, const Listener& listener,
                                       MarkChanged mark_changed)
    : io_(io),
      state_(state),
      options_(options),
      listener_(listener),
      mark_changed_(std::move(mark_changed)),
      book_(std::chrono::duration_cast<clock_type::duration>(
          std::chrono::duration<double>(options.reachability_interval))) {}

bool ReachabilityChecks::may_log() {
    const auto now = clock_type::now();
    if (now - last_log_ < std::chrono::seconds(1)) return false;
    last_log_ = now;
    return true;
}

void ReachabilityChecks::check(const std::shared_ptr<Session>& session) {
    Reachability target{session->source_ip(), session->port, false, {}};
    // No check takes the descriptor that the listener gave up to refuse a stranger: no
    // verdict, the next registration tries again.
    if (listener_.out_of_descriptors_within(std::chrono::seconds(1))) return;
    if (running_ >= max_checks) {
        // A burst of registrations logs once a second, not once each.
        if (may_log())
            log::warning("Not checking whether {} ({}) is reachable: {} checks under way",
                         session->nickname, session->peer_id, running_);
        return;
    }
    if (!book_.begin_check(session->peer_id, clock_type::now())) {
        // Checked a moment ago: the member hears that answer again while it still holds.
        const auto known = book_.known(session->peer_id, target.address, target.port);
        if (known && session->wants_reachability) send_result(*session, *known);
        return;
    }
    ++running_;
    asio::co_spawn(asio::make_strand(io_),
                   run(session, session->peer_id, session->nickname, std::move(target)),
                   [](std::exception_ptr e) { log_failure("Reachability check", e); });
}

asio::awaitable<void> ReachabilityChecks::run(std::weak_ptr<Session> member, std::string peer_id,
                                              std::string nickname, Reachability target) {
    const ProbeResult probe =
        co_await probe_file_server(target.address, target.port, options_.peer_timeout);
    co_await resume_on(state_);
    --running_;
    if (probe.inconclusive) {
        book_.abandon(peer_id);
        if (may_log())
            log::warning("Could not check whether {} ({}) is reachable: {}", nickname, peer_id,
                         probe.reason);
        co_return;
    }
    target.reachable = probe.reachable;
    target.reason = probe.reason;
    const bool marked_before = book_.unreachable(peer_id, target.address, target.port);
    book_.record(peer_id, target);
    // The list marks only members nobody can reach: when that mark comes or goes, our other
    // clients hear at once, since a downloader picks how to reach a sharer by the list it
    // holds. A client of the base protocol gets no list it did not ask for beyond those it
    // always got.
    if (marked_before != book_.unreachable(peer_id, target.address, target.port))
        mark_changed_(peer_id);
    if (target.reachable)
        log::info("{} ({}) is reachable at port {}", nickname, peer_id, target.port);
    else
        log::info("{} ({}) cannot be reached at {} port {}: {}", nickname, peer_id, target.address,
                  target.port, target.reason);
    const auto session = member.lock();
    if (session && session->registered && session->wants_reachability &&
        session->peer_id == peer_id)
        send_result(*session, target);
}

}  // namespace zandrel::hub
