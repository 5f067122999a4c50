#include "server/server_connection.h"

#include <fmt/format.h>
#include <poll.h>
#include <sys/socket.h>

#include <QTimer>
#include <chrono>
#include <cstdio>
#include <deque>
#include <typeinfo>

#include "base/app_log.h"
#include "base/cut_text.h"
#include "base/operation_guard.h"
#include "settings/peer_identity.h"
#include "settings/settings.h"
#include "base/visible_text.h"
#include "net/global_ipv6.h"
#include "net/tls_socket.h"
#include "desktop/ui_dispatch.h"
#include "server/message_split.h"
#include "server/server_stream.h"
#include "wire/receive.h"
#include "wire/search_request_message.h"
#include "wire/reverse_connection.h"
#include "wire/server_messages.h"

namespace zandrel::server {

using wire::Json;

namespace {

constexpr double registration_timeout_s = 10.0;
// Later writes get the same bound, so a jammed connection cannot hold a thread for ever.
constexpr double write_timeout_s = 10.0;
constexpr double listener_read_s = 1.0;
constexpr auto keepalive_interval = std::chrono::seconds(30);
constexpr auto folder_reply_wait = std::chrono::seconds(60);
constexpr auto probe_pause = std::chrono::seconds(1);
// Searches the hub may have asked over the connection that wait for an answer; our hub asks
// one per search of another member, so more means a hub asking faster than we answer.
constexpr std::size_t max_waiting_server_searches = 16;

QString q(const std::string& s) { return QString::fromStdString(s); }

double now_seconds() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

std::string trim(const std::string& s) {
    const auto a = s.find_first_not_of(" \t\r\n\v\f");
    if (a == std::string::npos) return {};
    const auto b = s.find_last_not_of(" \t\r\n\v\f");
    return s.substr(a, b - a + 1);
}

// Bytes in escaped printable form, b'...' with \x escapes, for the log.
std::string printable_bytes(std::string_view bytes) {
    std::string out = "b'";
    for (const char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\'':
                out += "\\'";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20 || c >= 0x7f)
                    out += fmt::format("\\x{:02x}", c);
                else
                    out.push_back(ch);
        }
    }
    return out + "'";
}

// The other side has closed: readable with nothing to read.
bool peer_has_closed(int fd) {
    pollfd p{fd, POLLIN | POLLRDHUP, 0};
    if (::poll(&p, 1, 0) <= 0) return false;
    if (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) return true;
    char c;
    return ::recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

// Trust on first use: the user compares the fingerprint with the one the server's operator
// gave; a yes pins it in the settings.
bool ask_to_trust(Desktop& desktop, ClientState& state, const std::function<void()>& save_settings,
                  const net::TlsSocket& socket) {
    const bool trusted = desktop.ask_yes_no(
        "Trust Server Certificate",
        fmt::format("The certificate of the server {}:{} could not be verified: {}.\n\n"
                    "Its SHA-256 fingerprint is\n{}\n\nCompare it with the fingerprint that "
                    "the server's operator gave you. Trust this certificate from now on?",
                    state.server_host, state.server_port, socket.verify_error(),
                    socket.fingerprint()));
    if (!trusted) return false;
    state.server_fingerprint = socket.fingerprint();
    try {
        if (save_settings) save_settings();
    } catch (const std::exception& e) {
        log::error("Error saving settings: {}", e.what());
    }
    return true;
}

Json chat_entry_json(const wire::ChatEntry& e) {
    return Json{{"nickname", e.nickname}, {"message", e.message}, {"timestamp", e.timestamp}};
}

}  // namespace

struct ServerConnection::Connection {
    std::unique_ptr<net::Stream> socket;
    std::mutex write_mutex;
};

// One successful registration's threads and the announcement reply they may hand over.
struct ServerConnection::Generation {
    unsigned long long id = 0;
    std::shared_ptr<Connection> connection;
    std::thread keepalive;
    std::thread listener;
    std::thread search_answerer;

    std::mutex mutex;
    std::condition_variable wake;
    bool stopping = false;
    bool awaiting_reply = false;
    bool reply_done = false;
    std::string reply;                                // empty: none came
    std::deque<wire::SearchRequest> server_searches;  // asked by the hub, not yet answered
    bool dropped_server_search = false;

