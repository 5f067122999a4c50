#pragma once
// The client's subsystems without a window: the shared state and settings, the server
// connection, the scanner, the downloads, the search exchange, the chat, the port mapping and
// the two servers. Both composition roots (the window's and the headless one) own one and run
// its start-up steps in the fixed order, with their own steps in between.
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/client_paths.h"
#include "base/ini_store.h"
#include "desktop/desktop.h"
#include "downloads/peer_route.h"
#include "downloads/reverse_connections.h"
#include "index/share_indexes.h"
#include "peer/banned_addresses.h"
#include "peer/peer_file_server.h"
#include "peer/upload_list.h"
#include "search/server_session.h"
#include "server/server_connection.h"
#include "settings/client_state.h"
#include "settings/settings.h"
#include "sharing/share_scanner.h"
#include "static_server/static_file_server.h"

namespace zandrel {

namespace connectivity {
class PortMapper;
}
namespace chat {
class ChatRoom;
class PrivateChats;
class Rooms;
}  // namespace chat
namespace downloads {
class DownloadCommands;
class DownloadEngine;
class DownloadStore;
}  // namespace downloads
namespace search {
class PeerLookup;
class SearchExchange;
}  // namespace search

struct ClientOptions {
    CommandLine command_line;
    // The folder holding the client's own files; empty means the working directory.
    std::string working_dir;
    // Where dialogs and desktop calls go; empty means the root's own (the real desktop for the
    // window, the policy for the headless client).
    std::shared_ptr<Desktop> desktop;
    // Whether on_closing ends the process (the program) or only stops the client (tests).
    bool exit_process_on_close = true;
    // Whether the window's client puts an icon in the desktop's tray; the program asks the
    // desktop, tests choose.
    bool tray_available = false;
    // How long the port box waits for the hub's verdict on the port; empty: the mapper's own.
    std::optional<std::chrono::milliseconds> port_verdict_wait;
    // How long after start-up the first registration waits; empty: 2 s, or what
    // ZANDREL_REGISTRATION_DELAY_MS says (tests shorten it, also for clients they run as
    // programs).
    std::optional<std::chrono::milliseconds> registration_delay;
    // How long after the port was settled the port box is due; empty: the mapper's own.
    std::optional<std::chrono::milliseconds> port_box_delay;
};

class ClientCore {
  public:
    ClientCore(const ClientOptions& options, std::shared_ptr<Desktop> desktop);
    ~ClientCore();

    // The start-up's first part, each piece standing on those before it: identity, fields,
    // settings, download folder, external address, scanner, queue (with the history read before
    // anything resumes), static-file server. The window, if any, is built after it.
    void start_subsystems();
    // The chat room, private chats and named rooms, fed by the server connection's pushes.
    void create_chat();
    void create_search_exchange();
    // The mapper is made first so that a root can connect to it before setup_upnp runs.
    void create_port_mapper();
    void setup_upnp();
    void apply_nickname_rule();
    // The reachability check, after UPnP has tried to map the port, and its warning on failure.
    void check_port_forwarding();
    // The server is made first so that a root can connect to it before it starts.
    void create_file_server();
    void start_file_server();
    void schedule_registration();

    // The shutdown steps; the first failure skips the rest, silently.
    void run_shutdown_steps();

    void load_settings();
    // Before the first save after a load that failed part-way, a copy of the file as it was
    // (base/unreadable_settings.h), named in one WARNING and on the status sink.
    void save_settings();
    // Where the core's own status texts go (the window's status line); none by default.
    void set_status_sink(std::function<void(const std::string&)> sink) {
        status_sink_ = std::move(sink);
    }
    void start_http_server();
    void register_with_server();
    // Registered with the server right now (flag set and a connection present).
    bool server_connected() const;
    // What searches need of the server connection: whether it is up, and its session's token.
    search::ServerSession search_session();

