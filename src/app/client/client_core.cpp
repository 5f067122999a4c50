/*
 * Builds the client's parts and joins them into one program: settings, shares, downloads, hub
 * connection, chat, search, port mapping and file servers. The parts share state_ and reach one
 * another through small sets of callbacks and Qt signals. start_subsystems() brings up the first
 * group in a fixed order, while the other create and start methods are called one by one.
 * create_port_mapper() has to come before setup_upnp() and check_port_forwarding(), and
 * create_file_server() before start_file_server(), because the later calls use the pointer
 * unchecked.
 */
#include "app/client/client_core.h"

#include <QTimer>
#include <cstdlib>
#include <filesystem>

#include "base/app_log.h"
#include "base/environment_wait.h"
#include "base/operation_guard.h"
#include "base/unreadable_settings.h"
#include "chat/chat_room.h"
#include "chat/private_chats.h"
#include "connectivity/external_address.h"
#include "connectivity/port_mapper.h"
#include "downloads/download_commands.h"
#include "downloads/download_engine.h"
#include "downloads/download_store.h"
#include "peer/search_answer.h"
#include "search/peer_lookup.h"
#include "search/search_exchange.h"
#include "settings/peer_identity.h"
#include "shares/share_walk.h"
#include "wire/server_messages.h"