    void stop() {
        std::lock_guard lock(mutex);
        stopping = true;
        reply_done = true;
        wake.notify_all();
    }
    void join() {
        if (keepalive.joinable()) keepalive.join();
        if (listener.joinable()) listener.join();
        if (search_answerer.joinable()) search_answerer.join();
    }
    // Waits for `d` or until stopped; true when stopped.
    template <typename D>
    bool pause(D d) {
        std::unique_lock lock(mutex);
        return wake.wait_for(lock, d, [&] { return stopping; });
    }
    bool stopped() {
        std::lock_guard lock(mutex);
        return stopping;
    }
    // Hands bytes to a waiting announcement; false when none waits.
    bool deliver_reply(const std::string& bytes) {
        std::lock_guard lock(mutex);
        if (!awaiting_reply || reply_done) return false;
        reply = bytes;
        reply_done = true;
        wake.notify_all();
        return true;
    }
    // Queues a search the hub asked. Past the bound it is dropped: true for the first drop
    // of the generation only, which alone is worth a log line.
    bool queue_server_search(wire::SearchRequest request, bool& first_drop) {
        std::lock_guard lock(mutex);
        first_drop = false;
        if (server_searches.size() >= max_waiting_server_searches) {
            first_drop = !dropped_server_search;
            dropped_server_search = true;
            return false;
        }
        server_searches.push_back(std::move(request));
        wake.notify_all();
        return true;
    }
    // The next search to answer, waiting for one; nothing once stopped.
    std::optional<wire::SearchRequest> next_server_search() {
        std::unique_lock lock(mutex);
        wake.wait(lock, [&] { return stopping || !server_searches.empty(); });
        if (stopping) return std::nullopt;
        auto request = std::move(server_searches.front());
        server_searches.pop_front();
        return request;
    }
    void end_wait_without_reply() {
        std::lock_guard lock(mutex);
        if (awaiting_reply) reply_done = true;
        wake.notify_all();
    }
};

ServerConnection::ServerConnection(ClientState& state, Desktop& desktop,
                                   ServerConnectionHooks hooks, QObject* parent)
    : QObject(parent), state_(state), desktop_(desktop), hooks_(std::move(hooks)) {
    nickname_ = state_.nickname;
    reconnect_tick_.setSingleShot(true);
    connect(&reconnect_tick_, &QTimer::timeout, this,
            guarded("reconnect", [this] { on_reconnect_tick(); }));
}

ServerConnection::~ServerConnection() {
    retire_generation();
    forget_connection();
}

// --- plumbing ------------------------------------------------------------------------------

void ServerConnection::write(Connection& connection, const Json& message, double timeout_s) {
    const std::string text = wire::dumps(message);
    std::lock_guard lock(connection.write_mutex);
    connection.socket->send_all_within(text, timeout_s);
}

std::shared_ptr<ServerConnection::Connection> ServerConnection::current_connection() const {
    std::lock_guard lock(connection_mutex_);
    return connection_;
}

bool ServerConnection::has_server_connection() const { return current_connection() != nullptr; }

std::string ServerConnection::session_token() const {
    std::lock_guard lock(token_mutex_);
    return session_token_;
}

void ServerConnection::send_message(const Json& message) {
    auto connection = current_connection();
    if (!connection) throw std::runtime_error("Not connected to server");
    write(*connection, message, write_timeout_s);
}

bool ServerConnection::is_current(const std::shared_ptr<Generation>& generation) const {
    return generation && current_generation_id_.load() == generation->id;
}

void ServerConnection::retire_generation(bool keep_socket_open) {
    std::shared_ptr<Generation> old;
    {
        std::lock_guard lock(connection_mutex_);
        old = std::move(generation_);
        generation_.reset();
        current_generation_id_ = 0;
        connected_ = false;
    }
    if (!old) return;
    old->stop();
    // Wakes the listener's read and any write in progress on the old connection.
    if (keep_socket_open)
        ::shutdown(old->connection->socket->fd(), SHUT_RD);
    else
        old->connection->socket->shutdown_both();
    old->join();
}

void ServerConnection::forget_connection() {
    std::shared_ptr<Connection> old;
    {
        std::lock_guard lock(connection_mutex_);
        old = std::move(connection_);
        connection_.reset();
    }
    // Threads of a retired generation may still hold it; the descriptor closes with the last.
    if (old) old->socket->shutdown_both();
}