    // The settings file's store: keys of our own beyond the base protocol's are set here, and
    // written by save_settings with the others.
    IniStore& settings_store() { return settings_store_; }
    ClientState& state() { return state_; }
    const ClientPaths& paths() const { return paths_; }
    Desktop& desktop() { return *desktop_; }
    // The server connection, made on first use (other subsystems send through it).
    server::ServerConnection& server_connection();
    sharing::ShareScanner& share_scanner() { return *share_scanner_; }
    chat::ChatRoom* chat_room() { return chat_room_.get(); }
    chat::PrivateChats* private_chats() { return private_chats_.get(); }
    chat::Rooms* rooms() { return rooms_.get(); }
    downloads::DownloadEngine& download_engine() { return *download_engine_; }
    downloads::DownloadStore& download_store() { return *download_store_; }
    downloads::DownloadCommands& download_commands() { return *download_commands_; }
    search::SearchExchange* search_exchange() { return search_exchange_.get(); }
    connectivity::PortMapper& port_mapper() { return *port_mapper_; }
    peer::PeerFileServer& peer_file_server() { return *peer_file_server_; }
    // Whether each transfer connects directly or asks its sharer to connect.
    downloads::PeerRoute& peer_route() { return *peer_route_; }
    // What the peer file server is sending and recently sent.
    peer::UploadList& upload_list() { return upload_list_; }

  private:
    void keep_unreadable_settings();
    // Every change of the ignore or ban list is saved at once.
    void save_people_lists_on_change();
    void initialise_fields();
    void create_download_folder();
    void get_external_ip();
    void start_folder_scanner();
    void load_download_queue();
    void log_port_forwarding_warning();
    void refresh_served_folder();
    void create_rooms();
    void create_peer_route();

    const CommandLine command_line_;
    const std::optional<std::chrono::milliseconds> port_verdict_wait_;
    const std::chrono::milliseconds registration_delay_;
    const std::optional<std::chrono::milliseconds> port_box_delay_;
    ClientPaths paths_;
    std::shared_ptr<Desktop> desktop_;
    ClientState state_;
    IniStore settings_store_;
    SettingsValues settings_;
    std::function<void(const std::string&)> status_sink_;
    // Outlives the scanner that builds them and the peer file server that searches them.
    index::ShareIndexes share_indexes_;
    // The scanner goes before the connection it announces through.
    std::unique_ptr<server::ServerConnection> server_connection_;
    std::unique_ptr<sharing::ShareScanner> share_scanner_;
    std::unique_ptr<connectivity::PortMapper> port_mapper_;
    // The reverse connections that transfers wait for, and the route that asks for them:
    // both outlive the engine's transfers and the peer file server's connections.
    downloads::ReverseConnections reverse_connections_;
    std::unique_ptr<downloads::PeerRoute> peer_route_;
    // The engine goes first (joining its transfers), then the store the transfers write to.
    // Before the engine, whose transfers use it until the engine has joined them.
    std::unique_ptr<search::PeerLookup> peer_lookup_;
    std::unique_ptr<downloads::DownloadStore> download_store_;
    std::unique_ptr<downloads::DownloadEngine> download_engine_;
    std::unique_ptr<downloads::DownloadCommands> download_commands_;
    std::unique_ptr<search::SearchExchange> search_exchange_;
    std::unique_ptr<chat::ChatRoom> chat_room_;
    std::unique_ptr<chat::PrivateChats> private_chats_;
    std::unique_ptr<chat::Rooms> rooms_;
    std::unique_ptr<StaticFileServer> http_server_;
    // The static server's thread reads the download folder; every change of the field is
    // followed by a save, which refreshes this copy under its lock.
    mutable std::mutex served_folder_mutex_;
    std::string served_folder_;
    // Outlives the peer file server's connections that report to it.
    peer::UploadList upload_list_;
    std::unique_ptr<peer::PeerFileServer> peer_file_server_;
    // Keeps the file server's banned addresses to the banned nicknames' in the user list.
    std::unique_ptr<peer::BanFollower> ban_follower_;
};

}  // namespace zandrel
