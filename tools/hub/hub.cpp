#include "hub.h"

#include <poll.h>

#include <chrono>
#include <thread>

#include "core/app_log.h"
#include "core/peer_identity.h"
#include "wire/message_splitter.h"
#include "search_fanout.h"

namespace zandrel::hub {
namespace {

using wire::Json;
using clock_type = std::chrono::steady_clock;

constexpr std::size_t max_message_bytes = 4u * 1024u * 1024u;
// A connection that has not said who it is by then is dropped.
constexpr double first_message_timeout_s = 30.0;

std::string trim(const std::string& s) {
    const auto a = s.find_first_not_of(" \t\r\n");
    if (a == std::string::npos) return {};
    const auto b = s.find_last_not_of(" \t\r\n");
    return s.substr(a, b - a + 1);
}

std::string string_member(const Json& m, const char* key) {
    const auto it = m.find(key);
    return it != m.end() && it->is_string() ? it->get<std::string>() : std::string();
}

double seconds_since(clock_type::time_point t) {
    return std::chrono::duration<double>(clock_type::now() - t).count();
}

}  // namespace

Hub::Hub(HubOptions options) : options_(std::move(options)) {}

int Hub::bind() {
    listener_ = net::TcpListener::bind(options_.host, options_.port, 64);
    return listener_.port();
}

void Hub::serve() {
    for (;;) {
        std::string remote;
        net::TcpSocket socket;
        try {
            socket = listener_.accept(&remote);
        } catch (const net::NetError& e) {
            log::error("Accept failed: {}", e.what());
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            continue;
        }
        std::string ip = socket.peer_ip();
        unsigned long long id;
        {
            std::lock_guard lock(mutex_);
            id = next_id_++;
        }
        auto session = std::make_shared<Session>(std::move(socket), std::move(ip), id);
        std::thread([this, session] { run_session(session); }).detach();
    }
}

void Hub::send(Session& session, const Json& message) { session.send(wire::dumps(message)); }

void Hub::run_session(const std::shared_ptr<Session>& session) {
    wire::MessageSplitter splitter(max_message_bytes);
    auto last_heard = clock_type::now();
    bool spoken = false;
    char buffer[8192];
    const int fd = session->socket().fd();
    while (!session->closed()) {
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, 1000);
        if (ready == 0) {
            bool registered;
            {
                std::lock_guard lock(mutex_);
                registered = session->registered;
            }
            const double quiet = seconds_since(last_heard);
            if ((!spoken && quiet > first_message_timeout_s) ||
                (registered && quiet > options_.idle_timeout)) {
                log::info("Dropping silent client {}", session->source_ip());
                break;
            }
            continue;
        }
        if (ready < 0) continue;
        std::size_t n = 0;
        try {
            n = session->socket().recv_some(buffer, sizeof buffer);
        } catch (const net::NetError& e) {
            if (e.kind() == net::ErrorKind::timeout) continue;
            break;
        }
        if (n == 0) break;
        last_heard = clock_type::now();
        spoken = true;
        splitter.append(std::string_view(buffer, n));
        if (splitter.overflowed()) {
            log::warning("Client {} sent an oversized message; closing", session->source_ip());
            break;
        }
        while (auto text = splitter.next()) {
            try {
                const auto message = wire::decode_message(*text);
                if (!message || !message->is_object()) {
                    log::warning("Ignoring a message that is not an object from {}",
                                 session->source_ip());
                    continue;
                }
                handle(session, *message);
            } catch (const nlohmann::json::exception& e) {
                log::warning("Ignoring malformed message from {}: {}", session->source_ip(),
                             e.what());
            }
            if (session->closed()) break;
        }
    }
    end_session(session);
}