std::string ServerConnection::own_nickname() const {
    std::lock_guard lock(nickname_mutex_);
    return nickname_;
}

void ServerConnection::adopt_nickname(const std::string& nickname) {
    std::lock_guard lock(nickname_mutex_);
    nickname_ = nickname;
}

// --- registration ----------------------------------------------------------------------------

void ServerConnection::roll_back_registration(const QString& status) {
    retire_generation();
    forget_connection();
    Q_EMIT connection_indicator_changed(false);
    Q_EMIT status_changed(status);
}

void ServerConnection::register_with_server() {
    stop_reconnecting();
    attempt_registration();
}

void ServerConnection::attempt_registration() {
    key_refused_ = false;
    // A hub that gave this session a token hands it over to the new connection without a leave
    // and a join in the room, if the old connection is still open when the new registration
    // arrives: it stays open until then. Without a token the old connection ends first, as a
    // hub that knows only the base protocol expects.
    struct ClosedAtTheEnd {
        std::shared_ptr<Connection> connection;
        ~ClosedAtTheEnd() {
            if (connection) connection->socket->shutdown_both();
        }
    } const handed_over{session_token_.empty() ? nullptr : current_connection()};
    // One generation at a time: the previous connection's threads end before anything else.
    retire_generation(handed_over.connection != nullptr);
    if (handed_over.connection) {
        std::lock_guard lock(connection_mutex_);
        connection_.reset();
    } else {
        forget_connection();
    }
    adopt_nickname(state_.nickname);
    // Every failure ends Disconnected, also when an earlier registration had been connected:
    // red, "Connect", Send disabled.
    // A connection that ends while the accepted registration is still being completed is a
    // connection lost: the client registers again by itself, as after any loss.
    bool accepted = false;
    auto fail = [&](const QString& status) {
        roll_back_registration(status);
        if (accepted && !reconnecting_) start_reconnecting();
    };
    try {
        state_.server_host = entries_.server ? entries_.server() : state_.server_host;
        const std::string port_text =
            entries_.port ? entries_.port() : std::to_string(state_.server_port);
        const long long port = parse_int(port_text);
        if (port < 0 || port > 65535)
            throw std::invalid_argument(fmt::format("port must be 0-65535: {}", port));
        state_.server_port = static_cast<int>(port);

        auto connection = std::make_shared<Connection>();
        connection->socket = open_server_stream(
            state_, registration_timeout_s, [this](const net::TlsSocket& socket) {
                return ask_to_trust(desktop_, state_, hooks_.save_settings, socket);
            });
        const bool over_tls = state_.server_tls;
        {
            std::lock_guard lock(connection_mutex_);
            connection_ = connection;
        }
        if (hooks_.get_external_ip) hooks_.get_external_ip();
        const std::string external_ip = state_.external_ip.value_or("");
        log::info("Registering with external IP: {}", external_ip);
        // Read anew each time: a laptop's global IPv6 address comes and goes with its network.
        const std::string external_ip6 = net::own_global_ipv6();
        if (!external_ip6.empty()) log::info("Registering with external IPv6: {}", external_ip6);
        log::info("Registering with client port: {}", state_.client_port.load());
        Json registration = wire::make_register(
            state_.peer_id, state_.nickname, state_.client_port.load(), external_ip,
            *state_.shared_folders.snapshot(), state_.security_key, session_token(), external_ip6);
        wire::ask_for_reachability(registration);
        write(*connection, registration, registration_timeout_s);

        const std::string bytes =
            wire::receive_complete_message(*connection->socket, registration_timeout_s);
        if (bytes.empty()) return fail(QStringLiteral("No response from server"));
        Json reply;
        // Our hub may push a message right behind its reply (the reachability report), and
        // one read can bring both: the first is the reply, the others go to the listener.
        std::vector<std::string> pushed_behind;
        try {
            std::string first = bytes;
            if (auto split = split_concatenated_messages(wire::decode_text(bytes))) {
                first = std::move(split->front());
                pushed_behind.assign(std::make_move_iterator(split->begin() + 1),
                                     std::make_move_iterator(split->end()));
            }
            reply = wire::parse(wire::decode_text(first));
        } catch (const nlohmann::json::parse_error& e) {
            log::error("JSON decode error: {}", e.what());
            log::error("Raw response: {}", printable_bytes(bytes));
            return fail(q(fmt::format("Invalid JSON response: {}", e.what())));
        }
        if (wire::is_empty_or_false(reply)) {
            log::error("Raw response: {}", printable_bytes(bytes));
            return fail(QStringLiteral("Invalid response encoding from server"));
        }
        if (!reply.is_object()) throw std::runtime_error("the reply is not a JSON object");
        const auto status = wire::read_status_reply(reply);
        if (status.status == "error") {
            const std::string why = status.has_message ? status.message : "Authentication failed";
            log::error("Authentication failed: {}", why);
            // A half-open old session holds the name or identity until the hub drops it:
            // worth waiting for. Any other refusal (the key, first of all) ends reconnecting.
            key_refused_ =
                why != "Nickname already in use" && why != "Peer identity already in use";
            return fail(q(fmt::format("Connection denied: {}", why)));
        }
        if (status.status != "success")
            return fail(q(fmt::format("Registration failed: {}",
                                      status.has_message ? status.message : "Unknown error")));

        const auto token = reply.find("session_token");
        {
            std::lock_guard lock(token_mutex_);
            session_token_ = token != reply.end() && token->is_string() ? token->get<std::string>()
                                                                        : std::string();
        }
        user_lists_.reset(reply);
        auto generation = std::make_shared<Generation>();
        generation->connection = connection;
        {
            std::lock_guard lock(connection_mutex_);
            generation->id = next_generation_id_++;
            generation_ = generation;
            current_generation_id_ = generation->id;
            connected_ = true;
        }
        accepted = true;
        Q_EMIT status_changed(
            q(fmt::format("Connected to server {}:{}", state_.server_host, state_.server_port)));
        Q_EMIT connection_indicator_changed(true);
        Q_EMIT connection_security_changed(over_tls);
        generation->keepalive =
            std::thread([this, generation] { maintain_server_connection(generation); });
        if (hooks_.answer_search)
            generation->search_answerer =
                std::thread([this, generation] { answer_server_searches(generation); });
        for (const auto& piece : pushed_behind) {
            try {
                const Json message = wire::parse(piece);
                if (message.is_object()) dispatch(message, generation);
            } catch (const nlohmann::json::parse_error&) {
                // Dropped silently, as the listener drops a pushed text that is not JSON.
            }
        }
        generation->listener =
            std::thread([this, generation] { listen_for_server_messages(generation); });
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        write(*connection, wire::make_get_chat_history(), write_timeout_s);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        write(*connection, user_lists_.request(), write_timeout_s);
        schedule_user_list_refresh();
    } catch (const UntrustedServer& e) {
        fail(q(e.what()));
    } catch (const net::NetError& e) {
        if (e.kind() == net::ErrorKind::timeout) return fail(QStringLiteral("Connection timeout"));
        if (e.kind() == net::ErrorKind::refused)
            return fail(QStringLiteral("Connection refused - server may be down"));
        log::error("Registration error: {}", e.what());
        std::fprintf(stderr, "Registration error: %s: %s\n", typeid(e).name(), e.what());
        fail(q(fmt::format("Connection error: {}", e.what())));
    } catch (const std::exception& e) {
        log::error("Registration error: {}", e.what());
        std::fprintf(stderr, "Registration error: %s: %s\n", typeid(e).name(), e.what());
        fail(q(fmt::format("Connection error: {}", e.what())));
    }
}