namespace zandrel {
namespace {

// Where the warning says to forward the port: never a loopback address, which no router takes.
std::string forward_target(const std::string& lan_address) {
    return lan_address.empty() ? std::string("this computer")
                               : fmt::format("your local IP: {}", lan_address);
}

}  // namespace

// Nothing is started here. A registration delay given in the options wins over the environment
// variable, which has two seconds as its fallback.
ClientCore::ClientCore(const ClientOptions& options, std::shared_ptr<Desktop> desktop)
    : command_line_(options.command_line),
      port_verdict_wait_(options.port_verdict_wait),
      registration_delay_(options.registration_delay.value_or(
          wait_from_environment("ZANDREL_REGISTRATION_DELAY_MS", std::chrono::seconds(2)))),
      port_box_delay_(options.port_box_delay),
      paths_(options.working_dir),
      desktop_(std::move(desktop)) {}

// Defined here, where the headers above make the owned types complete, as the unique_ptr members
// need in order to delete them.
ClientCore::~ClientCore() = default;

// The order matters. The peer id comes first because loading the settings takes it, and the
// download folder is made after the settings because its path is read from state_. The folder
// scanner and the download queue both create the hub connection if it is not there yet, and the
// queue's step makes the store and engine that the two calls after it use.
void ClientCore::start_subsystems() {
    state_.peer_id = make_peer_id();
    initialise_fields();
    load_settings();
    create_download_folder();
    get_external_ip();
    start_folder_scanner();
    load_download_queue();
    // The history is read before anything is resumed, so a transfer that finishes early adds
    // to the file's entries instead of rewriting the file from an empty list.
    download_store_->load_download_history();
    download_engine_->resume_downloads();
    start_http_server();
}

// Gives state_ its starting values before load_settings() applies the stored ones. Without a
// client port on the command line the port is 0.
void ClientCore::initialise_fields() {
    state_.server_host = command_line_.server_host.value_or(default_server_host);
    state_.server_port = command_line_.server_port.value_or(default_server_port);
    state_.client_port = command_line_.client_port.value_or(0);
}

void ClientCore::load_settings() {
    settings_ = zandrel::load_settings(settings_store_, paths_.settings_file(), state_.peer_id);
    apply_settings(state_, settings_, command_line_);
}

// The steps must keep this order: the served folder follows a changed download directory first,
// and a settings file that was only partly read is copied aside before it is overwritten.
void ClientCore::save_settings() {
    refresh_served_folder();
    if (!settings_.read_whole) keep_unreadable_settings();
    zandrel::save_settings(settings_store_, state_, paths_.settings_file());
}

void ClientCore::keep_unreadable_settings() {
    // Throws when the copy fails, so the save does not replace the only copy.
    const std::string copy = keep_unreadable_copy(paths_.settings_file());
    // Set only after the copy has succeeded, so a failed copy is tried again at the next save and
    // a good one is not made twice.
    settings_.read_whole = true;
    log::warning("Settings file could not be read whole; kept it as {}", copy);
    // The sink may be unset. It gets only the copy's file name, while the log has the full path.
    if (status_sink_)
        status_sink_(fmt::format("Settings file could not be read whole; kept it as {}",
                                 std::filesystem::path(copy).filename().string()));
}

void ClientCore::refresh_served_folder() {
    // The path is resolved before the lock is taken, so the HTTP server's folder callback, which
    // uses the same mutex, waits only for a move.
    std::string folder = paths_.resolve(state_.download_directory);
    std::lock_guard lock(served_folder_mutex_);
    served_folder_ = std::move(folder);
}

void ClientCore::create_download_folder() {
    // A folder that already exists is no error; one that cannot be made throws.
    std::filesystem::create_directories(paths_.resolve(state_.download_directory));
}

void ClientCore::get_external_ip() { state_.external_ip = connectivity::get_external_ip(); }

void ClientCore::start_folder_scanner() {
    // The callbacks keep this plain pointer, which stays good because the connection is created
    // once and then reused.
    server::ServerConnection* server = &server_connection();
    const sharing::ServerLink link{[server] { return server->connected_to_server(); },
                                   [server] { server->update_server_shared_folders(); }};
    share_scanner_ = std::make_unique<sharing::ShareScanner>(
        state_, *desktop_, link, [this] { save_settings(); }, &share_indexes_);
    share_scanner_->start_folder_scanner();
}

// Creates the connection for whichever part asks first and returns the same object afterwards, so
// the callers need no set order among themselves.
server::ServerConnection& ClientCore::server_connection() {
    if (!server_connection_) {
        server::ServerConnectionHooks hooks;
        hooks.get_external_ip = [this] { get_external_ip(); };
        hooks.save_settings = [this] { save_settings(); };
        // Each query takes a new snapshot of the shared folders, so a folder shared since the last
        // query is searched too.
        hooks.answer_search = [this](const std::string& query) {
            return shares::search_reply(
                peer::answer_search(query, *state_.shared_folders.snapshot(), &share_indexes_)
                    .items);
        };
        server_connection_ =
            std::make_unique<server::ServerConnection>(state_, *desktop_, std::move(hooks));
    }
    return *server_connection_;
}

// Built from the bottom up: the engine takes the store, the commands take both, and the engine
// then gets its peer finder and route. The queue is read last, when the engine is fully wired, and
// start_subsystems() resumes the downloads after that.
void ClientCore::load_download_queue() {
    download_store_ = std::make_unique<downloads::DownloadStore>(paths_.download_queue_file(),
                                                                 paths_.download_history_file());
    download_engine_ = std::make_unique<downloads::DownloadEngine>(
        state_, paths_, *desktop_, *download_store_, [this] { save_settings(); });
    download_commands_ = std::make_unique<downloads::DownloadCommands>(
        state_, paths_, *desktop_, *download_store_, *download_engine_);
    // A peer that moved is looked for through the network search; the wait for it ends
    // early when it joins.
    peer_lookup_ = std::make_unique<search::PeerLookup>(state_, search_session());
    download_engine_->set_peer_finder(peer_lookup_.get());
    create_peer_route();
    download_engine_->set_peer_route(peer_route_.get());
    downloads::DownloadEngine* engine = download_engine_.get();
    // With the engine as the context object, Qt drops the connection when the engine is destroyed.
    QObject::connect(
        &server_connection(), &server::ServerConnection::user_joined, engine,
        [engine](const QString& nickname) { engine->peer_joined(nickname.toStdString()); });
    download_store_->load_download_queue();
}

void ClientCore::create_peer_route() {
    server::ServerConnection* server = &server_connection();
    downloads::PeerRouteHooks hooks;
    // Three answers are possible: reachable, not reachable, or nothing while the hub has given no
    // report. The route can thus tell "unknown" from "no".
    hooks.self_reachable = [server]() -> std::optional<bool> {
        const auto report = server->reachability();
        if (!report) return std::nullopt;
        return report->reachable;
    };
    // Read each time it is asked for, so a port changed later in state_ is the one used.
    hooks.own_port = [this] { return state_.client_port.load(); };
    hooks.send_to_hub = [server](const wire::Json& m) { server->send_message(m); };
    // The route shares reverse_connections_ with two other places: the file server's hello handler
    // puts sockets in by token, and a refusal from the hub is entered under its token below.
    peer_route_ = std::make_unique<downloads::PeerRoute>(reverse_connections_, std::move(hooks));
    downloads::PeerRoute* route = peer_route_.get();
    using SC = server::ServerConnection;
    QObject::connect(
        server, &SC::unreachable_peers_changed, server,
        [route](const std::set<std::string>& ids) { route->set_unreachable_peers(ids); });
    QObject::connect(server, &SC::peer_ids_changed, server,
                     [route](const server::PeerIdsByNickname& ids) { route->set_peer_ids(ids); });
    // The direct connection runs this on the thread that emits the signal, so a refusal does not
    // wait for the UI thread's event loop. The handler must therefore not touch UI objects.
    QObject::connect(
        server, &SC::connect_refused, server,
        [this](const std::string& token, const std::string& message, long long retry_after_s) {
            reverse_connections_.refuse(token, message, std::chrono::seconds(retry_after_s));
        },
        Qt::DirectConnection);
}

void ClientCore::start_http_server() {
    // The download folder as it is named when each request arrives.
    // ZANDREL_HTTP_FIRST_PORT moves the five ports (0: any free port), so that many clients
    // can start side by side, as the tests do.
    int first_port = 8000;
    // An unset or empty variable keeps 8000.
    if (const char* v = std::getenv("ZANDREL_HTTP_FIRST_PORT"); v && *v) first_port = std::atoi(v);
    // Filled before the server starts, so the first request already finds a folder.
    refresh_served_folder();
    http_server_ = std::make_unique<StaticFileServer>(
        [this] {
            // The returned copy is made while the lock is held, so a save on another thread cannot
            // change the string halfway.
            std::lock_guard lock(served_folder_mutex_);
            return served_folder_;
        },
        first_port);
    // A server that cannot start is dropped and the client runs on without it; shutdown checks the
    // pointer for this case.
    if (!http_server_->start()) http_server_.reset();
}

void ClientCore::create_chat() {
    server::ServerConnection* server = &server_connection();
    const chat::ServerLink link{[server] { return server->connected_to_server(); },
                                [server] { return server->has_server_connection(); },
                                [server](const wire::Json& m) { server->send_message(m); }};
    // The room and the private chats get the same link, so both send through the one hub
    // connection.
    chat_room_ = std::make_unique<chat::ChatRoom>(state_, paths_, *desktop_, link);
    private_chats_ = std::make_unique<chat::PrivateChats>(state_, link);
    chat::ChatRoom* room = chat_room_.get();
    chat::PrivateChats* pms = private_chats_.get();

    // The listener's pushes arrive queued on the UI thread, where the chat lives.
    using SC = server::ServerConnection;
    // The room is the context object, which places the call on the room's thread and ends the
    // connection with the room.
    QObject::connect(server, &SC::system_message, room, [room](const QString& text) {
        room->add_chat_message("System", text.toStdString());
    });
    QObject::connect(server, &SC::chat_message_received, room, [room](const wire::Json& m) {
        room->add_chat_message(wire::text_member(m, "nickname", "Unknown"),
                               wire::text_member(m, "message", ""),
                               wire::text_member(m, "timestamp", ""));
    });
    QObject::connect(server, &SC::chat_history_received, room, [room](const wire::Json& messages) {
        room->load_chat_history(chat::history_messages(messages));
    });
    QObject::connect(server, &SC::private_message_received, pms, [pms](const wire::Json& m) {
        pms->handle_private_message(wire::text_member(m, "from", "Unknown"),
                                    wire::text_member(m, "message", ""),
                                    wire::text_member(m, "timestamp", ""));
    });
}

void ClientCore::create_search_exchange() {
    search_exchange_ =
        std::make_unique<search::SearchExchange>(state_, *desktop_, search_session());
}

void ClientCore::create_port_mapper() {
    connectivity::PortMapperHooks hooks;
    hooks.save_settings = [this] { save_settings(); };
    // Asked at the time of the call, so the mapper may be created before the file server. Until
    // that exists and listens on a port other than 0, the answer is false.
    hooks.file_server_listening = [this] {
        return peer_file_server_ && peer_file_server_->listening_port() != 0;
    };
    hooks.register_with_server = [this] { register_with_server(); };
    port_mapper_ = std::make_unique<connectivity::PortMapper>(state_, *desktop_, std::move(hooks));
    // Delays that were not given in the options leave the mapper's own values in place.
    if (port_verdict_wait_) port_mapper_->set_verdict_wait(*port_verdict_wait_);
    if (port_box_delay_) port_mapper_->set_port_box_delay(*port_box_delay_);
    // The port box, when it is due, says what the hub found.
    server::ServerConnection* server = &server_connection();
    connectivity::PortMapper* mapper = port_mapper_.get();
    // The signal carries no verdict, so the handler fetches the report itself and does nothing
    // when there is none.
    QObject::connect(
        server, &server::ServerConnection::reachability_changed, mapper, [server, mapper] {
            if (const auto report = server->reachability())
                mapper->port_reachability_known(report->reachable
                                                    ? connectivity::PortReachability::reachable
                                                    : connectivity::PortReachability::unreachable);
        });
}

void ClientCore::setup_upnp() { port_mapper_->setup_upnp(); }

void ClientCore::apply_nickname_rule() {
    // The replacement is made from the peer id, so that must be set before this runs.
    if (!is_reserved_nickname(state_.nickname)) return;
    state_.nickname = default_nickname(state_.peer_id);
    log::warning("Default nickname was 'ADMIN', changed to avoid conflict");
}

void ClientCore::check_port_forwarding() {
    if (!port_mapper_->check_port_forwarding()) log_port_forwarding_warning();
}

void ClientCore::log_port_forwarding_warning() {
    const std::string pad(12, ' ');
    const int port = state_.client_port;
    // {0} is the padding and {1} the port, which the text uses twice; {2} comes from
    // forward_target(), which names "this computer" when no local address was found.
    log::warning(
        "\n{0}Automatic port forwarding (UPnP) may not be working.\n"
        "{0}For best P2P performance, please manually forward port {1} on your router.\n"
        "{0}Your router IP is likely: 192.168.50.1\n"
        "{0}Forward TCP port {1} to {2}\n{0}",
        pad, port, forward_target(connectivity::PortMapper::get_correct_local_ip()));
}

void ClientCore::create_file_server() {
    peer_file_server_ = std::make_unique<peer::PeerFileServer>(
        state_, peer::PeerFileServer::PortPicker{}, &share_indexes_, &share_indexes_);
    peer_file_server_->set_upload_observer(&upload_list_);
    // A peer that connects back names its token in the hello; the socket goes to whoever deals
    // with that token in reverse_connections_.
    peer_file_server_->set_hello_handler([this](const std::string& token, net::TcpSocket& socket) {
        return reverse_connections_.hand_over(token, socket);
    });
    // A downloader that nobody else could serve waits for this client to connect.
    peer::PeerFileServer* files = peer_file_server_.get();
    // Runs directly on the emitting thread, so the waiting downloader is not held up by a busy UI
    // thread.
    QObject::connect(
        &server_connection(), &server::ServerConnection::connect_requested, files,
        [files](const std::string& address, int port, const std::string& token) {
            files->serve_reverse(address, port, token);
        },
        Qt::DirectConnection);
}

void ClientCore::start_file_server() { peer_file_server_->start(); }

void ClientCore::schedule_registration() {
    // Returns at once. The connection is the timer's context, so if it is destroyed before the
    // delay is over, the call is dropped.
    QTimer::singleShot(registration_delay_, &server_connection(),
                       guarded("register_with_server", [this] { register_with_server(); }));
}

void ClientCore::register_with_server() { server_connection().register_with_server(); }

// Looks at the pointer itself instead of calling server_connection(), so that asking does not
// create a connection.
bool ClientCore::server_connected() const {
    return server_connection_ && server_connection_->connected_to_server() &&
           server_connection_->has_server_connection();
}

// Hands out functions, not values: a search that asks after a new registration gets the current
// token, not the one from when the session was made.
search::ServerSession ClientCore::search_session() {
    server::ServerConnection* server = &server_connection();
    return {[this] { return server_connected(); }, [server] { return server->session_token(); }};
}

void ClientCore::run_shutdown_steps() {
    try {
        // The hub is left first and the settings are saved last, after the other parts have had
        // their chance to change state_. The pointers are checked because shutdown may come before
        // those parts were created.
        server_connection().disconnect_from_server();
        if (peer_file_server_) peer_file_server_->close_server_socket();
        if (port_mapper_) port_mapper_->remove_upnp_mapping();
        if (http_server_) http_server_->stop();
        if (share_scanner_) share_scanner_->stop_folder_scanner();
        save_settings();
    } catch (...) {
    }
}

}  // namespace zandrel
