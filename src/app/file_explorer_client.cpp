#include "app/file_explorer_client.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>
#include <QTreeWidgetItem>
#include <cstdlib>
#include <filesystem>

#include "chat/view/create_chat_tab.h"
#include "chat/view/private_chat_tabs.h"
#include "connectivity/external_address.h"
#include "connectivity/port_mapper.h"
#include "core/app_log.h"
#include "core/peer_identity.h"
#include "downloads/view/downloads_view.h"
#include "net/resolve.h"
#include "peer/view/uploads_view.h"
#include "search/search_exchange.h"
#include "search/view/results_view.h"
#include "ui/about_window.h"
#include "ui/main_window.h"
#include "ui/notebook.h"
#include "ui/qt_desktop.h"
#include "ui/settings_dialog.h"
#include "ui/unread_marks.h"
#include "ui/window_layout.h"
#include "website/view/zandrel_tab.h"
#include "wire/server_messages.h"

namespace zandrel {

FileExplorerClient::FileExplorerClient(ClientOptions options)
    : options_(std::move(options)), paths_(options_.working_dir), desktop_(options_.desktop) {
    if (!desktop_) desktop_ = std::make_shared<QtDesktop>();
    state_.peer_id = make_peer_id();                 // 1
    initialise_fields();                             // 2
    load_settings();                                 // 3
    create_download_folder();                        // 4
    get_external_ip();                               // 5
    start_folder_scanner();                          // 6
    load_download_queue();                           // 7
    // The history is read before anything is resumed, so a transfer that finishes early adds
    // to the file's entries instead of rewriting the file from an empty list.
    load_download_history();
    resume_downloads();
    start_http_server();                             // 8
    create_gui();                                    // 9
    create_downloads_view();                         // 10
    update_download_history_display();
    setup_upnp();                                    // 11
    apply_nickname_rule();                           // 12
    if (!check_port_forwarding()) log_port_forwarding_warning();  // 13
    start_file_server();                             // 14
    schedule_registration();                         // 15
}

FileExplorerClient::~FileExplorerClient() = default;

void FileExplorerClient::initialise_fields() {
    state_.server_host = options_.command_line.server_host;
    state_.server_port = options_.command_line.server_port;
    state_.client_port = options_.command_line.client_port.value_or(0);
}

void FileExplorerClient::load_settings() {
    settings_ = zandrel::load_settings(settings_store_, paths_.settings_file(), state_.peer_id);
    apply_settings(state_, settings_, options_.command_line);
}

void FileExplorerClient::save_settings() {
    refresh_served_folder();
    zandrel::save_settings(settings_store_, state_, paths_.settings_file());
}

void FileExplorerClient::refresh_served_folder() {
    std::string folder = paths_.resolve(state_.download_directory);
    std::lock_guard lock(served_folder_mutex_);
    served_folder_ = std::move(folder);
}

void FileExplorerClient::create_download_folder() {
    std::filesystem::create_directories(paths_.resolve(state_.download_directory));
}

void FileExplorerClient::get_external_ip() { state_.external_ip = connectivity::get_external_ip(); }
void FileExplorerClient::start_folder_scanner() {
    share_scanner_ = std::make_unique<sharing::ShareScanner>(state_, *desktop_, server_connection(),
                                                             [this] { save_settings(); });
    share_scanner_->start_folder_scanner();
}

server::ServerConnection& FileExplorerClient::server_connection() {
    if (!server_connection_) {
        server::ServerConnectionHooks hooks;
        hooks.get_external_ip = [this] { get_external_ip(); };
        hooks.save_settings = [this] { save_settings(); };
        server_connection_ =
            std::make_unique<server::ServerConnection>(state_, *desktop_, std::move(hooks));
    }
    return *server_connection_;
}

void FileExplorerClient::load_download_queue() {
    download_store_ = std::make_unique<downloads::DownloadStore>(paths_.download_queue_file(),
                                                                 paths_.download_history_file());
    download_engine_ = std::make_unique<downloads::DownloadEngine>(
        state_, paths_, *desktop_, *download_store_, [this] { save_settings(); });
    download_commands_ = std::make_unique<downloads::DownloadCommands>(
        state_, paths_, *desktop_, *download_store_, *download_engine_);
    download_store_->load_download_queue();
}

void FileExplorerClient::resume_downloads() { download_engine_->resume_downloads(); }

void FileExplorerClient::start_http_server() {
    // The download folder as it is named when each request arrives.
    // ZANDREL_HTTP_FIRST_PORT moves the five ports (0: any free port), so that many clients
    // can start side by side, as the tests do.
    int first_port = 8000;
    if (const char* v = std::getenv("ZANDREL_HTTP_FIRST_PORT"); v && *v) first_port = std::atoi(v);
    refresh_served_folder();
    http_server_ = std::make_unique<StaticFileServer>(
        [this] {
            std::lock_guard lock(served_folder_mutex_);
            return served_folder_;
        },
        first_port);
    if (!http_server_->start()) http_server_.reset();
}

void FileExplorerClient::stop_http_server() {
    if (http_server_) http_server_->stop();
}

void FileExplorerClient::create_gui() {
    main_window_ = std::make_unique<MainWindow>(state_);
    create_uploads_tab();
    create_chat_tab();
    create_zandrel_tab();
    create_search_view();
    connect_server_and_sharing();
    MainWindow* w = main_window_.get();
    QObject::connect(w, &MainWindow::on_closing, this, &FileExplorerClient::on_closing);
    QObject::connect(w, &MainWindow::show_settings, this, &FileExplorerClient::show_settings);
    QObject::connect(w, &MainWindow::show_about, this, &FileExplorerClient::show_about);
    connect_window_extras();
    ui::restore_window_layout(*w, *w->notebook(), paths_.window_layout_file());
    main_window_->show();
}

void FileExplorerClient::create_chat_tab() {
    server::ServerConnection* server = &server_connection();
    const chat::ServerLink link{[server] { return server->connected_to_server(); },
                                [server] { return server->has_server_connection(); },
                                [server](const wire::Json& m) { server->send_message(m); }};
    chat_room_ = std::make_unique<chat::ChatRoom>(state_, paths_, *desktop_, link);
    private_chats_ = std::make_unique<chat::PrivateChats>(state_, link);
    QTabWidget& notebook = *main_window_->notebook();
    chat_tab_ = chat::create_chat_tab(notebook, *chat_room_, *desktop_);
    private_chat_tabs_ =
        std::make_unique<chat::PrivateChatTabs>(notebook, *private_chats_, state_, *desktop_);
    chat::ChatRoom* room = chat_room_.get();
    chat::PrivateChats* pms = private_chats_.get();
    chat::ChatTab* tab = chat_tab_;
    QObject::connect(tab, &chat::ChatTab::start_private_chat, private_chat_tabs_.get(),
                     &chat::PrivateChatTabs::start_private_chat);
    QObject::connect(main_window_.get(), &MainWindow::clear_chat_history, room,
                     &chat::ChatRoom::clear_chat_history);

    // The listener's pushes arrive queued on the UI thread, where the chat lives.
    using SC = server::ServerConnection;
    QObject::connect(tab, &chat::ChatTab::refresh_users_list, server, &SC::refresh_users_list);
    QObject::connect(server, &SC::users_changed, tab, &chat::ChatTab::show_users);
    QObject::connect(server, &SC::connection_indicator_changed, tab,
                     &chat::ChatTab::set_send_enabled);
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

void FileExplorerClient::create_uploads_tab() {
    QTabWidget& notebook = *main_window_->notebook();
    uploads_view_ = new peer::UploadsView(*upload_list_);
    notebook.insertTab(notebook.indexOf(main_window_->downloads_tab()) + 1, uploads_view_,
                       QStringLiteral("Uploads"));
    QObject::connect(&server_connection(), &server::ServerConnection::user_addresses_changed,
                     uploads_view_, &peer::UploadsView::set_user_addresses);
}

void FileExplorerClient::connect_window_extras() {
    MainWindow* w = main_window_.get();
    unread_marks_ = new ui::UnreadMarks(*w, *w->marked_notebook(), w);
    ui::UnreadMarks* marks = unread_marks_;
    chat::ChatTab* room_tab = chat_tab_;
    QObject::connect(chat_room_.get(), &chat::ChatRoom::line_added, marks,
                     [marks, room_tab] { marks->note_message(room_tab); });
    QObject::connect(private_chat_tabs_.get(), &chat::PrivateChatTabs::message_shown, marks,
                     &ui::UnreadMarks::note_message);
    QObject::connect(w, &MainWindow::refresh_users_list, &server_connection(),
                     &server::ServerConnection::refresh_users_list);
}

void FileExplorerClient::save_window_layout() {
    if (main_window_)
        ui::save_window_layout(*main_window_, *main_window_->notebook(),
                               paths_.window_layout_file());
}

void FileExplorerClient::create_zandrel_tab() {
    zandrel_tab_ = website::create_zandrel_tab(*main_window_->notebook(), *desktop_);
}

void FileExplorerClient::show_settings() {
    ui::show_settings(state_, *desktop_, *main_window_, [this] {
        save_settings();
        // A raised "Concurrent downloads" starts waiting transfers at once.
        download_engine_->start_waiting_transfers();
    });
}

void FileExplorerClient::show_about() { ui::show_about(main_window_.get()); }

void FileExplorerClient::load_download_history() { download_store_->load_download_history(); }

void FileExplorerClient::create_downloads_view() {
    downloads_view_ = std::make_unique<downloads::DownloadsView>(
        main_window_->downloads_tree(), *download_engine_, *download_store_, *download_commands_);
    MainWindow* w = main_window_.get();
    auto* view = downloads_view_.get();
    using View = downloads::DownloadsView;
    QObject::connect(w, &MainWindow::on_download_double_click, view,
                     &View::on_download_double_click);
    QObject::connect(w, &MainWindow::remove_download_item, view, &View::remove_download_item);
    QObject::connect(w, &MainWindow::open_downloaded_file, view, &View::open_downloaded_file);
    QObject::connect(w, &MainWindow::open_download_folder_item, view,
                     &View::open_download_folder_item);
    QObject::connect(w, &MainWindow::retry_download, view, &View::retry_download);
    // Retry is disabled, with the reason as its tip, on a row it cannot run.
    QMenu* menu = w->downloads_context_menu();
    menu->setToolTipsVisible(true);
    for (QAction* action : menu->actions())
        if (action->text() == QStringLiteral("Retry Download"))
            QObject::connect(menu, &QMenu::aboutToShow, view,
                             [view, action] { view->update_retry_action(action); });
    QObject::connect(w, &MainWindow::pause_download, view, &View::pause_download);
    QObject::connect(w, &MainWindow::resume_download, view, &View::resume_download);
    QObject::connect(w, &MainWindow::cancel_download, view, &View::cancel_download);
    QAction* pause = nullptr;
    QAction* resume = nullptr;
    QAction* cancel = nullptr;
    for (QAction* action : menu->actions()) {
        if (action->text() == QStringLiteral("Pause")) pause = action;
        if (action->text() == QStringLiteral("Resume")) resume = action;
        if (action->text() == QStringLiteral("Cancel")) cancel = action;
    }
    QObject::connect(menu, &QMenu::aboutToShow, view, [view, pause, resume, cancel] {
        view->update_transfer_actions(pause, resume, cancel);
    });
    QObject::connect(w, &MainWindow::open_download_folder, this,
                     [this] { download_commands_->open_download_folder(); });
}

// The results view's double-click and its Download File / Download Folder commands.
void FileExplorerClient::connect_result_downloads() {
    MainWindow* w = main_window_.get();
    downloads::DownloadEngine* engine = download_engine_.get();
    QObject::connect(results_view_.get(), &search::ResultsView::download_selected_file_requested,
                     engine, [this, engine] { engine->download_selected_file(result_selection()); });
    QObject::connect(results_view_.get(),
                     &search::ResultsView::download_selected_folder_requested, engine,
                     [this, engine] { engine->download_selected_folder(result_selection()); });
    QObject::connect(w, &MainWindow::download_selected_file, engine,
                     [this, engine] { engine->download_selected_file(result_selection()); });
    QObject::connect(w, &MainWindow::download_selected_folder, engine,
                     [this, engine] { engine->download_selected_folder(result_selection()); });
}

downloads::ResultSelection FileExplorerClient::result_selection() const {
    downloads::ResultSelection selection;
    const QTreeWidgetItem* row = results_view_->first_selected_row();
    if (!row) return selection;
    selection.selected = true;
    // The results view keeps each row's record identifier in the tree column's user data.
    selection.item_id = row->data(0, Qt::UserRole).toString().toStdString();
    selection.record = results_view_->selected_record();
    std::vector<std::string> keys;
    const QTreeWidget* tree = main_window_->results_tree();
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        keys.push_back(tree->topLevelItem(i)->data(0, Qt::UserRole).toString().toStdString());
    selection.available_keys = fmt::format("[{}]", fmt::join(keys, ", "));
    return selection;
}

void FileExplorerClient::update_download_history_display() {
    if (downloads_view_) downloads_view_->update_download_history_display();
}
void FileExplorerClient::setup_upnp() {
    connectivity::PortMapperHooks hooks;
    hooks.save_settings = [this] { save_settings(); };
    hooks.file_server_listening = [this] {
        return peer_file_server_ && peer_file_server_->listening_port() != 0;
    };
    hooks.register_with_server = [this] { register_with_server(); };
    port_mapper_ = std::make_unique<connectivity::PortMapper>(state_, *desktop_, std::move(hooks));
    QObject::connect(port_mapper_.get(), &connectivity::PortMapper::upnp_indicator_changed,
                     main_window_.get(), &MainWindow::set_upnp_indicator);
    QObject::connect(main_window_.get(), &MainWindow::test_upnp, port_mapper_.get(),
                     &connectivity::PortMapper::test_upnp);
    port_mapper_->setup_upnp();
}

void FileExplorerClient::apply_nickname_rule() {
    if (!is_reserved_nickname(state_.nickname)) return;
    state_.nickname = default_nickname(state_.peer_id);
    log::warning("Default nickname was 'ADMIN', changed to avoid conflict");
}

bool FileExplorerClient::check_port_forwarding() { return port_mapper_->check_port_forwarding(); }

void FileExplorerClient::log_port_forwarding_warning() {
    const std::string pad(12, ' ');
    const int port = state_.client_port;
    log::warning(
        "\n{0}Automatic port forwarding (UPnP) may not be working.\n"
        "{0}For best P2P performance, please manually forward port {1} on your router.\n"
        "{0}Your router IP is likely: 192.168.50.1\n"
        "{0}Forward TCP port {1} to your local IP: {2}\n{0}",
        pad, port, net::resolve_host_address(host_name()));
}

void FileExplorerClient::start_file_server() {
    peer_file_server_ = std::make_unique<peer::PeerFileServer>(state_);
    peer_file_server_->set_upload_observer(upload_list_.get());
    QObject::connect(peer_file_server_.get(), &peer::PeerFileServer::status_changed,
                     main_window_.get(), &MainWindow::set_status);
    peer_file_server_->start();
}

void FileExplorerClient::schedule_registration() {
    QTimer::singleShot(2000, this, [this] { register_with_server(); });
}
void FileExplorerClient::register_with_server() { server_connection().register_with_server(); }

bool FileExplorerClient::server_connected() const {
    return server_connection_ && server_connection_->connected_to_server() &&
           server_connection_->has_server_connection();
}

void FileExplorerClient::connect_server_and_sharing() {
    MainWindow* w = main_window_.get();
    server::ServerConnection* server = &server_connection();
    sharing::ShareScanner* scanner = share_scanner_.get();
    server->set_entry_texts({[w] { return w->server_text().toStdString(); },
                             [w] { return w->port_text().toStdString(); },
                             [w] { return w->nickname_text().toStdString(); }});
    using SC = server::ServerConnection;
    QObject::connect(w, &MainWindow::toggle_connection, server, &SC::toggle_connection);
    QObject::connect(w, &MainWindow::set_nickname, server, &SC::set_nickname);
    QObject::connect(w, &MainWindow::update_server_shared_folders, server,
                     &SC::update_server_shared_folders);
    QObject::connect(server, &SC::status_changed, w, &MainWindow::set_status);
    QObject::connect(server, &SC::connection_indicator_changed, w,
                     &MainWindow::set_connection_indicator);
    QObject::connect(server, &SC::nickname_entry_changed, w, &MainWindow::set_nickname_text);
    QObject::connect(server, &SC::title_nickname_changed, w, &MainWindow::update_title);

    shared_folders_view_ =
        std::make_unique<sharing::SharedFoldersView>(state_, w->shared_folders_list());
    sharing::SharedFoldersView* view = shared_folders_view_.get();
    view->update_shared_folders_list();
    using SS = sharing::ShareScanner;
    QObject::connect(w, &MainWindow::add_shared_folder, scanner, &SS::add_shared_folder);
    QObject::connect(w, &MainWindow::remove_shared_folder, scanner,
                     [scanner, view] { scanner->remove_shared_folder(view->selected_index()); });
    QObject::connect(w, &MainWindow::open_shared_folder, scanner,
                     [scanner, view] { scanner->open_shared_folder(view->selected_index()); });
    QObject::connect(scanner, &SS::shared_folders_changed, view,
                     &sharing::SharedFoldersView::update_shared_folders_list);
    QObject::connect(scanner, &SS::status_changed, w, &MainWindow::set_status);
}

void FileExplorerClient::create_search_view() {
    MainWindow* w = main_window_.get();
    search_exchange_ = std::make_unique<search::SearchExchange>(
        state_, *desktop_, [this] { return server_connected(); });
    results_view_ = std::make_unique<search::ResultsView>(w->results_tree(), w->filter_entry(),
                                                          *search_exchange_, *desktop_);
    search::SearchExchange* exchange = search_exchange_.get();
    search::ResultsView* view = results_view_.get();
    QObject::connect(w, &MainWindow::search_files, exchange,
                     [w, exchange] { exchange->search_files(w->search_text().toStdString()); });
    QObject::connect(w, &MainWindow::filter_search_results, view,
                     &search::ResultsView::filter_search_results);
    QObject::connect(w, &MainWindow::clear_search_results, view,
                     &search::ResultsView::clear_search_results);
    QObject::connect(w, &MainWindow::copy_path, view, &search::ResultsView::copy_path);
    QObject::connect(w, &MainWindow::show_properties, view, &search::ResultsView::show_properties);
    QObject::connect(w, &MainWindow::on_double_click, view,
                     [view](QTreeWidgetItem*) { view->on_double_click(); });
    QObject::connect(exchange, &search::SearchExchange::status_changed, w,
                     &MainWindow::set_status);
    connect_result_downloads();
    QObject::connect(view, &search::ResultsView::status_changed, w, &MainWindow::set_status);
}

void FileExplorerClient::disconnect_from_server() { server_connection().disconnect_from_server(); }
void FileExplorerClient::close_file_server_socket() {
    if (peer_file_server_) peer_file_server_->close_server_socket();
}
void FileExplorerClient::remove_upnp_mapping() {
    if (port_mapper_) port_mapper_->remove_upnp_mapping();
}
void FileExplorerClient::stop_folder_scanner() {
    if (share_scanner_) share_scanner_->stop_folder_scanner();
}

void FileExplorerClient::on_closing() {
    if (closed_) return;
    closed_ = true;
    // One guard over the steps: the first failure skips the rest, silently.
    try {
        disconnect_from_server();
        close_file_server_socket();
        remove_upnp_mapping();
        stop_http_server();
        stop_folder_scanner();
        save_settings();
    } catch (...) {
    }
    save_window_layout();
    if (main_window_) main_window_->hide();
    log::flush();
    if (options_.exit_process_on_close) {
        std::fflush(stdout);
        // Transfers and other workers are daemons: the process ends without waiting for them.
        std::_Exit(0);
    }
}

int FileExplorerClient::run() { return QApplication::exec(); }

}  // namespace zandrel