void Hub::handle(const std::shared_ptr<Session>& session, const Json& m) {
    const std::string command = string_member(m, "command");
    bool registered;
    {
        std::lock_guard lock(mutex_);
        registered = session->registered;
    }
    if (options_.verbose)
        log::info("Received {} from {}", command.empty() ? "(no command)" : command,
                  registered ? session->peer_id : session->source_ip());
    if (command == "register") return handle_register(session, m);
    if (command == "search") return handle_search(session, m);
    if (!registered) {
        log::warning("Ignoring {} from unregistered client {}", command, session->source_ip());
        return;
    }
    if (command == "keepalive") return;
    if (command == "disconnect") return session->close();
    if (command == "get_user_list") {
        std::lock_guard lock(mutex_);
        return send(*session, user_list_locked());
    }
    if (command == "get_chat_history") {
        std::lock_guard lock(mutex_);
        return send(*session, wire::make_chat_history({history_.begin(), history_.end()}));
    }
    if (command == "update_nickname") return handle_update_nickname(session, m);
    if (command == "send_chat") return handle_send_chat(session, m);
    if (command == "private_message") return handle_private_message(session, m);
    if (command == "update_folders") {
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
        if (!valid) return send(*session, wire::make_status_reply("error", "Invalid folder list"));
        std::lock_guard lock(mutex_);
        session->folders = std::move(folders);
        return send(*session,
                    wire::make_status_reply(
                        "success", fmt::format("{} folders registered", session->folders.size())));
    }
    log::warning("Ignoring unknown command '{}' from {}", command, session->peer_id);
}

void Hub::handle_register(const std::shared_ptr<Session>& session, const Json& m) {
    const std::string peer_id = string_member(m, "peer_id");
    const std::string nickname = trim(string_member(m, "nickname"));
    const auto port_it = m.find("port");
    const bool port_valid = port_it != m.end() && port_it->is_number_integer() &&
                            port_it->get<long long>() > 0 && port_it->get<long long>() <= 65535;
    std::string refusal;
    if (!keys_equal(string_member(m, "security_key"), options_.security_key))
        refusal = "Invalid security key";
    else if (peer_id.empty())
        refusal = "Missing peer identity";
    else if (nickname.empty())
        refusal = "Nickname is required";
    else if (is_reserved_nickname(nickname))
        refusal = "The nickname 'ADMIN' is reserved";
    else if (!port_valid)
        refusal = "Invalid port";
    if (!refusal.empty()) {
        log::info("Refused registration from {}: {}", session->source_ip(), refusal);
        send(*session, wire::make_status_reply("error", refusal));
        session->finish();
        session->close();
        return;
    }
    std::vector<std::string> folders;
    if (const auto it = m.find("folders"); it != m.end() && it->is_array())
        for (const auto& f : *it)
            if (f.is_string()) folders.push_back(f.get<std::string>());

    std::shared_ptr<Session> replaced;
    {
        std::lock_guard lock(mutex_);
        if (auto it = peers_.find(peer_id); it != peers_.end() && it->second != session) {
            replaced = it->second;
            replaced->registered = false;
        }
        if (session->registered && session->peer_id != peer_id) peers_.erase(session->peer_id);
        const bool announce = !replaced && !session->registered;
        session->registered = true;
        session->peer_id = peer_id;
        session->nickname = nickname;
        session->port = static_cast<int>(port_it->get<long long>());
        session->external_ip = string_member(m, "external_ip");
        session->folders = std::move(folders);
        peers_[peer_id] = session;
        send(*session,
             wire::make_status_reply("success", fmt::format("Registered as {}", nickname)));
        if (announce) broadcast_locked(wire::make_user_joined(nickname), session.get());
    }
    // A client that registers again on a new connection replaces its old one.
    if (replaced) replaced->close();
    log::info("Registered {} ({}) from {}, port {}", nickname, peer_id, session->source_ip(),
              session->port);
}

