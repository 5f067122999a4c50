#pragma once
// The central server: keeps the users online with their nicknames, folders and addresses,
// relays the public room (with a history for newcomers) and private messages, and answers
// network searches by asking every registered peer.
//
// One io_context runs everything. Each connection is a session with its own strand; the
// members, the room's history and the announcements are owned by one state strand, which
// queues bytes and never waits on a socket: a short message to a member whose writer is idle
// goes out with one write that does not wait, a message to many is written from the pool's
// threads in groups, and everything else is left to the member's writer.
#include <asio.hpp>
#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>

#include "address_strikes.h"
#include "connection_searches.h"
#include "hub_options.h"
#include "reachability_book.h"
#include "search_fanout.h"
#include "search_slots.h"
#include "session.h"
#include "wire/server_messages.h"

namespace zandrel::hub {

class Hub {
  public:
    Hub(asio::io_context& io, HubOptions options);

    struct Bound {
        std::string host;  // the address listened on ("0.0.0.0" where "::" had no IPv6)
        int port = 0;
        bool tls = false;
    };
    // Binds the listening sockets (plain, TLS or both); returns the ports actually bound.
    std::vector<Bound> bind();
    // Starts accepting and the once-a-second sweep; the io_context's threads do the rest.
    void start();
    // Reads the key file again; members stay, later registrations need the new key.
    void reload_key();

  private:
    struct SearchJob {
        std::vector<SearchTarget> targets;
        std::string query;
        std::string searcher;
        std::weak_ptr<Session> member;  // whose search it is
    };

    struct Listener {
        explicit Listener(const asio::any_io_executor& ex) : acceptor(ex) {}
        tcp::acceptor acceptor;
        bool tls = false;
    };

    asio::awaitable<void> accept_loop(Listener& listener);
    asio::awaitable<void> run_session(std::shared_ptr<Session> session);
    asio::awaitable<void> sweep_loop();
    asio::awaitable<void> stats_loop();
    void refuse_while_out_of_descriptors(tcp::acceptor& acceptor);

    // On the state strand. A search request comes back as the job the session then runs,
    // or as the reply that ends it.
    std::optional<SearchJob> handle(const std::shared_ptr<Session>& session,
                                    const wire::Json& message, Bytes& search_reply);
    // The same, with a failure logged instead of thrown.
    std::optional<SearchJob> handle_guarded(const std::shared_ptr<Session>& session,
                                            const wire::Json& message, Bytes& search_reply);
    void handle_register(const std::shared_ptr<Session>& session, const wire::Json& message);
    void handle_update_nickname(const std::shared_ptr<Session>& session, const wire::Json& message);
    void handle_update_folders(const std::shared_ptr<Session>& session, const wire::Json& message);
    // Forwards a member's request that another, whom nobody can reach, connect to it.
    void handle_connect_to_me(const std::shared_ptr<Session>& session, const wire::Json& message);
    void handle_send_chat(const std::shared_ptr<Session>& session, const wire::Json& message);
    void handle_private_message(const std::shared_ptr<Session>& session, const wire::Json& message);
    std::optional<SearchJob> handle_search(const std::shared_ptr<Session>& session,
                                           const wire::Json& message, Bytes& search_reply);
    // Why this search may not run now, or nothing; counts it against the member's rate.
    std::string search_refusal(const std::shared_ptr<Session>& session,
                               const std::shared_ptr<Session>& member, const SearchJob& job,
                               const std::string& token);
    // The search on `session` is over: its member may start the next.
    void search_finished(const std::shared_ptr<Session>& session, const SearchJob& job);
    // Whether the member may send one more chat line now; tells it once when not.
    bool admit_chat_line(Session& session);
    void end_session(const std::shared_ptr<Session>& session);
    // After a registration: checks that others can reach the member's file server, at the
    // address its connection came from (never one it only names), and tells the member.
    void check_reachability(const std::shared_ptr<Session>& session);
    asio::awaitable<void> run_reachability_check(std::weak_ptr<Session> member, std::string peer_id,
                                                 std::string nickname, Reachability target);
    void sweep();