void ServerConnection::toggle_connection() {
    if (connected_)
        disconnect_from_server();
    else
        register_with_server();
}

void ServerConnection::disconnect_from_server() {
    stop_reconnecting();
    {
        std::lock_guard lock(token_mutex_);
        session_token_.clear();  // the session ends here; nothing is left to take back
    }
    std::shared_ptr<Generation> generation;
    std::shared_ptr<Connection> connection;
    {
        std::lock_guard lock(connection_mutex_);
        connected_ = false;
        generation = std::move(generation_);
        generation_.reset();
        current_generation_id_ = 0;
        connection = std::move(connection_);
        connection_.reset();
    }
    if (generation) generation->stop();
    if (connection) {
        try {
            write(*connection, wire::make_disconnect(state_.peer_id), write_timeout_s);
        } catch (const std::exception&) {
        }
        connection->socket->shutdown_both();
    }
    if (generation) {
        generation->connection->socket->shutdown_both();
        generation->join();
    }
    Q_EMIT status_changed(QStringLiteral("Disconnected from server"));
    Q_EMIT connection_indicator_changed(false);
    Q_EMIT users_changed({});
}

void ServerConnection::update_connection_indicator(bool connected) {
    Q_EMIT connection_indicator_changed(connected);
}

// --- keepalive and listener ------------------------------------------------------------------

