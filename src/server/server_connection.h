#pragma once
// The client's side of its relation with the central server, composed of its pieces: the
// registration (server/registration.h), the connection's threads (server/connection_threads.h),
// what it does with each pushed message (server/push_dispatch.h), the folder announcement
// (server/folder_announcement.h); here disconnect and loss, reconnecting, the online users
// list and its refresh, nickname changes and the connection indicator.
//
// Threads: registration, disconnect, nickname changes, user lists and the refresh schedule
// run on the UI thread. While connected the threads of the current generation run against its
// connection; a new registration or a disconnect retires them (and joins them) before anything
// else happens. Writes from all threads go through one lock, one whole message at a time.
#include <QObject>
#include <QString>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/desktop.h"
#include "server/connection_threads.h"
#include "server/folder_announcement.h"
#include "server/reconnect_backoff.h"
#include "server/registration.h"
#include "server/server_socket.h"
#include "server/user_list_cache.h"
#include "server/users_list.h"
#include "settings/client_state.h"
#include "wire/message.h"
#include "wire/reachability_message.h"

namespace zandrel::server {

// Texts of the toolbar entries that the operations read; app/ fills them from the window.
struct EntryTexts {
    std::function<std::string()> server;
    std::function<std::string()> port;
    std::function<std::string()> nickname;
};

struct ServerConnectionHooks {
    // Refreshes ClientState::external_ip before every registration.
    std::function<void()> get_external_ip;
    // FileExplorerClient::save_settings; runs on the UI thread.
    std::function<void()> save_settings;
    // What the file server would answer to `search_files` with this query ({"status",
    // "files"}), for a search the hub asks over the connection; runs on a worker of the
    // connection, never the UI thread. Unset: such requests go unanswered.
    std::function<wire::Json(const std::string& query)> answer_search;
};

class ServerConnection : public QObject {
    Q_OBJECT
  public:
    ServerConnection(ClientState& state, Desktop& desktop, ServerConnectionHooks hooks,
                     QObject* parent = nullptr);
    ~ServerConnection() override;

    void set_entry_texts(EntryTexts entries) { entries_ = std::move(entries); }
    // How long a registration waits to connect, for its message's write and for the reply,
    // each; 10 s unless set.
    void set_registration_timeout(double seconds) { registration_timeout_s_ = seconds; }

    // --- operations -----------------------------------------------------------------------
    void register_with_server();
    void toggle_connection();
    void disconnect_from_server();
    void update_users_list(const wire::Json& users);
    void refresh_users_list();
    void schedule_user_list_refresh();
    void set_nickname();
    // From the UI thread or the scanner thread; waits for the server's reply.
    void update_server_shared_folders();
    void update_connection_indicator(bool connected);
    // The first wait before registering again after a lost connection (2 s, then doubling;
    // tests shorten it).
    void set_reconnect_first_wait(std::chrono::milliseconds wait) { backoff_.set_first_wait(wait); }
    // Whether the client is waiting to register again by itself after a lost connection.
    bool reconnecting() const { return reconnecting_.load(); }

    // --- for other subsystems -------------------------------------------------------------
    // `connected_to_server`: registered and not lost or disconnected since.
    bool connected_to_server() const { return connected_.load(); }
    // A `server_connection` exists (after a loss it is the dead one, until the next
    // registration).
    bool has_server_connection() const;
    // The hub's token for the session of the last successful registration; empty: none. Any
    // thread.
    std::string session_token() const;
    // Writes one message whole on the server connection, from any thread. Throws
    // std::runtime_error when there is no connection, NetError when the write fails.
    void send_message(const wire::Json& message);
    // What the hub last said about whether others can reach this client's file server, for
    // the current registration; nothing before it says (or from a hub that never does). Any
    // thread.
    std::optional<wire::ReachabilityReport> reachability() const;
    // Whether the hub of the current registration offered named rooms (`"rooms": true` in its
    // reply); a client sends room messages to no other hub, and drops any such hub's room
    // pushes. Any thread.
    bool rooms_offered() const { return connected_.load() && rooms_offered_.load(); }

    // For tests: when a user list was last applied (seconds since the epoch), and its setter.
    double last_user_list_update() const { return last_user_list_update_; }
    void set_last_user_list_update(double seconds) { last_user_list_update_ = seconds; }
    static constexpr double user_list_refresh_interval = 10.0;