    void broadcast(const Bytes& bytes, const Session* except = nullptr);
    // Sends each member what `chunk_for` gives it (nothing for none).
    void fan_out(const std::function<std::optional<Chunk>(const Session&)>& chunk_for);
    // Joins and leaves go out together, once per burst window, to every member.
    void announce(const wire::Json& event, const Session* joined);
    void flush_announcements();
    // Pushes the user list to our other clients once the window for changed marks has passed.
    void push_changed_marks(const std::string& peer_id);
    Bytes user_list();
    // The answer to `get_user_list`: the list, or, to a member that shows it holds the
    // current one, a short reply that it is unchanged.
    Bytes user_list_reply(const wire::Json& request);
    Bytes chat_history();
    std::shared_ptr<Session> find_by_nickname(const std::string& nickname) const;
    // Takes a member out of the lookups (when it leaves or another session replaces it).
    void forget(const Session& session);
    bool admit(const std::shared_ptr<Session>& session);

    asio::io_context& io_;
    HubOptions options_;
    asio::strand<asio::io_context::executor_type> state_;
    asio::strand<asio::io_context::executor_type> accepting_;  // every listener's loop
    std::deque<Listener> listeners_;
    std::optional<asio::ssl::context> tls_;
    unsigned long long next_id_ = 1;
    int reserve_fd_ = -1;  // given up to accept and refuse a connection when out of descriptors
    // When the hub last ran out of descriptors (steady clock ticks), written by the accept loop
    // and read where reachability checks start: for a second after it, none starts, so no check
    // takes the descriptor that the reserve gave up to refuse a stranger.
    std::atomic<std::chrono::steady_clock::rep> out_of_descriptors_at_{0};
    std::chrono::steady_clock::time_point last_refusal_log_{};
    AddressStrikes strikes_;                  // on the state strand
    SearchSlots search_slots_;                // on the state strand
    ReachabilityBook reachability_;           // on the state strand
    ConnectionSearches connection_searches_;  // any thread
    std::size_t checks_running_ = 0;
    std::chrono::steady_clock::time_point last_check_skip_log_{};

    // Owned by the state strand.
    std::unordered_map<unsigned long long, std::shared_ptr<Session>> connections_;
    std::map<std::string, std::shared_ptr<Session>> peers_;  // registered, by peer identity
    std::unordered_map<std::string, std::shared_ptr<Session>> by_nickname_;  // by folded name
    std::unordered_map<std::string, std::size_t> per_address_;  // connections held per source
    std::deque<std::size_t> history_sizes_;                     // each entry's wire size
    std::size_t history_bytes_ = 0;
    bool trim_memory_ = false;
    unsigned long long messages_ = 0;  // handled, for the stats line
    unsigned long long searches_ = 0;  // a session ended: give freed memory back at the next sweep
    std::deque<wire::ChatEntry> history_;
    Bytes user_list_;  // serialized once per change
    // For members that say which list they hold: the same list naming its version, and the
    // reply that it is unchanged.
    Bytes versioned_user_list_;
    Bytes unchanged_reply_;
    std::string instance_;  // makes this run's list versions differ from an earlier run's
    unsigned long long lists_made_ = 0;
    std::string list_version_;
    Bytes chat_history_;  // serialized once per change
    std::string burst_;   // announcements waiting for the burst window
    std::unordered_map<const Session*, std::size_t> joined_in_burst_;  // where theirs ends
    asio::steady_timer burst_timer_;
    bool burst_armed_ = false;
    // The list pushed to our clients after marks changed: one for all changes of a window.
    asio::steady_timer marks_timer_;
    bool marks_push_armed_ = false;
    std::set<std::string> marks_changed_;  // whose, within the window
};

}  // namespace zandrel::hub