void ServerConnection::connection_lost(const std::shared_ptr<Generation>& generation) {
    {
        std::lock_guard lock(connection_mutex_);
        if (!is_current(generation) || !connected_) return;
        connected_ = false;
    }
    generation->end_wait_without_reply();
    // Shown only if no registration or disconnect has retired this generation meanwhile.
    ui_dispatch(this, guarded("connection_lost", [this, generation] {
                         if (!is_current(generation)) return;
                         Q_EMIT status_changed(QStringLiteral("Connection lost"));
                         Q_EMIT connection_indicator_changed(false);
                         start_reconnecting();
                     }));
}

// --- reconnection ----------------------------------------------------------------------------

void ServerConnection::start_reconnecting() {
    backoff_.reset();
    reconnecting_ = true;
    wait_before_reconnecting();
}

void ServerConnection::stop_reconnecting() {
    reconnecting_ = false;
    reconnect_tick_.stop();
}

void ServerConnection::wait_before_reconnecting() {
    const auto wait = backoff_.next_wait();
    log::info("Reconnecting to the server in {:.1f} s",
              std::chrono::duration<double>(wait).count());
    reconnect_at_ = std::chrono::steady_clock::now() + wait;
    on_reconnect_tick();
}

void ServerConnection::on_reconnect_tick() {
    using namespace std::chrono;
    if (!reconnecting_) return;
    const auto left = duration_cast<milliseconds>(reconnect_at_ - steady_clock::now());
    if (left > milliseconds(0)) {
        // The countdown in whole seconds, rounded up; the next tick comes when it changes.
        const auto shown = (left.count() + 999) / 1000;
        Q_EMIT status_changed(q(fmt::format("Reconnecting in {} s...", shown)));
        reconnect_tick_.start(static_cast<int>(left.count() - (shown - 1) * 1000));
        return;
    }
    attempt_registration();
    if (connected_ || key_refused_) {
        reconnecting_ = false;
        return;
    }
    if (reconnecting_) wait_before_reconnecting();
}

void ServerConnection::maintain_server_connection(std::shared_ptr<Generation> generation) {
    while (connected_ && is_current(generation)) {
        if (generation->pause(keepalive_interval)) return;
        // A keepalive that wakes after a Disconnect and a new Connect belongs to nobody.
        if (!connected_ || !is_current(generation)) return;
        try {
            write(*generation->connection, wire::make_keepalive(state_.peer_id), write_timeout_s);
        } catch (const std::exception& e) {
            if (!is_current(generation)) return;
            log::error("Keepalive failed: {}", e.what());
            connection_lost(generation);
            return;
        }
    }
}

bool ServerConnection::probe(const std::shared_ptr<Generation>& generation) {
    try {
        write(*generation->connection, wire::make_keepalive(state_.peer_id), write_timeout_s);
        return true;
    } catch (const std::exception&) {
        connection_lost(generation);
        return false;
    }
}

