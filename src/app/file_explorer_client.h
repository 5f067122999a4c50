#pragma once
// The composition root: owns one object per subsystem and the client's shared state for the
// life of the process, runs the start-up steps in their fixed order and the shutdown.
#include <QObject>
#include <memory>
#include <mutex>
#include <string>

#include "core/client_paths.h"
#include "core/client_state.h"
#include "core/desktop.h"
#include "core/ini_store.h"
#include "core/settings.h"
#include "core/static_file_server.h"
#include "peer/peer_file_server.h"
#include "peer/upload_list.h"
#include "server/server_connection.h"
#include "sharing/share_scanner.h"
#include "sharing/view/shared_folders_view.h"

namespace zandrel {

class MainWindow;
namespace connectivity {
class PortMapper;
}
namespace chat {
class ChatRoom;
class ChatTab;
class PrivateChats;
class PrivateChatTabs;
}  // namespace chat
namespace downloads {
class DownloadCommands;
class DownloadEngine;
class DownloadStore;
class DownloadsView;
struct ResultSelection;
}  // namespace downloads
namespace peer {
class UploadsView;
}  // namespace peer
namespace ui {
class UnreadMarks;
}  // namespace ui
namespace search {
class ResultsView;
class SearchExchange;
}  // namespace search
namespace website {
class ZandrelTab;
}  // namespace website

struct ClientOptions {
    CommandLine command_line;
    // The folder holding the client's own files; empty means the working directory.
    std::string working_dir;
    // Where dialogs and desktop calls go; empty means the real desktop (QtDesktop).
    std::shared_ptr<Desktop> desktop;
    // Whether on_closing ends the process (the program) or only stops the client (tests).
    bool exit_process_on_close = true;
};

class FileExplorerClient : public QObject {
    Q_OBJECT
public:
    explicit FileExplorerClient(ClientOptions options);
    ~FileExplorerClient() override;

    // Runs the window's event loop until the window is destroyed; returns the exit status.
    int run();

    void load_settings();
    void save_settings();
    void start_http_server();
    void on_closing();
    void show_settings();
    void show_about();

    ClientState& state() { return state_; }
    const ClientPaths& paths() const { return paths_; }
    Desktop& desktop() { return *desktop_; }
    MainWindow* main_window() { return main_window_.get(); }
    // The server connection, made on first use (other subsystems send through it).
    server::ServerConnection& server_connection();
    sharing::ShareScanner& share_scanner() { return *share_scanner_; }
    chat::ChatRoom* chat_room() { return chat_room_.get(); }
    chat::PrivateChats* private_chats() { return private_chats_.get(); }
    chat::ChatTab* chat_tab() { return chat_tab_; }
    chat::PrivateChatTabs* private_chat_tabs() { return private_chat_tabs_.get(); }
    downloads::DownloadEngine& download_engine() { return *download_engine_; }
    downloads::DownloadStore& download_store() { return *download_store_; }
    downloads::DownloadsView* downloads_view() { return downloads_view_.get(); }
    website::ZandrelTab* zandrel_tab() { return zandrel_tab_; }
    search::SearchExchange* search_exchange() { return search_exchange_.get(); }
    search::ResultsView* results_view() { return results_view_.get(); }
    peer::UploadList& upload_list() { return *upload_list_; }
    peer::UploadsView* uploads_view() { return uploads_view_; }
    ui::UnreadMarks* unread_marks() { return unread_marks_; }

  private:
    // Start-up steps, in the order the constructor runs them.
    void initialise_fields();
    void create_download_folder();
    void get_external_ip();
    void start_folder_scanner();
    void load_download_queue();
    void resume_downloads();
    void create_gui();
    void create_chat_tab();
    void create_zandrel_tab();
    // The Uploads tab beside Downloads, fed by the peer file server's reports.
    void create_uploads_tab();
    // Unread marks on the room's tab and the private tabs; the shortcuts that reach beyond
    // the window; the layout the user left.
    void connect_window_extras();
    void save_window_layout();
    void load_download_history();
    void create_downloads_view();
    void connect_result_downloads();
    downloads::ResultSelection result_selection() const;
    void update_download_history_display();
    void setup_upnp();
    void apply_nickname_rule();
    bool check_port_forwarding();
    void log_port_forwarding_warning();
    void start_file_server();
    void schedule_registration();
    void register_with_server();
    // The search: its exchange and the results view over the window's results tree.
    void create_search_view();
    // The server connection and shared folders wired to the window.
    void connect_server_and_sharing();
    // Registered with the server right now (flag set and a connection present).
    bool server_connected() const;

    // Shutdown steps that belong to other subsystems.
    void disconnect_from_server();
    void close_file_server_socket();
    void remove_upnp_mapping();
    void stop_http_server();
    void refresh_served_folder();
    void stop_folder_scanner();

    ClientOptions options_;
    ClientPaths paths_;
    std::shared_ptr<Desktop> desktop_;
    ClientState state_;
    IniStore settings_store_;
    SettingsValues settings_;
    // Before the window and the views, so they go first; the scanner before the connection
    // it announces through.
    std::unique_ptr<server::ServerConnection> server_connection_;
    // Outlives the window's Uploads tab and the file server's connections that report to it.
    std::unique_ptr<peer::UploadList> upload_list_ = std::make_unique<peer::UploadList>();
    std::unique_ptr<sharing::ShareScanner> share_scanner_;
    std::unique_ptr<MainWindow> main_window_;
    std::unique_ptr<sharing::SharedFoldersView> shared_folders_view_;
    std::unique_ptr<connectivity::PortMapper> port_mapper_;
    // Declared after the window so they go first: the view, then the engine (joining its
    // transfers), then the store the transfers write to.
    std::unique_ptr<downloads::DownloadStore> download_store_;
    std::unique_ptr<downloads::DownloadEngine> download_engine_;
    std::unique_ptr<downloads::DownloadCommands> download_commands_;
    std::unique_ptr<downloads::DownloadsView> downloads_view_;
    // After the window, so the view over its tree goes first.
    std::unique_ptr<search::SearchExchange> search_exchange_;
    std::unique_ptr<search::ResultsView> results_view_;
    bool closed_ = false;
    std::unique_ptr<chat::ChatRoom> chat_room_;
    std::unique_ptr<chat::PrivateChats> private_chats_;
    chat::ChatTab* chat_tab_ = nullptr;  // owned by the notebook
    std::unique_ptr<chat::PrivateChatTabs> private_chat_tabs_;
    std::unique_ptr<StaticFileServer> http_server_;
    // The static server's thread reads the download folder; every change of the field is
    // followed by a save, which refreshes this copy under its lock.
    mutable std::mutex served_folder_mutex_;
    std::string served_folder_;
    std::unique_ptr<peer::PeerFileServer> peer_file_server_;
    website::ZandrelTab* zandrel_tab_ = nullptr;  // owned by the notebook
    peer::UploadsView* uploads_view_ = nullptr;   // owned by the notebook
    ui::UnreadMarks* unread_marks_ = nullptr;     // owned by the window
};

}  // namespace zandrel
