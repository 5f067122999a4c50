#pragma once
// The composition root: owns one object per subsystem and the client's shared state for the
// life of the process, runs the start-up steps in their fixed order and the shutdown.
#include <QObject>
#include <memory>
#include <optional>
#include <string>

#include "app/client/client_core.h"
#include "downloads/peer_addresses.h"

namespace zandrel {

class MainWindow;
class TrayClosing;
namespace chat {
class ChatTab;
class PrivateChatTabs;
class RoomTabs;
class Rooms;
}  // namespace chat
namespace downloads {
class DownloadsView;
struct ResultSelection;
}  // namespace downloads
namespace people {
class BrowseTabs;
}  // namespace people
namespace peer {
class UploadsView;
}  // namespace peer
namespace people {
class UserInfoDialogs;
class UserInfoFetcher;
}  // namespace people
namespace ui {
class Notebook;
class UnreadMarks;
}  // namespace ui
namespace search {
class ResultsView;
}  // namespace search
namespace sharing {
class SharedFoldersView;
}  // namespace sharing
namespace website {
class ZandrelTab;
}  // namespace website

class FileExplorerClient : public QObject {
    Q_OBJECT
  public:
    explicit FileExplorerClient(ClientOptions options);
    ~FileExplorerClient() override;

    // Runs the window's event loop until the window is destroyed; returns the exit status.
    int run();

    void load_settings() { core_.load_settings(); }
    void save_settings() { core_.save_settings(); }
    void start_http_server() { core_.start_http_server(); }
    void on_closing();
    void show_settings();
    void show_about();
    // Shows and raises the window (from the tray, or for a second start on the data folder).
    void show_window();

    ClientState& state() { return core_.state(); }
    const ClientPaths& paths() const { return core_.paths(); }
    Desktop& desktop() { return core_.desktop(); }
    MainWindow* main_window() { return main_window_.get(); }
    // The server connection, made on first use (other subsystems send through it).
    server::ServerConnection& server_connection() { return core_.server_connection(); }
    downloads::PeerRoute& peer_route() { return core_.peer_route(); }
    peer::PeerFileServer& peer_file_server() { return core_.peer_file_server(); }
    sharing::ShareScanner& share_scanner() { return core_.share_scanner(); }
    chat::ChatRoom* chat_room() { return core_.chat_room(); }
    chat::PrivateChats* private_chats() { return core_.private_chats(); }
    chat::ChatTab* chat_tab() { return chat_tab_; }
    chat::PrivateChatTabs* private_chat_tabs() { return private_chat_tabs_.get(); }
    chat::RoomTabs* room_tabs() { return room_tabs_.get(); }
    chat::Rooms* rooms() { return core_.rooms(); }
    downloads::DownloadEngine& download_engine() { return core_.download_engine(); }
    downloads::DownloadStore& download_store() { return core_.download_store(); }
    downloads::DownloadsView* downloads_view() { return downloads_view_; }
    website::ZandrelTab* zandrel_tab() { return zandrel_tab_; }
    search::SearchExchange* search_exchange() { return core_.search_exchange(); }
    search::ResultsView* results_view() { return results_view_; }
    peer::UploadList& upload_list() { return core_.upload_list(); }
    peer::UploadsView* uploads_view() { return uploads_view_; }
    ui::UnreadMarks* unread_marks() { return unread_marks_; }
    people::UserInfoDialogs* user_info_dialogs() { return user_info_dialogs_; }
    people::BrowseTabs* browse_tabs() { return browse_tabs_.get(); }
    // Opens (or brings up) the member's Browse tab; `known` is where a search result found it.
    void browse_user(const std::string& nickname,
                     std::optional<downloads::PeerAddresses> known = std::nullopt);

  private:
    // The window's start-up steps, in the order the constructor runs them among the core's.
    void create_gui();
    // The tray icon and the question on closing the window while downloads run.
    void create_tray_closing();
    void create_chat_tab();
    // The user menu on the users list, chat lines, search results and private tabs.
    void create_user_menu();
    void show_user_info(const std::string& nickname,
                        const std::optional<downloads::PeerAddresses>& known);
    void create_zandrel_tab();
    // The Uploads tab beside Downloads, fed by the peer file server's reports.
    void create_uploads_tab();
    // Unread marks on the room's tab and the private tabs; the shortcuts that reach beyond
    // the window; the layout the user left.
    void connect_window_extras();
    void save_window_layout();
    void create_downloads_view();
    void connect_result_downloads();
    downloads::ResultSelection result_selection() const;
    void update_download_history_display();
    void setup_upnp();
    void start_file_server();
    // The search: its exchange and the results view, placed in the window.
    void create_search_view();
    // The Browse tabs, opened from a search result's menu (and the user menu).
    void create_browse_tabs();
    // The server connection wired to the window, and the shared folders view placed in it.
    void connect_server_and_sharing();

    ClientOptions options_;
    // Before the window and the views, so they go first.
    ClientCore core_;
    std::unique_ptr<MainWindow> main_window_;
    // The tabs of the window, which the subsystems' views join.
    ui::Notebook* notebook_ = nullptr;  // owned by the window
    std::unique_ptr<TrayClosing> tray_closing_;
    search::ResultsView* results_view_ = nullptr;                // owned by the window
    sharing::SharedFoldersView* shared_folders_view_ = nullptr;  // owned by the window
    bool closed_ = false;
    chat::ChatTab* chat_tab_ = nullptr;  // owned by the notebook
    std::unique_ptr<chat::PrivateChatTabs> private_chat_tabs_;
    std::unique_ptr<chat::RoomTabs> room_tabs_;
    website::ZandrelTab* zandrel_tab_ = nullptr;          // owned by the notebook
    peer::UploadsView* uploads_view_ = nullptr;           // owned by the notebook
    downloads::DownloadsView* downloads_view_ = nullptr;  // owned by the window
    ui::UnreadMarks* unread_marks_ = nullptr;             // owned by the window
    // Its requests' threads end before the window goes (members go in reverse).
    std::unique_ptr<people::UserInfoFetcher> user_info_fetcher_;
    people::UserInfoDialogs* user_info_dialogs_ = nullptr;  // owned by the window
    std::unique_ptr<people::BrowseTabs> browse_tabs_;
};

}  // namespace zandrel
