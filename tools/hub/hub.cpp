/*
 * Runs the hub's server side: accepts connections, reads their JSON messages and carries out
 * registration, chat, rooms, searches and requests to connect back. Each session has a coroutine
 * on its own strand for its stream, and hands its commands to the state strand, where the member
 * tables, lists, rooms and limits are used without locks. A search is prepared there, run from the
 * session's coroutine, and answered as the connection's last message. A sweep every second or so
 * drops silent and stalled clients. When its reading is over, an admitted session is taken out of
 * the tables by end_session.
 */
#include "hub.h"

#include <malloc.h>

#include <algorithm>

#include "base/app_log.h"
#include "base/counted.h"
#include "log_failure.h"
#include "net/global_ipv6.h"
#include "nickname_rules.h"
#include "resume_on.h"
#include "wire/message_splitter.h"
#include "wire/reverse_connection.h"
#include "wire/search_framing.h"
#include "wire/search_request_message.h"

namespace zandrel::hub {
namespace {

using wire::Json;
using clock_type = std::chrono::steady_clock;

// A search reply of 2 MiB is under this, so it reaches deliver and is refused there while its
// connection lives on; a message past 4 MiB ends the connection.
constexpr std::size_t max_message_bytes = 4u * 1024u * 1024u;
// Joins and leaves arriving within this window go out as one burst.
constexpr auto burst_window = std::chrono::milliseconds(100);
// Marks that change within this time are pushed in one list, so that members joining in a
// crowd cost the others one list, not one each.
constexpr auto marks_push_window = std::chrono::milliseconds(250);
constexpr std::size_t read_piece = 4096;
// Counted by characters below, not in bytes. The refusal texts in handle_send_chat and
// handle_room_message spell the number out, so they must change with it.
constexpr std::size_t max_chat_characters = 4096;
constexpr const char* room_requests_refusal = "Too many room requests; try again in a moment";
// The room's history never outgrows what a newcomer's queue takes.
constexpr std::size_t max_history_bytes = 1024u * 1024u;
// A named room's, smaller: a few members may fill all 500 rooms with long lines, and the hub
// would then hold 500 of them. 100 lines of ordinary length fit many times over.
constexpr std::size_t max_room_history_bytes = 128u * 1024u;

// An all-blank string gives an empty one, which the callers treat as missing. Just these four
// ASCII characters are cut; other Unicode spaces stay.
std::string trim(const std::string& s) {
    const auto a = s.find_first_not_of(" \t\r\n");
    if (a == std::string::npos) return {};
    const auto b = s.find_last_not_of(" \t\r\n");
    return s.substr(a, b - a + 1);
}

// A missing key and a value of another type both read as an empty string, so the callers have one
// case to test for.
std::string string_member(const Json& m, const char* key) {
    const auto it = m.find(key);
    return it != m.end() && it->is_string() ? it->get<std::string>() : std::string();
}

Bytes serialized(const Json& message) {
    return std::make_shared<const std::string>(wire::dumps(message));
}

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx): "é" is C3 A9, where A9 is
// skipped, so it counts as one.
std::size_t characters(const std::string& utf8) {
    std::size_t n = 0;
    for (const char c : utf8)
        if ((static_cast<unsigned char>(c) & 0xC0u) != 0x80u) ++n;
    return n;
}

// The options hold seconds as floating point: 0.5 becomes 500 ms in the clock's own ticks.
clock_type::duration seconds(double s) {
    return std::chrono::duration_cast<clock_type::duration>(std::chrono::duration<double>(s));
}

// Every client built to the protocol names itself with 8 lowercase hexadecimal digits.
bool is_peer_identity(const std::string& id) {
    return id.size() == 8 && std::all_of(id.begin(), id.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

// Framed like the results that run_session sends, since a refusal takes their place as the
// search's answer.
Bytes search_refusal_reply(const std::string& refusal) {
    return std::make_shared<const std::string>(
        wire::frame_search_reply(wire::dumps(wire::make_status_reply("error", refusal))));
}

}  // namespace

// Members are built in the order the class declares them, so state_, options_ and listener_ must
// be declared before the parts that take them here. The callbacks run later and capture `this`, so
// the hub must outlive whatever may still call them. After the move only options_ may be read, not
// the parameter.
Hub::Hub(asio::io_context& io, HubOptions options)
    : io_(io),
      options_(std::move(options)),
      state_(asio::make_strand(io)),
      listener_(io, options_),
      reachability_(io, state_, options_, listener_,
                    [this](const std::string& peer_id) {
                        user_list_.changed();
                        // Names the member whose mark moved, so that the list's push below can
                        // leave out a member that was the only one to change.
                        user_list_.mark_changed(peer_id);
                    }),
      search_admission_(options_),
      search_slots_(options_.max_searches, seconds(options_.search_wait)),
      members_(io, options_.max_connections, options_.max_per_address),
      history_(options_.history, max_history_bytes),
      rooms_(
          {wire::max_rooms, wire::max_rooms_per_member, options_.history, max_room_history_bytes}),
      room_pushes_(state_, burst_window,
                   [this](const std::string& key, const Session* except) {
                       // Looked up again by its key, since the room may be gone by the time the
                       // push is due. The names sent are those of that moment, not of the change
                       // that asked for the push.
                       const Rooms::Room* room = rooms_.find(key);
                       if (!room) return;
                       members_.fan_out_to(
                           room->members,
                           serialized(wire::make_room_members({room->name, room->nicknames()})),
                           except);
                   }),
      user_list_(
          state_, marks_push_window, wire::random_connection_token().substr(0, 8),
          [this] { return users(); },
          [this](const Bytes& list, const std::set<std::string>& changed) {
              members_.fan_out([&](const Session& peer) -> std::optional<Chunk> {
                  // A member whose own mark alone changed heard of it in its own push.
                  const bool only_own = changed.size() == 1 && changed.contains(peer.peer_id);
                  // If two marks changed, a member named in the set still gets the list, because
                  // of the other one's mark.
                  if (!peer.wants_reachability || only_own) return std::nullopt;
                  return whole(list);
              });
          }),
      announcer_(state_, burst_window,
                 [this](const ChunkFor& chunk_for) { members_.fan_out(chunk_for); }) {}

// Starts the listener and the sweep, and the stats loop only when an interval is set.
void Hub::start() {
    // Called on the listener's strand, which alone counts the sessions.
    listener_.start([this](Stream stream, Session::Strand strand) {
        auto session = std::make_shared<Session>(std::move(stream), std::move(strand), next_id_++);
        // The coroutine holds a shared_ptr, so the session outlives its removal from the tables
        // for as long as run_session needs it. An exception that leaves the coroutine ends up in
        // the handler here instead of escaping through the io_context.
        asio::co_spawn(session->strand(), run_session(session),
                       [](std::exception_ptr e) { log_failure("Session", e); });
    });
    asio::co_spawn(state_, sweep_loop(), [](std::exception_ptr e) { log_failure("Sweep", e); });
    if (options_.stats_interval > 0)
        asio::co_spawn(state_, stats_loop(), [](std::exception_ptr e) { log_failure("Stats", e); });
}

// Posted to the state strand, so the key does not change while handle_register compares it,
// whichever thread asks for the reload.
void Hub::reload_key() {
    asio::post(state_, [this] {
        if (options_.security_key_file.empty()) {
            log::warning("The network key came from the command line; nothing to reload");
            return;
        }
        try {
            // If reading throws, the assignment does not happen and the old key stays. Members
            // already registered are left alone; the new key matters at the next registration.
            options_.security_key = read_key_file(options_.security_key_file);
            log::info("Reloaded the network key from {}", options_.security_key_file);
        } catch (const std::exception& e) {
            log::error("Could not reload the network key ({}); keeping the one in use", e.what());
        }
    });
}

asio::awaitable<void> Hub::stats_loop() {
    asio::steady_timer tick(state_);
    const auto interval = std::chrono::duration_cast<clock_type::duration>(
        std::chrono::duration<double>(options_.stats_interval));
    // Each report shows the difference from these baselines. With 600 messages before, 1200 now
    // and an interval of 60 s it prints 10.0 messages per second.
    unsigned long long messages = messages_, searches = searches_, drops = Session::queue_drops();
    for (;;) {
        tick.expires_after(interval);
        co_await tick.async_wait(asio::use_awaitable);
        // Read once and used both for the report and as the next baseline, so that a drop counted
        // in between falls into the next report instead of into none.
        const unsigned long long dropped = Session::queue_drops();
        log::info(
            "Stats: {} members, {} connections, {:.1f} messages per second, {} searches, "
            "{} queue drops in the last {} s",
            members_.registered().size(), members_.connections().size(),
            static_cast<double>(messages_ - messages) / options_.stats_interval,
            searches_ - searches, dropped - drops, options_.stats_interval);
        messages = messages_;
        searches = searches_;
        drops = dropped;
    }
}

// One connection from its admission to its end. It runs on the session's strand and hops to state_
// for shared state; it must hop back before it touches the stream again. Reading stops at an
// error, the end of the stream, an oversized message, a closing session or a search, and the code
// after the loop then answers the search, if there was one, and cleans up.
asio::awaitable<void> Hub::run_session(std::shared_ptr<Session> session) {
    // Writing has a coroutine of its own, so that a client slow to read does not stop its messages
    // from being read.
    asio::co_spawn(session->strand(), Session::write_loop(session),
                   [](std::exception_ptr e) { log_failure("Writing", e); });
    // Admission comes before the handshake, so that a connection over the limits costs no TLS
    // work.
    co_await resume_on(state_);
    const bool admitted = members_.admit(session);
    co_await resume_on(session->strand());
    // Leaves without end_session, which is for sessions that were admitted.
    if (!admitted) {
        session->close();
        co_return;
    }
    // There is no return after a failed handshake: the session was admitted, so it must still
    // reach end_session below.
    if (const std::error_code error = co_await session->stream().handshake()) {
        log::warning("TLS handshake with {} failed (a client without TLS?): {}",
                     session->source_ip(), error.message());
        session->close();
    }

    wire::MessageSplitter splitter(max_message_bytes);
    char buffer[read_piece];
    std::optional<SearchJob> search;
    Bytes search_reply;
    while (!session->ending() && !search && !search_reply) {
        const IoResult r = co_await session->stream().read_some(asio::buffer(buffer));
        if (r.error || r.bytes == 0) break;
        // Bytes of any kind count as a sign of life for the sweep's idle check, not just a
        // keepalive.
        session->heard();
        splitter.append(std::string_view(buffer, r.bytes));
        if (splitter.overflowed()) {
            log::warning("Client {} sent an oversized message; closing", session->source_ip());
            break;
        }
        // One read may complete several messages or none; an unfinished one waits in the splitter
        // for the next read.
        while (auto text = splitter.next()) {
            std::optional<Json> message;
            // A malformed message costs only itself: the splitter has already found where it ends,
            // so reading goes on with the next.
            try {
                message = wire::decode_message(*text);
            } catch (const Json::parse_error& e) {
                log::warning("Ignoring malformed message from {}: {}", session->source_ip(),
                             wire::parse_error_text(e));
                continue;
            }
            if (!message || !message->is_object()) {
                log::warning("Ignoring a message that is not an object from {}",
                             session->source_ip());
                continue;
            }
            // Taken care of on the session's strand: deliver has its own mutex, so a large reply
            // does not occupy the state strand.
            if (wire::is_search_reply(*message)) {
                // An answer to the hub's own request, never a request: nothing goes back,
                // whatever it holds.
                if (!connection_searches_.deliver(*session, *message, text->size()))
                    log::info("Dropped a search reply from {} that no search waits for",
                              session->source_ip());
                continue;
            }
            if (string_member(*message, "command") != "search") {
                // Handed over in order, without waiting for it: run here at once when the
                // state strand is free (no other thread is woken), queued behind it when not,
                // and no thread has to hand the session back.
                asio::dispatch(state_, [this, session, m = std::move(*message)] {
                    // An earlier message, such as a disconnect, may have closed the session while
                    // this one was queued.
                    if (session->ending()) return;
                    // Stays empty, since only a search fills it and searches do not come this way.
                    Bytes no_reply;
                    handle_guarded(session, m, no_reply);
                });
                continue;
            }
            // A search is awaited, unlike the other commands, because its outcome decides whether
            // reading goes on. A job or a refusal ends the loop; if the handler threw, both are
            // empty and the next message is read.
            co_await resume_on(state_);
            search = handle_guarded(session, *message, search_reply);
            co_await resume_on(session->strand());
            if (session->ending() || search || search_reply) break;
        }
    }
    if (search_reply && !search) {
        // Refused: held back a moment, so that a loop of refused searches costs the hub a
        // few connections a second instead of thousands.
        asio::steady_timer hold(session->strand(), seconds(options_.refusal_delay));
        std::error_code ignored;
        co_await hold.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    }
    // Remembers whether a slot was taken, so that just this case releases one below. A return
    // added in between would keep the slot taken for good.
    bool slot = false;
    if (search) {
        co_await resume_on(state_);
        // A free slot is taken at once; otherwise the coroutine waits for one without blocking the
        // strand. If that fails too, the searcher gets a refusal in place of results.
        slot = search_slots_.try_acquire() || co_await search_slots_.wait_for_slot();
        if (!slot) {
            search_reply = search_refusal_reply(
                "The server is busy with other searches; try again in a moment");
            // Only the log line is rationed; the refusal goes out either way.
            if (search_admission_.may_log(*session, clock_type::now()))
                log::warning("Refused search from {}: {} searches under way", session->source_ip(),
                             search_slots_.in_use());
        }
        co_await resume_on(session->strand());
    }
    if (slot) {
        log::info("Search '{}' from {} over {} peers", search->query, search->searcher,
                  search->targets.size());
        // A searcher that hung up (or started another search) wants no more peers asked.
        // Named, not a temporary of the co_await: GCC 12 destroys such temporaries twice.
        std::function<bool()> abandoned = [session] { return session->gone(); };
        // Works from the targets gathered in handle_search and off the state strand, so the hub
        // serves others and members may come and go meanwhile.
        Json results = co_await search_peers(io_, std::move(search->targets), search->query,
                                             options_.peer_timeout, std::move(abandoned),
                                             connection_searches_);
        search_reply = std::make_shared<const std::string>(wire::frame_search_reply(
            wire::dumps(Json{{"status", "success"}, {"results", std::move(results)}})));
    }
    if (search_reply) session->send_last(whole(search_reply));
    // The slot, the searcher's mark and the tables are shared state, so the clean-up is done on
    // the state strand. It runs for connections that never searched or registered as well.
    co_await resume_on(state_);
    if (slot) search_slots_.release();
    if (search) search_finished(session, *search);
    end_session(session);
    session->finish();
}

asio::awaitable<void> Hub::sweep_loop() {
    asio::steady_timer tick(state_);
    for (;;) {
        // The second is counted from the end of the last sweep, so a slow sweep delays the next
        // one instead of letting them pile up.
        tick.expires_after(std::chrono::seconds(1));
        co_await tick.async_wait(asio::use_awaitable);
        sweep();
    }
}

// Runs on the state strand about once a second, so a timeout checked here takes effect up to about
// a second late.
void Hub::sweep() {
    // The flag gathers all the sessions that ended since the last sweep into one trim.
    if (trim_memory_) {
        // What ended sessions held goes back to the system, not just to the allocator.
        // Off the state strand: trimming a large heap takes a while.
        trim_memory_ = false;
        asio::post(io_, [] { ::malloc_trim(0); });
    }
    const auto now = clock_type::now();
    search_admission_.prune(now);
    reachability_.book().prune(now, [this](const std::string& peer_id) {
        return members_.registered().count(peer_id) > 0;
    });
    const auto idle = seconds(options_.idle_timeout);
    const auto register_timeout = seconds(options_.register_timeout);
    const auto write_stall_timeout = seconds(options_.write_stall_timeout);
    // Sessions are just closed here. Their entries leave the table later, in end_session, so the
    // loop does not change the map it walks.
    for (const auto& [id, session] : members_.connections()) {
        if (session->ending()) continue;
        // A connection that has not registered is timed from its acceptance, however much it
        // sends; a search under way exempts it. A registered one is timed from the last bytes
        // heard. With a register timeout of 10 s, a client that sends junk each second is still
        // dropped after 10.
        const bool unknown = !session->registered && !session->searching &&
                             now - session->accepted_at() > register_timeout;
        if (unknown || (session->registered && now - session->last_heard() > idle)) {
            log::info("Dropping silent client {}", session->source_ip());
            session->close();
        } else if (const auto since = session->stalled_since();
                   since && now - *since > write_stall_timeout) {
            log::warning("Client {} is not reading; closing its connection", session->source_ip());
            // Counted with the queue drops, so that the stats line shows stalled clients too.
            Session::count_queue_drop();
            session->close();
        }
    }
}

// A failure inside a handler costs one message, not the session, and gives no job. Without the
// catches it would escape from the handler dispatched in run_session. Json::exception derives from
// std::exception, so it must be caught first.
std::optional<Hub::SearchJob> Hub::handle_guarded(const std::shared_ptr<Session>& session,
                                                  const Json& m, Bytes& search_reply) {
    try {
        return handle(session, m, search_reply);
    } catch (const Json::exception& e) {
        log::warning("Ignoring malformed message from {}: {}", session->source_ip(), e.what());
    } catch (const std::exception& e) {
        log::error("Session failed: {}", e.what());
    }
    return std::nullopt;
}

// Carries out one command on the state strand. A job comes back only for an admitted search, and
// search_reply is filled only for a refused one; after other commands both are empty, which tells
// run_session to read on.
std::optional<Hub::SearchJob> Hub::handle(const std::shared_ptr<Session>& session, const Json& m,
                                          Bytes& search_reply) {
    const std::string command = string_member(m, "command");
    const bool registered = session->registered;
    ++messages_;
    if (options_.verbose) {
        const auto held = m.find("list_version");
        log::info("Received {} from {}{}", command.empty() ? "(no command)" : command,
                  registered ? session->peer_id : session->source_ip(),
                  held != m.end() && held->is_string()
                      ? fmt::format(" holding list '{}'", held->get<std::string>())
                      : std::string());
    }
    // These two are taken before the test for registration: the one brings it about, and a search
    // may come on an unregistered connection that names a registered member.
    if (command == "register") {
        handle_register(session, m);
        return std::nullopt;
    }
    if (command == "search") return handle_search(session, m, search_reply);
    if (!registered) {
        log::warning("Ignoring {} from unregistered client {}", command, session->source_ip());
        return std::nullopt;
    }
    // The branch is empty because run_session has already noted that the client was heard. It
    // keeps a keepalive from being logged as an unknown command.
    if (command == "keepalive") {
    } else if (command == "disconnect") {
        // Only closes. The leave is announced by end_session once the read loop has ended.
        session->close();
    } else if (command == "get_user_list") {
        session->send(whole(user_list_.reply(m)));
    } else if (command == "get_chat_history") {
        session->send(whole(history_.serialized()));
    } else if (command == "update_nickname") {
        handle_update_nickname(session, m);
    } else if (command == "send_chat") {
        handle_send_chat(session, m);
    } else if (command == "private_message") {
        handle_private_message(session, m);
    } else if (command == "update_folders") {
        handle_update_folders(session, m);
    } else if (command == "connect_to_me") {
        handle_connect_to_me(session, m);
    } else if (const auto room_request = wire::read_room_request(m)) {
        handle_room_request(session, *room_request);
    } else {
        log::warning("Ignoring unknown command '{}' from {}", command, session->peer_id);
    }
    return std::nullopt;
}

// Makes all its checks before it changes any table, so a refusal leaves the members as they were.
// After them it takes over older sessions of the same member, fills in this one and enters it,
// answers the client, and then tells the others.
void Hub::handle_register(const std::shared_ptr<Session>& session, const Json& m) {
    const std::string peer_id = string_member(m, "peer_id");
    const std::string nickname = trim(string_member(m, "nickname"));
    const std::string token = string_member(m, "session_token");
    const auto port_it = m.find("port");
    // The order matters: the value is read only once it is known to be an integer, as reading a
    // string would throw. Ports 1 to 65535 pass; 0 and 65536 do not.
    const bool port_valid = port_it != m.end() && port_it->is_number_integer() &&
                            port_it->get<long long>() > 0 && port_it->get<long long>() <= 65535;
    // Live sessions that hold this identity or name; each must be proven stale by its token.
    std::shared_ptr<Session> by_id = members_.with_identity(peer_id);
    std::shared_ptr<Session> by_name = members_.holding_name(nickname);
    // A client registering again on the same connection does not stand in its own way.
    if (by_id == session) by_id.reset();
    if (by_name == session) by_name.reset();
    // A client that registers again closes its old connection first; the hub may read the
    // new registration before the old connection's end, so a holder already gone is no
    // conflict.
    const auto holds_token = [&](const std::shared_ptr<Session>& live) {
        // There is no conflict without a holder, with one that is gone, or with the token the
        // holder was given at its registration. An empty token does not count as proof.
        return !live || live->gone() || (!token.empty() && keys_equal(token, live->session_token));
    };
    std::string refusal;
    // The first test that fails gives the refusal. The key comes first, so a client without it is
    // not told which names or identities are in use. The branch for nickname_refusal has an empty
    // body because its condition has already stored the text.
    if (!keys_equal(string_member(m, "security_key"), options_.security_key))
        refusal = "Invalid security key";
    else if (peer_id.empty())
        refusal = "Missing peer identity";
    else if (!is_peer_identity(peer_id))
        refusal = "Peer identity must be 8 lowercase hexadecimal digits";
    else if (nickname.empty())
        refusal = "Nickname is required";
    else if (refusal = nickname_refusal(nickname); !refusal.empty()) {
    } else if (!port_valid)
        refusal = "Invalid port";
    else if (!holds_token(by_name))
        refusal = "Nickname already in use";
    else if (!holds_token(by_id))
        refusal = "Peer identity already in use";
    if (!refusal.empty()) {
        log::info("Refused registration from {}: {}", session->source_ip(), refusal);
        session->send_last(whole(serialized(wire::make_status_reply("error", refusal))));
        return;
    }
    std::vector<std::string> folders;
    // Entries that are not strings are skipped here, whereas handle_update_folders refuses the
    // whole list for one of them.
    if (const auto it = m.find("folders"); it != m.end() && it->is_array())
        for (const auto& f : *it)
            if (f.is_string()) folders.push_back(f.get<std::string>());

    // A member back on a new connection takes over its half-open old one, without a leave
    // and a join for the others.
    bool replaced = false;
    // What the member may still send goes on with it: a new connection starts no new allowance.
    if (by_id && by_id->registered)
        session->limits = by_id->limits;
    else if (by_name && by_name->registered)
        session->limits = by_name->limits;
    // Both may be the same session; the second pass then finds it no longer registered and skips
    // it. If they differ, because one holds the identity and another the name, both are taken
    // over.
    for (const auto& old : {by_id, by_name}) {
        if (!old || !old->registered) continue;
        // The rooms move to the new session before the old one closes, so that its end does not
        // take the member out of them.
        for (const Rooms::Room* room : rooms_.hand_over(*old, session)) tell_room_members(*room);
        forget(*old);
        // With this cleared, end_session stops early for the old connection: it announces no leave
        // and does not touch the entries that now belong to the new one.
        old->registered = false;
        old->close();
        replaced = true;
        log::info("{} ({}) resumed its session from {}", nickname, peer_id, session->source_ip());
    }
    // The others already know a member that resumed or that registers again on the same
    // connection, so they hear of no join.
    const bool announce_join = !replaced && !session->registered;
    // Forgotten while it still carries the identity and name it was entered under; both are
    // overwritten just below.
    if (session->registered) forget(*session);
    session->registered = true;
    session->peer_id = peer_id;
    session->nickname = nickname;
    // The same 128 random bits that name a reverse connection.
    session->session_token = wire::random_connection_token();
    session->port = static_cast<int>(port_it->get<long long>());
    session->external_ip = string_member(m, "external_ip");
    // Passed on to searchers only as a global address in canonical form.
    session->external_ip6 = net::global_ipv6(string_member(m, "external_ip6")).value_or("");
    const auto asks = m.find("reachability");
    // The comparison is with the JSON value true, so 1 or "true" does not turn the pushes on.
    session->wants_reachability = asks != m.end() && *asks == true;
    session->folders = std::move(folders);
    members_.enter(session);
    user_list_.changed();
    Json reply = wire::make_status_reply("success", fmt::format("Registered as {}", nickname));
    // The client shows this token to take its session over after a lost connection, and sends it
    // with its searches. Each registration makes a new one, and the one before it no longer
    // serves.
    reply["session_token"] = session->session_token;
    reply["list_versions"] = true;
    reply["rooms"] = true;
    session->send(whole(serialized(reply)));
    // Its rooms, taken over or its own before it registered again, hear of its nickname,
    // which may be another.
    for (const Rooms::Room* room : rooms_.rooms_of(*session)) tell_room_members(*room);
    // The newcomer is passed along so that its part of the burst starts after its own join.
    if (announce_join) announcer_.announce(wire::make_user_joined(nickname), session.get());
    log::info("Registered {} ({}) from {}, port {}", nickname, peer_id, session->source_ip(),
              session->port);
    // Comes last because the check needs the identity, address and port stored above. A changed
    // mark arrives later, through the callback given in the constructor.
    reachability_.check(session);
}

void Hub::handle_update_nickname(const std::shared_ptr<Session>& session, const Json& m) {
    const std::string wanted = trim(string_member(m, "nickname"));
    // A copy, because the replies, the log line and the others' news still need the old name after
    // the rename.
    const std::string old = session->nickname;
    std::string refusal;
    if (wanted.empty())
        refusal = "Nickname cannot be empty";
    else if (refusal = nickname_refusal(wanted); !refusal.empty()) {
    } else if (const auto holder = members_.holding_name(wanted); holder && holder != session)
        refusal = fmt::format("Nickname '{}' is already in use", wanted);
    if (!refusal.empty()) {
        session->send(
            whole(serialized(wire::make_nickname_update_response("error", wanted, old, refusal))));
        return;
    }
    members_.rename(session, wanted);
    // Must come before the list is asked for below, so that the list broadcast holds the new name.
    user_list_.changed();
    session->send(
        whole(serialized(wire::make_nickname_update_response("success", wanted, old, ""))));
    // The others' lists follow at once instead of at their next refresh.
    broadcast(user_list_.list(), session.get());
    for (const Rooms::Room* room : rooms_.rooms_of(*session)) tell_room_members(*room);
    log::info("{} is now known as {}", old, wanted);
}

// Passes a downloader's request on to a sharer, which is to open the connection itself. The rate
// limit is the last test, so that a request refused for another reason uses up none of the
// allowance.
void Hub::handle_connect_to_me(const std::shared_ptr<Session>& session, const Json& m) {
    const auto request = wire::read_connect_to_me(m);
    std::string refusal;
    std::optional<long long> retry_after;
    std::shared_ptr<Session> sharer;
    const auto now = clock_type::now();
    if (!request) {
        refusal = "Invalid connect_to_me request";
    } else if (sharer = members_.with_identity(request->peer_id); !sharer) {
        refusal = wire::unknown_peer_refusal;
    } else if (sharer == session) {
        refusal = "A member cannot ask itself to connect";
    } else if (!sharer->wants_reachability) {
        // A client built to the base protocol would not understand the push.
        refusal = "That member cannot be asked to connect";
    } else if (request->port != session->port) {
        // Only the port the hub checks: another at the downloader's address may be another
        // host's behind the same NAT, or a service of that address's own.
        refusal = "The port must be the one you registered";
    } else if (!session->limits.connect_requests.admit(now, options_.connect_requests,
                                                       seconds(options_.connect_window))) {
        refusal = fmt::format("Too many connection requests: at most {} in {:g} seconds",
                              options_.connect_requests, options_.connect_window);
        // Whole seconds, rounded up, so that a request after them fits.
        const auto room = session->limits.connect_requests.room_in(
            now, options_.connect_requests, seconds(options_.connect_window));
        // A wait of 2.3 s is told as 3, and one of zero as 1, so the client is not told to retry
        // at once.
        retry_after = std::max<long long>(1, std::chrono::ceil<std::chrono::seconds>(room).count());
    }
    if (!refusal.empty()) {
        log::info("Refused connect_to_me from {} ({}): {}", session->nickname, session->peer_id,
                  refusal);
        // The token is sent back so that the client can tell which of its requests was refused. It
        // is empty when the request could not be read.
        session->send(whole(serialized(wire::make_connect_refused(
            request ? request->token : std::string(), refusal, retry_after))));
        return;
    }
    // Always the address the downloader's own connection comes from, so that no request makes
    // a sharer connect to a third party.
    sharer->send(whole(serialized(
        wire::make_connect_request(session->source_ip(), request->port, request->token))));
    log::info("Asked {} ({}) to connect to {} ({}) at port {}", sharer->nickname, sharer->peer_id,
              session->nickname, session->peer_id, request->port);
}

// All or nothing: one entry that is not a string refuses the list, and the folders from before
// stay. A valid list replaces them; it does not add to them.
void Hub::handle_update_folders(const std::shared_ptr<Session>& session, const Json& m) {
    const auto it = m.find("folders");
    bool valid = it != m.end() && it->is_array();
    std::vector<std::string> folders;
    if (valid)
        for (const auto& f : *it) {
            if (!f.is_string())
                valid = false;
            else
                folders.push_back(f.get<std::string>());
        }
    if (!valid) {
        session->send(whole(serialized(wire::make_status_reply("error", "Invalid folder list"))));
        return;
    }
    session->folders = std::move(folders);
    session->send(whole(serialized(wire::make_status_reply(
        "success", counted(session->folders.size(), "folder", "folders") + " registered"))));
}

void Hub::handle_send_chat(const std::shared_ptr<Session>& session, const Json& m) {
    const std::string text = trim(string_member(m, "message"));
    // The test for empty comes first, so a blank line costs no allowance. A line found too long
    // below has already used its share.
    if (text.empty() || !admit_chat_line(*session)) return;
    if (characters(text) > max_chat_characters) {
        session->send(whole(serialized(
            wire::make_status_reply("error", "Chat message longer than 4096 characters"))));
        return;
    }
    // The sender is the registered nickname of this connection, whatever the message claims.
    wire::ChatEntry entry{session->nickname, text, wire::local_timestamp()};
    const Bytes relayed = serialized(wire::make_chat_message(entry));
    // The history counts the size of the whole relayed message, not just of its text, since that
    // is what its reply has to carry. The entry is moved only now, after it has been serialized.
    history_.add(std::move(entry), relayed->size());
    // Nobody is left out, so the sender gets its own line back, unlike in handle_room_message.
    broadcast(relayed);
}

void Hub::handle_private_message(const std::shared_ptr<Session>& session, const Json& m) {
    const std::string to = string_member(m, "to");
    const std::string text = trim(string_member(m, "message"));
    if (text.empty() || !admit_chat_line(*session)) return;
    const auto recipient = members_.named(to);
    if (!recipient) {
        // The sender gets no answer; only the log tells of it.
        log::info("Private message from {} to unknown user {} dropped", session->nickname, to);
        return;
    }
    // Goes to the recipient alone and into no history.
    recipient->send(whole(serialized(wire::make_incoming_private_message(
        session->nickname, to, text, wire::local_timestamp()))));
}

void Hub::handle_room_request(const std::shared_ptr<Session>& session,
                              const wire::RoomRequest& request) {
    // Messages branch off before the allowance for room requests is touched; they are metered as
    // chat lines instead.
    if (request.kind == wire::RoomRequestKind::message) {
        handle_room_message(session, request);
        return;
    }
    // Each join or leave costs the room's members a list: a burst that lets a client take
    // its rooms back after a reconnection, then the chat's rate.
    if (!session->limits.room_requests.take(clock_type::now(),
                                            static_cast<double>(wire::max_rooms_per_member),
                                            options_.chat_rate)) {
        refuse_room(*session, Rooms::shown_name(request.room), room_requests_refusal);
        return;
    }
    // Asking for the list uses the same allowance as a join or leave, because it comes after the
    // take above.
    if (request.kind == wire::RoomRequestKind::list) {
        session->send(whole(rooms_.list()));
        return;
    }
    const bool join = request.kind == wire::RoomRequestKind::join;
    const Rooms::Outcome outcome =
        join ? rooms_.join(session, request.room) : rooms_.leave(*session, request.room);
    if (!outcome.refusal.empty()) {
        refuse_room(*session, outcome.name, outcome.refusal);
        return;
    }
    // The requester is answered even if nothing changed, while the others hear only of a real
    // change.
    if (join) {
        // Points into the room that rooms_ holds, so the reply must be built before anything
        // changes the rooms again.
        const auto& lines = outcome.room->history.lines();
        session->send(whole(serialized(wire::make_room_joined(
            {outcome.name, outcome.room->nicknames(), {lines.begin(), lines.end()}}))));
    } else {
        session->send(whole(serialized(wire::make_room_left(outcome.name))));
    }
    // After a leave the outcome may hold no room, hence the test. A joiner is left out because its
    // own reply has just given it the names.
    if (outcome.changed && outcome.room)
        tell_room_members(*outcome.room, join ? session.get() : nullptr);
    if (outcome.changed)
        log::info("{} {} room '{}'", session->nickname, join ? "joined" : "left", outcome.name);
}

void Hub::handle_room_message(const std::shared_ptr<Session>& session,
                              const wire::RoomRequest& request) {
    const std::string text = trim(request.message);
    if (text.empty() || !admit_chat_line(*session)) return;
    // Asked only after the chat allowance, so a line to a room the sender is not in counts against
    // its rate as well.
    const Rooms::Outcome outcome = rooms_.member_room(*session, request.room);
    if (!outcome.refusal.empty()) {
        refuse_room(*session, outcome.name, outcome.refusal);
        return;
    }
    if (characters(text) > max_chat_characters) {
        refuse_room(*session, outcome.name, "Chat message longer than 4096 characters");
        return;
    }
    // As in the public room: the connection's nickname, whatever the request claims.
    wire::ChatEntry entry{session->nickname, text, wire::local_timestamp()};
    const Bytes relayed = serialized(wire::make_room_line({outcome.name, entry}));
    outcome.room->history.add(std::move(entry), relayed->size());
    // The room's other members get one shared buffer; the sender is left out and gets no echo.
    members_.fan_out_to(outcome.room->members, relayed, session.get());
}

void Hub::refuse_room(Session& session, const std::string& room, const std::string& refusal) {
    session.send(whole(serialized(wire::make_room_refused({room, refusal}))));
}

// Only marks the room as changed. The list itself goes out from the callback in the constructor,
// so several changes within one window need not cost a list each.
void Hub::tell_room_members(const Rooms::Room& room, const Session* joiner) {
    room_pushes_.changed(room.key, joiner);
}

// Public, private and room lines all draw on this one allowance. With a burst of 10 and a rate of
// 2, ten lines pass at once and then one every half second.
bool Hub::admit_chat_line(Session& session) {
    MemberLimits& limits = session.limits;
    if (limits.chat_lines.take(clock_type::now(), static_cast<double>(options_.chat_burst),
                               options_.chat_rate)) {
        // A line that passes arms the notice again, so each run of dropped lines is told to the
        // client, and logged, once.
        limits.told_of_dropped_lines = false;
        return true;
    }
    if (limits.told_of_dropped_lines) return false;
    limits.told_of_dropped_lines = true;
    // In the form of the too-long line's refusal: our client shows it, others drop it.
    session.send(whole(serialized(wire::make_status_reply(
        "error", fmt::format("Too many chat lines: {} at once, then {:g} a second; the rest "
                             "are dropped",
                             options_.chat_burst, options_.chat_rate)))));
    log::info("Dropping chat lines from {} ({}) past its rate", session.nickname, session.peer_id);
    return false;
}

// Checks a search and takes a snapshot of whom to ask. The search itself runs later in
// run_session, so the job has to hold what it needs, without looking into the tables again.
std::optional<Hub::SearchJob> Hub::handle_search(const std::shared_ptr<Session>& session,
                                                 const Json& m, Bytes& search_reply) {
    SearchJob job;
    job.query = trim(string_member(m, "query"));
    job.searcher = string_member(m, "peer_id");
    // The connection that searches need not be the one that registered, so the member is found by
    // the identity the message names. That claim is judged together with the token sent along.
    const std::shared_ptr<Session> member = members_.with_identity(job.searcher);
    const std::string refusal = search_admission_.refusal(*session, member, job.searcher, job.query,
                                                          string_member(m, "session_token"));
    if (!refusal.empty()) {
        search_reply = search_refusal_reply(refusal);
        return std::nullopt;
    }
    // Exempts this connection from the sweep's register timeout while the peers are being asked.
    session->searching = true;
    // An empty refusal must mean that the member was found, since it is used without a test from
    // here on. The mark ties the member to this search until search_finished clears it.
    member->limits.search_under_way = session;
    // Kept as a weak reference, which search_finished has to lock, so a running search does not
    // keep a member that has left.
    job.member = member;
    ++searches_;
    job.targets.reserve(members_.registered().size());
    for (const auto& [id, peer] : members_.registered()) {
        // The searcher's own files are not searched.
        if (id == job.searcher) continue;
        const std::string reported = reported_address(*peer);
        // A member others cannot reach is asked over its own connection, if its registration
        // showed that it takes pushes; one built to the base protocol is asked as ever.
        const bool over_connection =
            peer->wants_reachability &&
            reachability_.book().unreachable(id, peer->source_ip(), peer->port);
        // The session goes along only when it is to be asked over its own connection. For the
        // others the pointer is null, and the addresses and port say where to ask.
        job.targets.push_back({id, peer->nickname, peer->source_ip(), reported, peer->port,
                               peer->external_ip6, over_connection,
                               over_connection ? peer : nullptr});
    }
    return job;
}

// Clears the mark only if it still names this connection: the member may have left, or its mark
// may belong to a later search.
void Hub::search_finished(const std::shared_ptr<Session>& session, const SearchJob& job) {
    const auto member = job.member.lock();
    if (member && member->limits.search_under_way.lock() == session)
        member->limits.search_under_way.reset();
}

// The clean-up for each admitted connection, on the state strand. What can exist without a
// registration is cleared first, and the leave is announced only for a session still registered.
void Hub::end_session(const std::shared_ptr<Session>& session) {
    if (members_.drop(*session)) trim_memory_ = true;
    // The announcer keys its offsets by the session's address in memory. An entry left behind
    // could be taken for that of a later session placed at the same address.
    announcer_.forget(*session);
    // Wakes searches that wait for this member's reply, so that they need not run to their
    // deadline.
    connection_searches_.forget(*session);
    for (const Rooms::Room* room : rooms_.leave_all(*session)) tell_room_members(*room);
    room_pushes_.forget(*session);
    // Connections that never registered stop here, as do old ones that handle_register has taken
    // over.
    if (!session->registered) return;
    session->registered = false;
    forget(*session);
    announcer_.announce(wire::make_user_left(session->nickname), nullptr);
    log::info("{} ({}) left", session->nickname, session->peer_id);
}

// All receivers are given chunks of the same buffer, so the message is serialized once however
// many members there are.
void Hub::broadcast(const Bytes& bytes, const Session* except) {
    members_.fan_out([&](const Session& peer) -> std::optional<Chunk> {
        if (&peer == except) return std::nullopt;
        return whole(bytes);
    });
}

// What the member reported about itself counts only if the option allows it and it reported
// something; otherwise the address its connection comes from is used.
std::string Hub::reported_address(const Session& peer) const {
    return options_.report_external && !peer.external_ip.empty() ? peer.external_ip
                                                                 : peer.source_ip();
}

// Builds the list anew from the registered members, so it must run on the state strand. The
// optional fields are left out rather than sent empty.
Json Hub::users() const {
    Json users = Json::array();
    for (const auto& [id, peer] : members_.registered()) {
        Json user{{"nickname", peer->nickname}, {"peer_id", id}, {"address", peer->source_ip()}};
        // Only a member known not to be reachable carries the mark; unchecked ones do not.
        if (reachability_.book().unreachable(id, peer->source_ip(), peer->port))
            user["reachable"] = false;
        // Where its file server answers, as a search reply names it, so that a member can be
        // browsed from the list without a search first.
        user["port"] = peer->port;
        // Sent only if it differs, so without it the file server is at "address".
        if (const std::string reported = reported_address(*peer); reported != peer->source_ip())
            user["file_address"] = reported;
        if (!peer->external_ip6.empty())
            user["address6"] = Json::array({peer->external_ip6, peer->port});
        users.push_back(std::move(user));
    }
    return users;
}

// Keeps the two steps together, so that the list is not served with a member the table no longer
// has. Rooms and the connection itself are left to the caller.
void Hub::forget(const Session& session) {
    members_.forget(session);
    user_list_.changed();
}

}  // namespace zandrel::hub