void ServerConnection::listen_for_server_messages(std::shared_ptr<Generation> generation) {
    auto& socket = *generation->connection->socket;
    bool closed_by_server = false;
    try {
        while (connected_ && is_current(generation) && !generation->stopped()) {
            if (closed_by_server) {
                // Nothing more can arrive: probe once a second until a write fails.
                if (generation->pause(probe_pause) || !probe(generation)) return;
                continue;
            }
            try {
                const std::string bytes = wire::receive_complete_message(socket, listener_read_s);
                if (generation->stopped()) return;
                if (bytes.empty()) {
                    if (!peer_has_closed(socket.fd())) continue;
                    log::warning("Server closed the connection");
                    closed_by_server = true;
                    generation->end_wait_without_reply();
                    if (!probe(generation)) return;
                    continue;
                }
                std::vector<std::string> pieces{bytes};
                if (auto split = split_concatenated_messages(wire::decode_text(bytes)))
                    pieces = std::move(*split);
                for (const auto& piece : pieces) {
                    Json message;
                    try {
                        message = wire::parse(wire::decode_text(piece));
                    } catch (const nlohmann::json::parse_error&) {
                        // Not JSON: an awaited reply that went wrong, or dropped silently.
                        generation->deliver_reply(piece);
                        continue;
                    }
                    if (wire::is_empty_or_false(message)) {
                        log::error("Could not decode server message with any encoding");
                        continue;
                    }
                    if (!message.is_object())
                        throw std::runtime_error(
                            fmt::format("unexpected message: {}", wire::dumps(message)));
                    if (wire::is_awaited_reply(message) && generation->deliver_reply(piece))
                        continue;
                    dispatch(message, generation);
                }
            } catch (const std::exception& e) {
                if (generation->stopped()) return;
                log::error("Error receiving server message: {}", e.what());
                if (!probe(generation)) return;
                if (generation->pause(probe_pause)) return;
            }
        }
    } catch (const std::exception& e) {
        log::error("Server message listener error: {}", e.what());
    }
}

void ServerConnection::dispatch(const Json& m, const std::shared_ptr<Generation>& generation) {
    switch (wire::classify_pushed(m)) {
        case wire::PushedKind::chat_message: {
            const auto entry = wire::read_chat_message(m);
            // Own messages were shown when they were sent.
            if (entry.nickname != own_nickname())
                Q_EMIT chat_message_received(chat_entry_json(entry));
            break;
        }
        case wire::PushedKind::nickname_update_response: {
            const auto r = wire::read_nickname_update_response(m);
            if (r.status == "success") {
                adopt_nickname(r.new_nickname);
                ui_dispatch(
                    this, guarded("nickname_update_response", [this, r] {
                        state_.nickname = r.new_nickname;
                        Q_EMIT nickname_entry_changed(q(r.new_nickname));
                        Q_EMIT title_nickname_changed(q(r.new_nickname));
                        if (!save_settings_for("nickname_update_response")) return;
                        Q_EMIT system_message(q(fmt::format("Nickname changed from {} to {}",
                                                            r.old_nickname, r.new_nickname)));
                        refresh_users_list();
                    }));
            } else {
                ui_dispatch(this, guarded("nickname_update_response", [this, r] {
                                     Q_EMIT system_message(q(
                                         fmt::format("Failed to update nickname: {}", r.message)));
                                     Q_EMIT nickname_entry_changed(q(state_.nickname));
                                 }));
            }
            break;
        }
        case wire::PushedKind::user_list: {
            Json users = wire::read_users(m);
            ui_dispatch(this, guarded("update_users_list",
                                           [this, users = std::move(users),
                                            version = UserListCache::version_of(m), generation] {
                                               if (!is_current(generation)) return;
                                               user_lists_.applied(users, version);
                                               update_users_list(users);
                                           }));
            break;
        }
        case wire::PushedKind::chat_history: {
            Json messages = Json::array();
            for (const auto& e : wire::read_chat_history(m)) messages.push_back(chat_entry_json(e));
            Q_EMIT chat_history_received(messages);
            break;
        }
        case wire::PushedKind::user_joined:
        case wire::PushedKind::user_left: {
            const bool joined = wire::classify_pushed(m) == wire::PushedKind::user_joined;
            Q_EMIT system_message(q(fmt::format("{} {} the chat", wire::read_user_event_nickname(m),
                                                joined ? "joined" : "left")));
            if (joined) Q_EMIT user_joined(q(wire::read_user_event_nickname(m)));
            ui_dispatch(this, [this] {
                QTimer::singleShot(100, this,
                                   guarded("refresh_users_list", [this] { refresh_users_list(); }));
            });
            break;
        }
        case wire::PushedKind::private_message: {
            const auto e = wire::read_private_message(m);
            Q_EMIT private_message_received(
                Json{{"from", e.nickname}, {"message", e.message}, {"timestamp", e.timestamp}});
            break;
        }
        case wire::PushedKind::other:
            // Our hub asks this client, whose port others cannot reach, over the connection:
            // it is a request of the hub's, never the reply to one of ours.
            if (auto request = wire::read_search_request(m)) {
                if (!hooks_.answer_search) break;
                bool first_drop = false;
                if (!generation->queue_server_search(std::move(*request), first_drop) && first_drop)
                    log::warning(
                        "The server asks searches faster than they are answered; "
                        "dropping those past {}",
                        max_waiting_server_searches);
                break;
            }
            // Our hub's word on this client's reachability, tested after every message of
            // the base protocol.
            if (auto report = wire::read_reachability(m)) {
                log::info("Server checked port {}: {}", report->port,
                          report->reachable ? std::string("others can download from you")
                                            : visible_text(report->reason));
                {
                    std::lock_guard lock(reachability_mutex_);
                    reachability_generation_ = generation->id;
                    reachability_ = std::move(*report);
                }
                Q_EMIT reachability_changed();
                break;
            }
            // Our hub's reverse connections: a downloader waits for this client, or the hub
            // would not forward this client's request.
            if (auto request = wire::read_connect_request(m)) {
                Q_EMIT connect_requested(request->address, request->port, request->token);
                break;
            }
            if (auto refused = wire::read_connect_refused(m)) {
                Q_EMIT connect_refused(refused->token, refused->message,
                                       refused->retry_after.value_or(0));
                break;
            }
            // A refusal nobody awaits: the hub dropped a chat line (too long, or past the
            // sender's rate) and says so once.
            if (wire::is_awaited_reply(m)) {
                const auto r = wire::read_status_reply(m);
                if (r.status == "error" && r.has_message)
                    Q_EMIT system_message(
                        q(fmt::format("Server refused: {}", cut_text(r.message))));
                break;
            }
            // Our hub's answer to a refresh that named the list this client holds.
            if (UserListCache::is_unchanged_reply(m))
                ui_dispatch(this, guarded("update_users_list", [this, m, generation] {
                                     if (!is_current(generation)) return;
                                     if (auto users = user_lists_.unchanged(m))
                                         update_users_list(*users);
                                 }));
            break;
    }
}