void Hub::handle_update_nickname(const std::shared_ptr<Session>& session, const Json& m) {
    const std::string wanted = trim(string_member(m, "nickname"));
    std::lock_guard lock(mutex_);
    const std::string old = session->nickname;
    std::string refusal;
    if (wanted.empty())
        refusal = "Nickname cannot be empty";
    else if (is_reserved_nickname(wanted))
        refusal = "The nickname 'ADMIN' is reserved";
    else if (auto other = find_by_nickname_locked(wanted); other && other != session)
        refusal = fmt::format("Nickname '{}' is already in use", wanted);
    if (!refusal.empty()) {
        send(*session, wire::make_nickname_update_response("error", wanted, old, refusal));
        return;
    }
    session->nickname = wanted;
    send(*session, wire::make_nickname_update_response("success", wanted, old, ""));
    // The others' lists follow at once instead of at their next refresh.
    broadcast_locked(user_list_locked(), session.get());
    log::info("{} is now known as {}", old, wanted);
}

void Hub::handle_send_chat(const std::shared_ptr<Session>& session, const Json& m) {
    const std::string text = trim(string_member(m, "message"));
    if (text.empty()) return;
    std::lock_guard lock(mutex_);
    // The sender is the registered nickname of this connection, whatever the message claims.
    wire::ChatEntry entry{session->nickname, text, wire::local_timestamp()};
    history_.push_back(entry);
    while (history_.size() > options_.history) history_.pop_front();
    broadcast_locked(wire::make_chat_message(entry));
}

void Hub::handle_private_message(const std::shared_ptr<Session>& session, const Json& m) {
    const std::string to = string_member(m, "to");
    const std::string text = trim(string_member(m, "message"));
    if (text.empty()) return;
    std::lock_guard lock(mutex_);
    const auto recipient = find_by_nickname_locked(to);
    if (!recipient) {
        log::info("Private message from {} to unknown user {} dropped", session->nickname, to);
        return;
    }
    send(*recipient,
         wire::make_incoming_private_message(session->nickname, to, text, wire::local_timestamp()));
}

void Hub::handle_search(const std::shared_ptr<Session>& session, const Json& m) {
    const std::string query = trim(string_member(m, "query"));
    const std::string searcher = string_member(m, "peer_id");
    std::vector<SearchTarget> targets;
    bool known = false;
    {
        std::lock_guard lock(mutex_);
        known = peers_.count(searcher) > 0;
        for (const auto& [id, peer] : peers_) {
            if (id == searcher) continue;
            const std::string reported = options_.report_external && !peer->external_ip.empty()
                                             ? peer->external_ip
                                             : peer->source_ip();
            targets.push_back({id, peer->nickname, peer->source_ip(), reported, peer->port});
        }
    }
    Json reply;
    if (!known) {
        // Only members of the network may search it.
        reply = wire::make_status_reply("error", "Not registered with the server");
    } else if (query.empty()) {
        reply = wire::make_status_reply("error", "Empty search query");
    } else {
        log::info("Search '{}' from {} over {} peers", query, searcher, targets.size());
        reply = Json{{"status", "success"},
                     {"results", search_peers(targets, query, options_.peer_timeout)}};
    }
    session->send(frame_search_reply(reply));
    session->finish();
    session->close();
}

void Hub::end_session(const std::shared_ptr<Session>& session) {
    session->close();
    std::string nickname;
    {
        std::lock_guard lock(mutex_);
        if (!session->registered) return;
        session->registered = false;
        if (auto it = peers_.find(session->peer_id); it != peers_.end() && it->second == session)
            peers_.erase(it);
        nickname = session->nickname;
        broadcast_locked(wire::make_user_left(nickname));
    }
    log::info("{} ({}) left", nickname, session->peer_id);
}

void Hub::broadcast_locked(const Json& message, const Session* except) {
    const std::string bytes = wire::dumps(message);
    for (const auto& [id, peer] : peers_)
        if (peer.get() != except) peer->send(bytes);
}

Json Hub::user_list_locked() const {
    Json users = Json::array();
    for (const auto& [id, peer] : peers_)
        users.push_back(
            Json{{"nickname", peer->nickname}, {"peer_id", id}, {"address", peer->source_ip()}});
    return wire::make_user_list(users);
}

std::shared_ptr<Session> Hub::find_by_nickname_locked(const std::string& nickname) const {
    for (const auto& [id, peer] : peers_)
        if (peer->nickname == nickname) return peer;
    return nullptr;
}

}  // namespace zandrel::hub