  Q_SIGNALS:
    void status_changed(const QString& text);
    // Indicator colour, Connect button caption and the chat Send button.
    void connection_indicator_changed(bool connected);
    // After a registration succeeded: whether the connection runs over TLS (the lock).
    void connection_security_changed(bool tls);
    void users_changed(const std::vector<zandrel::server::UserRow>& rows);
    // Who is behind each address the user list names; emitted with users_changed.
    void user_addresses_changed(const zandrel::server::NicknamesByAddress& nicknames);
    // Every address of each nickname in the user list; emitted with users_changed.
    void nickname_addresses_changed(const zandrel::server::AddressesByNickname& addresses);
    // The members whose ports others cannot reach, as a hub of ours marks them in the list;
    // emitted with users_changed.
    void unreachable_peers_changed(const std::set<std::string>& peer_ids);
    // The peer identity of each member the user list names; emitted with users_changed.
    void peer_ids_changed(const zandrel::server::PeerIdsByNickname& peer_ids);
    // Where each member's file server answers, as our hub's list names it (a hub built to the
    // base protocol names nobody's); emitted with users_changed.
    void member_addresses_changed(const zandrel::server::MemberAddressesByNickname& addresses);
    void nickname_entry_changed(const QString& nickname);
    void title_nickname_changed(const QString& nickname);
    // A line in the public chat from "System".
    void system_message(const QString& text);
    // Pushed messages for the chat: nickname, message and timestamp with their defaults.
    void chat_message_received(const wire::Json& message);
    // The `messages` array of a chat_history, entries with their defaults.
    void chat_history_received(const wire::Json& messages);
    // from, message and timestamp with their defaults.
    void private_message_received(const wire::Json& message);
    // A user_joined announcement, with the nickname it names; from the listener thread.
    void user_joined(const QString& nickname);
    // The hub told whether others can reach this client; read it with reachability(). From
    // the listener thread.
    void reachability_changed();
    // Our hub asks this client to connect to a downloader (wire/reverse_connection.h), or
    // refuses to forward this client's own request. From the listener thread.
    void connect_requested(const std::string& address, int port, const std::string& token);
    // retry_after_s: 0, or the seconds after which the hub takes the request again.
    void connect_refused(const std::string& token, const std::string& message,
                         long long retry_after_s);
    // A room push (room_list, room_joined, room_refused, room_left, room_members,
    // room_message) from a hub that offered rooms, unread beyond its command. From the
    // listener thread.
    void room_pushed(const wire::Json& message);

  private:
    // What the connection does with the messages one generation's listener hands over.
    class Pushes;

    std::shared_ptr<ServerSocket> current_connection() const;
    // Ends the current generation's threads. Its socket is closed, or with keep_socket_open
    // only shut for reading, which wakes the listener and tells the server nothing.
    void retire_generation(bool keep_socket_open = false);
    void forget_connection();
    void roll_back_registration(const QString& status);
    // The registration was accepted: the session's connection, its threads and first asks.
    void start_session(Registered registered);
    ConnectionEvents events_of(unsigned long long generation_id);
    void dispatch(ConnectionThreads& generation, const wire::Json& message);
    void connection_lost(unsigned long long generation_id);
    bool is_current(unsigned long long generation_id) const;
    std::string own_nickname() const;
    void adopt_nickname(const std::string& nickname);
    // save_settings for a nickname change; a failure ends the change and is reported.
    bool save_settings_for(std::string_view operation);
    void schedule_tick(unsigned long long generation_id);
    // One registration; register_with_server adds that the user's attempt ends any waiting
    // to reconnect.
    void attempt_registration();
    // After a lost connection: register again after a back-off, until it works, the user
    // takes over (Connect, Disconnect) or the hub refuses the key.
    void start_reconnecting();
    void stop_reconnecting();
    void wait_before_reconnecting();
    void on_reconnect_tick();

    ClientState& state_;
    Desktop& desktop_;
    ServerConnectionHooks hooks_;
    EntryTexts entries_;
    double registration_timeout_s_ = 10.0;
    // After the hub accepted the registration: a pause, the chat history asked for, a pause,
    // then the user list. ZANDREL_FOLLOW_UP_PAUSE_MS sets both, for tests that start many
    // clients.
    static constexpr std::chrono::milliseconds default_history_pause{500};
    static constexpr std::chrono::milliseconds default_user_list_pause{200};
    const std::chrono::milliseconds history_pause_;
    const std::chrono::milliseconds user_list_pause_;

    std::atomic<bool> connected_{false};
    std::atomic<bool> rooms_offered_{false};  // by the current registration's reply
    mutable std::mutex connection_mutex_;
    std::shared_ptr<ServerSocket> connection_;
    std::shared_ptr<ConnectionThreads> generation_;
    unsigned long long next_generation_id_ = 1;
    std::atomic<unsigned long long> current_generation_id_{0};

    // The listener compares pushed messages against the nickname; kept here under a lock so
    // that the listener never reads ClientState while the UI thread writes it.
    mutable std::mutex nickname_mutex_;
    std::string nickname_;

    std::atomic<double> last_user_list_update_{0};
    UserListCache user_lists_;

    // Reconnection; on the connection's thread (the UI thread), read anywhere.
    ReconnectBackoff backoff_;
    QTimer reconnect_tick_{this};  // single shot, armed for the next change of the countdown
    std::chrono::steady_clock::time_point reconnect_at_;
    std::atomic<bool> reconnecting_{false};
    bool key_refused_ = false;  // the last registration was refused with status "error"
    // The hub's token for the session of the last successful registration; written on the
    // UI thread, read by searches on their workers.
    mutable std::mutex token_mutex_;
    std::string session_token_;
    // The hub's last reachability report and the generation it came on.
    mutable std::mutex reachability_mutex_;
    unsigned long long reachability_generation_ = 0;
    wire::ReachabilityReport reachability_;
    FolderAnnouncement announcement_;
};

}  // namespace zandrel::server