void ServerConnection::answer_server_searches(std::shared_ptr<Generation> generation) {
    while (auto request = generation->next_server_search()) {
        try {
            const Json answer = hooks_.answer_search(request->query);
            write(*generation->connection, wire::make_search_reply(request->request_id, answer),
                  write_timeout_s);
            log::info("Answered the server's search for '{}' with {} items",
                      visible_text(request->query), answer.value("files", Json::array()).size());
        } catch (const std::exception& e) {
            if (generation->stopped()) return;
            // The hub leaves this client out of that search; the connection goes on, and a
            // failed write shows in the keepalive.
            log::error("Could not answer the server's search: {}", e.what());
        }
    }
}

std::optional<wire::ReachabilityReport> ServerConnection::reachability() const {
    std::lock_guard lock(reachability_mutex_);
    if (!connected_ || reachability_generation_ != current_generation_id_) return std::nullopt;
    return reachability_;
}

// --- users list ------------------------------------------------------------------------------

void ServerConnection::update_users_list(const Json& users) {
    Q_EMIT users_changed(users_list_rows(users, state_.nickname));
    Q_EMIT user_addresses_changed(nicknames_by_address(users));
    Q_EMIT unreachable_peers_changed(unreachable_peer_ids(users));
    Q_EMIT peer_ids_changed(peer_ids_by_nickname(users));
    Q_EMIT status_changed(q(fmt::format("Connected - {} users online", users.size())));
    last_user_list_update_ = now_seconds();
}

void ServerConnection::refresh_users_list() {
    auto connection = current_connection();
    if (!connected_ || !connection) return;
    try {
        write(*connection, user_lists_.request(), write_timeout_s);
        Q_EMIT status_changed(QStringLiteral("Refreshing user list..."));
    } catch (const std::exception& e) {
        log::error("Error refreshing users list: {}", e.what());
        Q_EMIT system_message(q(fmt::format("Failed to refresh user list: {}", e.what())));
    }
}

void ServerConnection::schedule_user_list_refresh() {
    if (!connected_) return;
    if (now_seconds() - last_user_list_update_.load() > user_list_refresh_interval)
        refresh_users_list();
    schedule_tick(current_generation_id_.load());
}

