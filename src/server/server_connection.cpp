/*
 * Keeps one session with the central server going and reports its changes as Qt signals. Each
 * accepted registration gets its own generation number, which its callbacks carry, so that late
 * events of a retired connection can be told apart and dropped. attempt_registration ends the old
 * generation, and start_session publishes the new socket, number and connected flag together,
 * starts the threads and asks for chat history and the user list. A loss noticed by a thread is
 * passed to the UI thread, where a countdown leads back to attempt_registration. Threads are
 * joined without holding connection_mutex_, because connection_lost takes that lock on its way
 * out.
 */
#include "server/server_connection.h"

#include <fmt/format.h>

#include <QTimer>
#include <chrono>
#include <thread>
#include <variant>

#include "base/app_log.h"
#include "base/environment_wait.h"
#include "base/operation_guard.h"
#include "desktop/ui_dispatch.h"
#include "settings/peer_identity.h"
#include "wire/room_messages.h"
#include "wire/server_messages.h"

namespace zandrel::server {

using wire::Json;

namespace {

// Later writes get the same bound, so a jammed connection cannot hold a thread for ever.
constexpr double write_timeout_s = 10.0;
constexpr auto folder_reply_wait = std::chrono::seconds(60);

QString q(const std::string& s) { return QString::fromStdString(s); }

// Wall-clock seconds since the epoch, the same scale as last_user_list_update_. That field starts
// at 0, so the list counts as overdue until one has been applied.
double now_seconds() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

std::string trim(const std::string& s) {
    // Strips ASCII whitespace at both ends and leaves inner blanks alone: for "  Ann \n" a is 2
    // and b is 4, so three characters from index 2 remain. Text of blanks alone gives an empty
    // string.
    const auto a = s.find_first_not_of(" \t\r\n\v\f");
    if (a == std::string::npos) return {};
    const auto b = s.find_last_not_of(" \t\r\n\v\f");
    return s.substr(a, b - a + 1);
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
    // The pin goes into the state before the save, so a save that fails is logged and the user's
    // yes still holds while the program runs.
    state.server_fingerprint = socket.fingerprint();
    try {
        if (save_settings) save_settings();
    } catch (const std::exception& e) {
        log::error("Error saving settings: {}", e.what());
    }
    return true;
}

}  // namespace

// Both pauses read the same environment variable and differ only in their defaults. The timer is
// single shot because on_reconnect_tick works out a new interval for each step of the countdown.
ServerConnection::ServerConnection(ClientState& state, Desktop& desktop,
                                   ServerConnectionHooks hooks, QObject* parent)
    : QObject(parent),
      state_(state),
      desktop_(desktop),
      hooks_(std::move(hooks)),
      history_pause_(wait_from_environment("ZANDREL_FOLLOW_UP_PAUSE_MS", default_history_pause)),
      user_list_pause_(
          wait_from_environment("ZANDREL_FOLLOW_UP_PAUSE_MS", default_user_list_pause)),
      announcement_(folder_reply_wait, write_timeout_s) {
    nickname_ = state_.nickname;
    reconnect_tick_.setSingleShot(true);
    connect(&reconnect_tick_, &QTimer::timeout, this,
            guarded("reconnect", [this] { on_reconnect_tick(); }));
}

// The callbacks from events_of hold a bare `this`, so the generation's threads have to be joined
// before the members they use are destroyed.
ServerConnection::~ServerConnection() {
    retire_generation();
    forget_connection();
}

// --- plumbing ------------------------------------------------------------------------------

std::shared_ptr<ServerSocket> ServerConnection::current_connection() const {
    // Hands out a shared reference taken under the lock. Callers write after the lock is released,
    // so a slow write does not block other users of the mutex, and the socket object outlives a
    // forget_connection that happens meanwhile.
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
    connection->write(message, write_timeout_s);
}

bool ServerConnection::is_current(unsigned long long generation_id) const {
    // 0 stands for no generation and real numbers start at 1. Without the first test, an id of 0
    // would match while nothing is connected.
    return generation_id != 0 && current_generation_id_.load() == generation_id;
}

void ServerConnection::retire_generation(bool keep_socket_open) {
    std::shared_ptr<ConnectionThreads> old;
    {
        // Clearing the number and the flag before the threads are stopped makes a connection_lost
        // from this generation return early, so ending it on purpose does not start a
        // reconnection. connection_ is left alone; the caller decides what becomes of it.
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
        old->socket().shutdown_reading();
    else
        old->socket().shutdown_both();
    // Joined after the lock above is released: a listener on its way out may be inside
    // connection_lost waiting for connection_mutex_, and joining it with the lock held would never
    // end.
    old->join();
}

void ServerConnection::forget_connection() {
    std::shared_ptr<ServerSocket> old;
    {
        std::lock_guard lock(connection_mutex_);
        old = std::move(connection_);
        connection_.reset();
    }
    // Threads of a retired generation may still hold it; the descriptor closes with the last.
    if (old) old->shutdown_both();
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

// An attempt by the user cancels the countdown first, so if it fails no automatic retry follows.
// The countdown itself calls attempt_registration directly, which keeps reconnecting_ set.
void ServerConnection::register_with_server() {
    stop_reconnecting();
    attempt_registration();
}

void ServerConnection::attempt_registration() {
    // Cleared for each attempt, because on_reconnect_tick reads it afterwards to decide whether to
    // go on trying.
    key_refused_ = false;
    // A hub that gave this session a token hands it over to the new connection without a leave
    // and a join in the room, if the old connection is still open when the new registration
    // arrives: it stays open until then. Without a token the old connection ends first, as a
    // hub that knows only the base protocol expects.
    struct ClosedAtTheEnd {
        std::shared_ptr<ServerSocket> socket;
        // Runs on every way out of attempt_registration, whether refused, failed or accepted, so
        // the old socket is shut down even when the new registration comes to nothing.
        ~ClosedAtTheEnd() {
            if (socket) socket->shutdown_both();
        }
    } const handed_over{session_token().empty() ? nullptr : current_connection()};
    // One generation at a time: the previous connection's threads end before anything else.
    retire_generation(handed_over.socket != nullptr);
    // Only the member's reference is dropped here. forget_connection would also shut the socket
    // down, and the hub would see the old session end before the new registration arrives.
    if (handed_over.socket) {
        std::lock_guard lock(connection_mutex_);
        connection_.reset();
    } else {
        forget_connection();
    }
    adopt_nickname(state_.nickname);
    RegistrationRequest request;
    // Without entry callbacks the last known host and port are used, so a registration also works
    // with no window attached.
    request.host = entries_.server ? entries_.server() : state_.server_host;
    request.port_text = entries_.port ? entries_.port() : std::to_string(state_.server_port);
    request.session_token = session_token();
    request.ask_to_trust = [this](const net::TlsSocket& socket) {
        return ask_to_trust(desktop_, state_, hooks_.save_settings, socket);
    };
    request.refresh_external_ip = hooks_.get_external_ip;
    request.timeout_s = registration_timeout_s_;
    // The qualifier is needed: inside the class the plain name finds the member function, which
    // takes no arguments and hides the one in the namespace.
    auto result = server::register_with_server(state_, request);
    // Every failure ends Disconnected, also when an earlier registration had been connected:
    // red, "Connect", Send disabled.
    if (const auto* refused = std::get_if<Refused>(&result)) {
        // Only a final refusal stops the automatic retries. One that is not final, such as a name
        // still held by a half-open old session, leaves this false and the back-off goes on.
        key_refused_ = refused->final;
        return roll_back_registration(q(fmt::format("Connection denied: {}", refused->message)));
    }
    if (const auto* failed = std::get_if<RegistrationFailed>(&result))
        return roll_back_registration(q(failed->status));
    start_session(std::get<Registered>(std::move(result)));
}

void ServerConnection::start_session(Registered registered) {
    {
        std::lock_guard lock(token_mutex_);
        session_token_ = registered.session_token;
    }
    user_lists_.reset(registered.reply);
    rooms_offered_ = wire::offers_rooms(registered.reply);
    auto socket = std::make_shared<ServerSocket>(std::move(registered.stream));
    std::shared_ptr<ConnectionThreads> generation;
    {
        // Socket, generation, number and flag change under one lock, so code that takes the lock
        // sees either the old session or the new one. The number is drawn first because the
        // generation's callbacks are bound to it.
        std::lock_guard lock(connection_mutex_);
        const auto id = next_generation_id_++;
        generation =
            std::make_shared<ConnectionThreads>(id, socket, events_of(id), ConnectionTimings{});
        connection_ = socket;
        generation_ = generation;
        current_generation_id_ = id;
        connected_ = true;
    }
    Q_EMIT status_changed(
        q(fmt::format("Connected to server {}:{}", state_.server_host, state_.server_port)));
    Q_EMIT connection_indicator_changed(true);
    Q_EMIT connection_security_changed(registered.over_tls);
    try {
        // Has to follow the block above: events.live answers false until the number is current and
        // connected_ is set. Messages that arrived in the same read as the reply are handed over
        // here, since they can no longer be read from the socket.
        generation->start(registered.pushed_behind);
        std::this_thread::sleep_for(history_pause_);
        // With the default pauses this request leaves about 500 ms after the threads start, and
        // the user list request about 200 ms after it.
        socket->write(wire::make_get_chat_history(), write_timeout_s);
        std::this_thread::sleep_for(user_list_pause_);
        socket->write(user_lists_.request(), write_timeout_s);
        schedule_user_list_refresh();
    } catch (const std::exception& e) {
        // A connection that ends while the accepted registration is still being completed is
        // a connection lost: the client registers again by itself, as after any loss.
        roll_back_registration(q(connection_failure_status(e)));
        // During an automatic retry on_reconnect_tick is still on the call stack and arranges the
        // next wait itself. Starting afresh here would reset the back-off to its first wait.
        if (!reconnecting_) start_reconnecting();
    }
}

ConnectionEvents ServerConnection::events_of(unsigned long long generation_id) {
    ConnectionEvents events;
    // The number is captured by value, so a callback that runs late compares its own generation
    // with the current one. After a loss the number stays current, which is why connected_ is
    // tested as well.
    events.live = [this, generation_id] { return connected_ && is_current(generation_id); };
    events.pushed = [this](ConnectionThreads& generation, const Json& message) {
        dispatch(generation, message);
    };
    events.lost = [this, generation_id] { connection_lost(generation_id); };
    events.keepalive = wire::make_keepalive(state_.peer_id);
    events.answer_search = hooks_.answer_search;
    return events;
}

void ServerConnection::toggle_connection() {
    // After a loss connected_ is already false, so pressing the button during the countdown
    // registers at once instead of cancelling the wait.
    if (connected_)
        disconnect_from_server();
    else
        register_with_server();
}

void ServerConnection::disconnect_from_server() {
    stop_reconnecting();
    {
        std::lock_guard lock(token_mutex_);
        // With no token the next attempt_registration shuts any old connection first and asks for
        // a new session.
        session_token_.clear();  // the session ends here; nothing is left to take back
    }
    std::shared_ptr<ConnectionThreads> generation;
    std::shared_ptr<ServerSocket> connection;
    {
        std::lock_guard lock(connection_mutex_);
        // Flag and number are cleared before the socket closes, so the listener that notices the
        // close is not taken for a lost connection and no reconnection begins.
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
            // The goodbye has to be written before the shutdown. A failure is ignored because the
            // connection ends either way.
            connection->write(wire::make_disconnect(state_.peer_id), write_timeout_s);
        } catch (const std::exception&) {
        }
        connection->shutdown_both();
    }
    if (generation) {
        // The listener may be blocked in a read; shutting the generation's own socket wakes it so
        // that join can return.
        generation->socket().shutdown_both();
        generation->join();
    }
    Q_EMIT status_changed(QStringLiteral("Disconnected from server"));
    Q_EMIT connection_indicator_changed(false);
    Q_EMIT users_changed({});
}

void ServerConnection::update_connection_indicator(bool connected) {
    Q_EMIT connection_indicator_changed(connected);
}

// --- loss --------------------------------------------------------------------------------------

void ServerConnection::connection_lost(unsigned long long generation_id) {
    {
        // Test and clear happen under one lock, so if several threads of the generation report the
        // same loss, the first one gets through and the others return. Threads and socket stay in
        // place, since a thread cannot join itself; the next attempt or a disconnect retires them.
        std::lock_guard lock(connection_mutex_);
        if (!is_current(generation_id) || !connected_) return;
        connected_ = false;
    }
    // Shown only if no registration or disconnect has retired this generation meanwhile.
    ui_dispatch(this, guarded("connection_lost", [this, generation_id] {
                    if (!is_current(generation_id)) return;
                    Q_EMIT status_changed(QStringLiteral("Connection lost"));
                    Q_EMIT connection_indicator_changed(false);
                    start_reconnecting();
                }));
}

// --- reconnection ----------------------------------------------------------------------------

void ServerConnection::start_reconnecting() {
    // Each loss starts again from the first wait. The waits grow only between attempts that follow
    // the same loss.
    backoff_.reset();
    reconnecting_ = true;
    wait_before_reconnecting();
}

void ServerConnection::stop_reconnecting() {
    // The flag is cleared as well as the timer, because on_reconnect_tick tests it and a call that
    // still comes through then does nothing.
    reconnecting_ = false;
    reconnect_tick_.stop();
}

void ServerConnection::wait_before_reconnecting() {
    const auto wait = backoff_.next_wait();
    log::info("Reconnecting to the server in {:.1f} s",
              std::chrono::duration<double>(wait).count());
    // A steady clock keeps the deadline right when the system time is changed. The direct call
    // below shows the first countdown text without waiting for a timer.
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
        // Sleeps until the shown number changes, always between 1 and 1000 ms. With 1500 ms left,
        // shown is 2 and the timer runs 500 ms; then 1000 ms are left, shown is 1 and the timer
        // runs the full 1000 ms to the deadline.
        reconnect_tick_.start(static_cast<int>(left.count() - (shown - 1) * 1000));
        return;
    }
    attempt_registration();
    // Success and a final refusal end the waiting. After any other failure the next, longer wait
    // begins, unless something called stop_reconnecting during the attempt.
    if (connected_ || key_refused_) {
        reconnecting_ = false;
        return;
    }
    if (reconnecting_) wait_before_reconnecting();
}

std::optional<wire::ReachabilityReport> ServerConnection::reachability() const {
    std::lock_guard lock(reachability_mutex_);
    // A report is tied to the generation it came on: one stored for generation 3 is not returned
    // once 4 is current, even though the old value is still in the field.
    if (!connected_ || reachability_generation_ != current_generation_id_) return std::nullopt;
    return reachability_;
}

// --- users list ------------------------------------------------------------------------------

void ServerConnection::update_users_list(const Json& users) {
    Q_EMIT users_changed(users_list_rows(users, state_.nickname));
    Q_EMIT user_addresses_changed(nicknames_by_address(users));
    Q_EMIT nickname_addresses_changed(addresses_by_nickname(users));
    Q_EMIT unreachable_peers_changed(unreachable_peer_ids(users));
    Q_EMIT peer_ids_changed(peer_ids_by_nickname(users));
    Q_EMIT member_addresses_changed(member_addresses_by_nickname(users));
    Q_EMIT status_changed(q(fmt::format("Connected - {} users online", users.size())));
    // Puts off the next automatic request. A list applied at second 100 is still fresh at 105 (5
    // is not above 10), and the first tick after 110 asks again.
    last_user_list_update_ = now_seconds();
}

void ServerConnection::refresh_users_list() {
    auto connection = current_connection();
    if (!connected_ || !connection) return;
    try {
        // Sends the request without waiting for the list. The time of the last update is not
        // touched here, so while no list is applied the one-second schedule asks again at every
        // tick.
        connection->write(user_lists_.request(), write_timeout_s);
        Q_EMIT status_changed(QStringLiteral("Refreshing user list..."));
    } catch (const std::exception& e) {
        log::error("Error refreshing users list: {}", e.what());
        Q_EMIT system_message(q(fmt::format("Failed to refresh user list: {}", e.what())));
    }
}

void ServerConnection::schedule_user_list_refresh() {
    // A tick after a loss or disconnect ends the chain here by not arming another one;
    // start_session begins a new chain for the next connection.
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
    // Trimmed before the checks, so " ADMIN " is tested as "ADMIN" and blanks around the present
    // name do not count as a change.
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
            // While connected the name is only requested from the server: state_.nickname and the
            // title stay as they are in this method. If the write fails, the entry goes back to
            // the name still in use.
            connection->write(wire::make_update_nickname(state_.peer_id, wanted), write_timeout_s);
        } catch (const std::exception& e) {
            log::error("Error updating nickname: {}", e.what());
            Q_EMIT system_message(q(fmt::format("Failed to update nickname: {}", e.what())));
            Q_EMIT nickname_entry_changed(q(state_.nickname));
        }
        return;
    }
    // Without a connection the change is made locally at once. The old name is copied first
    // because the closing message needs both.
    const std::string old = state_.nickname;
    state_.nickname = wanted;
    adopt_nickname(wanted);
    Q_EMIT title_nickname_changed(q(wanted));
    if (!save_settings_for("set_nickname")) return;
    Q_EMIT system_message(q(fmt::format("Nickname changed from {} to {}", old, wanted)));
}

// --- shared folders --------------------------------------------------------------------------

void ServerConnection::update_server_shared_folders() {
    std::shared_ptr<ConnectionThreads> generation;
    {
        std::lock_guard lock(connection_mutex_);
        if (!connected_ || !connection_ || !generation_) return;
        // Takes a reference under the lock and announces after releasing it. The announcement
        // waits for the server's reply, and holding connection_mutex_ that long would block
        // writers, disconnects and the report of a loss.
        generation = generation_;
    }
    const auto sent = announcement_.announce(*generation, state_.peer_id, state_.shared_folders);
    if (sent.outcome == AnnouncementOutcome::confirmed)
        Q_EMIT status_changed(q(fmt::format("Shared {} folders with server", sent.folders)));
    else if (sent.outcome == AnnouncementOutcome::write_timed_out)
        Q_EMIT status_changed(QStringLiteral("Server folder update timed out - will retry later"));
}

}  // namespace zandrel::server
