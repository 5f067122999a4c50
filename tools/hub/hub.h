#pragma once
// The central server: keeps the users online with their nicknames, folders and addresses,
// relays the public room (with a history for newcomers) and private messages, and answers
// network searches by asking every registered peer. It composes the pieces that do each job
// (members.h, chat_history.h, rooms.h, user_list_publisher.h, announcer.h,
// listener.h, reachability_checks.h, search_admission.h) and handles the members' requests.
//
// One io_context runs everything. Each connection is a session with its own strand; the
// members, the room's history and the announcements are owned by one state strand, which
// queues bytes and never waits on a socket: a short message to a member whose writer is idle
// goes out with one write that does not wait, a message to many is written from the pool's
// threads in groups, and everything else is left to the member's writer.
#include <asio.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "announcer.h"
#include "chat_history.h"
#include "connection_searches.h"
#include "hub_options.h"
#include "listener.h"
#include "members.h"
#include "reachability_checks.h"
#include "room_member_pushes.h"
#include "rooms.h"
#include "search_admission.h"
#include "search_fanout.h"
#include "search_slots.h"
#include "session.h"
#include "user_list_publisher.h"
#include "wire/room_messages.h"
#include "wire/server_messages.h"

namespace zandrel::hub {

class Hub {
  public:
    Hub(asio::io_context& io, HubOptions options);

    using Bound = Listener::Bound;
    // Binds the listening sockets (plain, TLS or both); returns the ports actually bound.
    std::vector<Bound> bind() { return listener_.bind(); }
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

    asio::awaitable<void> run_session(std::shared_ptr<Session> session);
    asio::awaitable<void> sweep_loop();
    asio::awaitable<void> stats_loop();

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
    // The search on `session` is over: its member may start the next.
    void search_finished(const std::shared_ptr<Session>& session, const SearchJob& job);
    // Named rooms: join, leave, list and a line to one.
    void handle_room_request(const std::shared_ptr<Session>& session,
                             const wire::RoomRequest& request);
    void handle_room_message(const std::shared_ptr<Session>& session,
                             const wire::RoomRequest& request);
    void refuse_room(Session& session, const std::string& room, const std::string& refusal);
    // The room's members changed: they hear who is in it, at the end of the window (but
    // `joiner`, when the change is its join and no other follows).
    void tell_room_members(const Rooms::Room& room, const Session* joiner = nullptr);
    // Whether the member may send one more chat line now; tells it once when not.
    bool admit_chat_line(Session& session);
    void end_session(const std::shared_ptr<Session>& session);
    void sweep();

    void broadcast(const Bytes& bytes, const Session* except = nullptr);
    // The `users` of the user list, with the marks of members nobody can reach.
    wire::Json users() const;
    // Takes a member out of the lookups, and so out of the list.
    void forget(const Session& session);

    asio::io_context& io_;
    HubOptions options_;
    asio::strand<asio::io_context::executor_type> state_;
    Listener listener_;
    ReachabilityChecks reachability_;         // started on the state strand
    unsigned long long next_id_ = 1;          // on the listener's strand
    SearchAdmission search_admission_;        // on the state strand
    SearchSlots search_slots_;                // on the state strand
    ConnectionSearches connection_searches_;  // any thread

    // Owned by the state strand.
    Members members_;
    ChatHistory history_;
    Rooms rooms_;
    RoomMemberPushes room_pushes_;
    UserListPublisher user_list_;
    Announcer announcer_;
    bool trim_memory_ = false;         // a session ended: give freed memory back at the next sweep
    unsigned long long messages_ = 0;  // handled, for the stats line
    unsigned long long searches_ = 0;
};

}  // namespace zandrel::hub