void ServerConnection::schedule_tick(unsigned long long generation_id) {
    // Each registration has its own schedule; an older one ends at its next tick.
    QTimer::singleShot(1000, this, guarded("schedule_user_list_refresh", [this, generation_id] {
                           if (generation_id == current_generation_id_.load())
                               schedule_user_list_refresh();
                       }));
}

// --- nickname --------------------------------------------------------------------------------

bool ServerConnection::save_settings_for(std::string_view operation) {
    const auto failed = run_guarded(operation, [this] {
        if (hooks_.save_settings) hooks_.save_settings();
    });
    if (failed) Q_EMIT status_changed(q(*failed));
    return !failed;
}

void ServerConnection::set_nickname() {
    const std::string wanted = trim(entries_.nickname ? entries_.nickname() : state_.nickname);
    if (is_reserved_nickname(wanted)) {
        desktop_.show_error("Invalid Nickname",
                            "The nickname 'ADMIN' is reserved and cannot be used.");
        Q_EMIT nickname_entry_changed(q(state_.nickname));
        return;
    }
    if (wanted.empty() || wanted == state_.nickname) return;
    auto connection = current_connection();
    if (connected_ && connection) {
        try {
            write(*connection, wire::make_update_nickname(state_.peer_id, wanted), write_timeout_s);
        } catch (const std::exception& e) {
            log::error("Error updating nickname: {}", e.what());
            Q_EMIT system_message(q(fmt::format("Failed to update nickname: {}", e.what())));
            Q_EMIT nickname_entry_changed(q(state_.nickname));
        }
        return;
    }
    const std::string old = state_.nickname;
    state_.nickname = wanted;
    adopt_nickname(wanted);
    Q_EMIT title_nickname_changed(q(wanted));
    if (!save_settings_for("set_nickname")) return;
    Q_EMIT system_message(q(fmt::format("Nickname changed from {} to {}", old, wanted)));
}

// --- shared folders --------------------------------------------------------------------------

void ServerConnection::update_server_shared_folders() {
    std::shared_ptr<Generation> generation;
    {
        std::lock_guard lock(connection_mutex_);
        if (!connected_ || !connection_ || !generation_) return;
        generation = generation_;
    }
    std::lock_guard one_at_a_time(announcement_mutex_);
    const auto folders = state_.shared_folders.snapshot();
    const std::size_t n = folders->size();
    {
        std::lock_guard lock(generation->mutex);
        if (generation->stopping) return;
        generation->awaiting_reply = true;
        generation->reply_done = false;
        generation->reply.clear();
    }
    auto stop_waiting = [&] {
        std::lock_guard lock(generation->mutex);
        generation->awaiting_reply = false;
    };
    try {
        write(*generation->connection, wire::make_update_folders(state_.peer_id, *folders),
              write_timeout_s);
    } catch (const net::NetError& e) {
        stop_waiting();
        if (e.kind() == net::ErrorKind::timeout) {
            log::error("Server folder update timed out");
            Q_EMIT status_changed(
                QStringLiteral("Server folder update timed out - will retry later"));
        } else {
            log::error("Error updating server folders: {}", e.what());
        }
        return;
    } catch (const std::exception& e) {
        stop_waiting();
        log::error("Error updating server folders: {}", e.what());
        return;
    }
    std::string reply;
    {
        std::unique_lock lock(generation->mutex);
        generation->wake.wait_for(lock, folder_reply_wait, [&] { return generation->reply_done; });
        reply = generation->reply;
        generation->awaiting_reply = false;
    }
    if (reply.empty()) {
        log::error("No response from server for folder update");
        return;
    }
    Json parsed;
    try {
        if (!is_valid_utf8(reply)) throw std::runtime_error("not UTF-8");
        parsed = wire::parse(reply);
    } catch (const std::exception&) {
        log::error("Invalid response from server for folder update");
        return;
    }
    try {
        if (!parsed.is_object()) throw std::runtime_error("the reply is not a JSON object");
        const auto status = wire::read_status_reply(parsed);
        if (status.status == "success") {
            log::info("Server confirmed folder update: {} folders registered", n);
            Q_EMIT status_changed(q(fmt::format("Shared {} folders with server", n)));
        } else {
            log::error("Server folder update failed: {}",
                       status.has_message ? status.message : "Unknown error");
        }
    } catch (const std::exception& e) {
        log::error("Error updating server folders: {}", e.what());
    }
}

}  // namespace zandrel::server
