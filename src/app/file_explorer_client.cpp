/*
 * Assembles the windowed client: core_ owns the subsystems, and this class builds the views and
 * joins the two with Qt signals. User actions travel from a view's signal to a subsystem, and
 * results come back as signals that update the views, with status texts gathering in the main
 * window. Construction order matters, since later steps dereference what earlier ones created and
 * signals are connected before the work that may emit them starts. Closing goes through
 * on_closing, which acts once: it shuts the subsystems down, saves the layout and may end the
 * process.
 */
#include "app/file_explorer_client.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <QApplication>
#include <QTabWidget>
#include <cstdio>
#include <cstdlib>

#include "base/app_log.h"
#include "chat/chat_room.h"
#include "chat/view/create_chat_tab.h"
#include "chat/view/private_chat_tabs.h"
#include "chat/view/room_tabs.h"
#include "connectivity/port_mapper.h"
#include "connectivity/reachability_text.h"
#include "downloads/download_commands.h"
#include "downloads/download_engine.h"
#include "downloads/view/downloads_view.h"
#include "peer/view/uploads_view.h"
#include "people/user_actions.h"
#include "people/user_info_fetch.h"
#include "people/view/browse_tabs.h"
#include "people/view/user_info_dialog.h"
#include "search/search_exchange.h"
#include "search/view/results_view.h"
#include "sharing/view/shared_folders_view.h"
#include "ui/about_window.h"
#include "ui/main_window.h"
#include "ui/notebook.h"
#include "ui/qt_desktop.h"
#include "ui/settings_dialog.h"
#include "ui/tray_closing.h"
#include "ui/unread_marks.h"
#include "ui/window_layout.h"
#include "website/view/zandrel_tab.h"

namespace zandrel {

// core_ is built from the options_ member, since the parameter has been moved from by then;
// options_ must therefore stay declared before core_. Without a desktop in the options, a
// QtDesktop is used.
FileExplorerClient::FileExplorerClient(ClientOptions options)
    : options_(std::move(options)),
      core_(options_, options_.desktop ? options_.desktop : std::make_shared<QtDesktop>()) {
    // The start-up in order, each piece standing on those before it; the headless client runs
    // the same pieces without the window and the Downloads view.
    core_.start_subsystems();
    // The window must exist before the UPnP and file server steps, which connect their signals to
    // it.
    create_gui();
    update_download_history_display();
    setup_upnp();
    core_.apply_nickname_rule();
    core_.check_port_forwarding();
    start_file_server();
    core_.schedule_registration();
}

FileExplorerClient::~FileExplorerClient() = default;

// Each view is created after the ones it relies on: the Uploads tab is placed next to Downloads,
// browse tabs listen to the results view, and the user menu is handed to the chat, private chat,
// room and results views. Moving a step up can make it dereference a null pointer.
void FileExplorerClient::create_gui() {
    notebook_ = new ui::Notebook;
    main_window_ = std::make_unique<MainWindow>(state(), *notebook_);
    // The sink keeps a raw pointer to the window, so it must not be called once the window is
    // gone.
    core_.set_status_sink([w = main_window_.get()](const std::string& text) {
        w->set_status(QString::fromStdString(text));
    });
    // Before the layout is restored, so the downloads tree takes the column widths it saved.
    create_downloads_view();
    create_uploads_tab();
    create_chat_tab();
    create_zandrel_tab();
    create_search_view();
    create_browse_tabs();
    create_user_menu();
    connect_server_and_sharing();
    MainWindow* w = main_window_.get();
    create_tray_closing();
    QObject::connect(w, &MainWindow::show_settings, this, &FileExplorerClient::show_settings);
    QObject::connect(w, &MainWindow::show_about, this, &FileExplorerClient::show_about);
    // Comes after the chat tabs, whose signals it connects.
    connect_window_extras();
    // Restored once the tabs above are in place and before show(), so the window first appears in
    // its saved layout.
    ui::restore_window_layout(*w, *notebook_, paths().window_layout_file());
    main_window_->show();
}

// Gives the tray logic its view of the client through callbacks, so the state is looked up when
// asked for and not copied here.
void FileExplorerClient::create_tray_closing() {
    static constexpr const char* key = "keep_running_in_tray";
    TrayClosingHooks hooks;
    hooks.transfers_running = [this] { return download_engine().running_transfers() > 0; };
    // Three outcomes: no stored value means the question was never answered, "yes" means keep
    // running, and other text reads as no.
    hooks.remembered_answer = [this]() -> std::optional<bool> {
        const auto value = core_.settings_store().get(settings_section, key);
        if (!value) return std::nullopt;
        return *value == "yes";
    };
    hooks.remember_answer = [this](bool keep_running) {
        // Saved at once, so the answer doesn't depend on a later save of the settings.
        core_.settings_store().set(settings_section, key, keep_running ? "yes" : "no");
        save_settings();
    };
    // The real close takes the same path as on_closing, whose guard makes a second request
    // harmless.
    hooks.close_client = [this] { on_closing(); };
    tray_closing_ = std::make_unique<TrayClosing>(*main_window_, desktop(), std::move(hooks),
                                                  options_.tray_available);
}

// Needs tray_closing_, so it may be called only after create_gui has run.
void FileExplorerClient::show_window() { tray_closing_->show_window(); }

void FileExplorerClient::create_chat_tab() {
    // Must come first: the room, private chats and named rooms fetched from core_ below are
    // dereferenced straight away.
    core_.create_chat();
    Desktop& desktop = core_.desktop();
    QTabWidget& notebook = *notebook_;
    chat_tab_ = chat::create_chat_tab(notebook, *core_.chat_room(), desktop);
    private_chat_tabs_ = std::make_unique<chat::PrivateChatTabs>(notebook, *core_.private_chats(),
                                                                 core_.state(), desktop);
    chat::ChatRoom* room = core_.chat_room();
    chat::ChatTab* tab = chat_tab_;
    // A private chat asked for in the users list goes straight to the private chat tabs; the one
    // asked for in a room's tab is filtered first, further down.
    QObject::connect(tab, &chat::ChatTab::start_private_chat, private_chat_tabs_.get(),
                     &chat::PrivateChatTabs::start_private_chat);
    QObject::connect(main_window_.get(), &MainWindow::clear_chat_history, room,
                     &chat::ChatRoom::clear_chat_history);

    server::ServerConnection* server = &server_connection();
    using SC = server::ServerConnection;
    // The users list makes a round trip: the tab asks the server connection for a refresh, and the
    // answer arrives through users_changed. Sending is enabled only as the connection indicator
    // says.
    QObject::connect(tab, &chat::ChatTab::refresh_users_list, server, &SC::refresh_users_list);
    QObject::connect(server, &SC::users_changed, tab, &chat::ChatTab::show_users);
    QObject::connect(server, &SC::connection_indicator_changed, tab,
                     &chat::ChatTab::set_send_enabled);

    chat::Rooms* rooms = core_.rooms();
    room_tabs_ = std::make_unique<chat::RoomTabs>(notebook, *rooms, desktop);
    // The tab follows the rooms' own offered state, which make_rooms derives from the connection,
    // instead of asking the server itself.
    QObject::connect(rooms, &chat::Rooms::offered_changed, tab, &chat::ChatTab::set_rooms_offered);
    QObject::connect(room_tabs_.get(), &chat::RoomTabs::start_private_chat,
                     private_chat_tabs_.get(), [this](const std::string& nickname) {
                         // The own entry opens nothing, as in the users list.
                         if (nickname != state().nickname)
                             private_chat_tabs_->create_private_chat_tab(nickname);
                     });
    // The lambda supplies the main window, which the signal doesn't carry.
    QObject::connect(tab, &chat::ChatTab::show_rooms, room_tabs_.get(),
                     [this] { room_tabs_->show_room_list(main_window_.get()); });
}

// Builds one set of user actions and gives it to every view that shows nicknames here, so a
// command behaves alike in each. It needs those views, and the actions that use browse_tabs_ look
// it up only when invoked.
void FileExplorerClient::create_user_menu() {
    user_info_fetcher_ = std::make_unique<people::UserInfoFetcher>(&peer_route());
    user_info_dialogs_ = new people::UserInfoDialogs(*user_info_fetcher_, main_window_.get());
    people::UserActions actions;
    // A callback and not a copy, so a nickname changed later is seen by the menus.
    actions.own_nickname = [this] { return state().nickname; };
    actions.browse = [this](const std::string& nickname,
                            const std::optional<downloads::PeerAddresses>& known) {
        browse_user(nickname, known);
    };
    actions.private_message = [this](const std::string& nickname) {
        private_chat_tabs_->create_private_chat_tab(nickname);
    };
    actions.user_info = [this](const std::string& nickname,
                               const std::optional<downloads::PeerAddresses>& known) {
        show_user_info(nickname, known);
    };
    actions.copy_nickname = [this](const std::string& nickname) {
        desktop().set_clipboard_text(nickname);
    };
    // These point into the client's state, not at copies: changes made through a menu and changes
    // made elsewhere meet in the same lists, and the state must outlive the views.
    actions.ignored_users = &state().ignored_users;
    actions.banned_users = &state().banned_users;
    chat_tab_->set_user_actions(actions);
    private_chat_tabs_->set_user_actions(actions);
    room_tabs_->set_user_actions(actions);
    results_view_->set_user_actions(actions);
}

void FileExplorerClient::show_user_info(const std::string& nickname,
                                        const std::optional<downloads::PeerAddresses>& known) {
    // Addresses that came with the request win over the hub's list, as a search result may already
    // say where its owner answers.
    if (known) {
        user_info_dialogs_->show_user_info(nickname, known);
        return;
    }
    // From the users list or a chat line: where our hub's list says the member answers.
    user_info_dialogs_->show_user_info(nickname, browse_tabs_->listed_addresses(nickname));
}

void FileExplorerClient::create_uploads_tab() {
    QTabWidget& notebook = *notebook_;
    uploads_view_ = new peer::UploadsView(upload_list());
    // Inserted directly after Downloads: with Downloads at index 1, Uploads takes index 2 and the
    // tabs from there on move one place right. Index arithmetic is why the downloads view is set
    // up first.
    notebook.insertTab(main_window_->downloads_tab_index() + 1, uploads_view_,
                       QStringLiteral("Uploads"));
    QObject::connect(&server_connection(), &server::ServerConnection::user_addresses_changed,
                     uploads_view_, &peer::UploadsView::set_user_addresses);
}

void FileExplorerClient::connect_window_extras() {
    MainWindow* w = main_window_.get();
    unread_marks_ = new ui::UnreadMarks(*w, *notebook_, w);
    ui::UnreadMarks* marks = unread_marks_;
    chat::ChatTab* room_tab = chat_tab_;
    // line_added doesn't say which tab it belongs to, so the main chat tab is captured here; the
    // private and room tabs' message_shown is connected to note_message directly.
    QObject::connect(chat_room(), &chat::ChatRoom::line_added, marks,
                     [marks, room_tab] { marks->note_message(room_tab); });
    QObject::connect(private_chat_tabs_.get(), &chat::PrivateChatTabs::message_shown, marks,
                     &ui::UnreadMarks::note_message);
    QObject::connect(room_tabs_.get(), &chat::RoomTabs::message_shown, marks,
                     &ui::UnreadMarks::note_message);
    // The window's own refresh command reaches the same slot as the chat tab's.
    QObject::connect(w, &MainWindow::refresh_users_list, &server_connection(),
                     &server::ServerConnection::refresh_users_list);
}

void FileExplorerClient::save_window_layout() {
    // Nothing is saved without a window, so a close before one exists leaves the stored layout
    // alone.
    if (main_window_)
        ui::save_window_layout(*main_window_, *notebook_, paths().window_layout_file());
}

void FileExplorerClient::create_zandrel_tab() {
    zandrel_tab_ = website::create_zandrel_tab(*notebook_, desktop());
}

void FileExplorerClient::show_settings() {
    // The callback saves before it wakes the queue, so the new settings are stored before
    // transfers start under them.
    ui::show_settings(state(), desktop(), *main_window_, [this] {
        save_settings();
        // A raised "Concurrent downloads" starts waiting transfers at once.
        download_engine().start_waiting_transfers();
    });
}

void FileExplorerClient::show_about() { ui::show_about(main_window_.get()); }

void FileExplorerClient::create_downloads_view() {
    downloads_view_ = new downloads::DownloadsView(download_engine(), download_store(),
                                                   core_.download_commands());
    MainWindow* w = main_window_.get();
    w->set_downloads_view(downloads_view_);
    // The lambda fetches the download commands when the signal fires.
    QObject::connect(w, &MainWindow::open_download_folder, this,
                     [this] { core_.download_commands().open_download_folder(); });
}

// The results view's double-click and its Download File / Download Folder commands.
void FileExplorerClient::connect_result_downloads() {
    downloads::DownloadEngine* engine = &download_engine();
    // The selection is read when the user asks, not when the signal is connected, so the engine
    // gets the row selected at that moment. The engine is the context object, which ends the
    // connection with it.
    QObject::connect(results_view_, &search::ResultsView::download_selected_file_requested, engine,
                     [this, engine] { engine->download_selected_file(result_selection()); });
    QObject::connect(results_view_, &search::ResultsView::download_selected_folder_requested,
                     engine,
                     [this, engine] { engine->download_selected_folder(result_selection()); });
}

// Packs the first selected row into plain data for the engine, which then needs no access to the
// view. For rows 3, 5 and 8 with 5 selected first, item_id is "5" and available_keys is "[3, 5,
// 8]".
downloads::ResultSelection FileExplorerClient::result_selection() const {
    downloads::ResultSelection selection;
    const std::optional<search::RowId> row = results_view_->first_selected_row();
    // Nothing selected returns a default selection; the engine is still called with it and has to
    // handle that case.
    if (!row) return selection;
    selection.selected = true;
    selection.item_id = std::to_string(*row);
    // The record is looked up separately from the row id and may be empty even when a row is
    // selected.
    selection.record = results_view_->selected_record();
    selection.available_keys = fmt::format("[{}]", fmt::join(results_view_->row_ids(), ", "));
    return selection;
}

void FileExplorerClient::update_download_history_display() {
    // Has an effect only once the downloads view exists, so the constructor calls it after
    // create_gui.
    if (downloads_view_) downloads_view_->update_download_history_display();
}
// Creates the mapper, connects it, and only then starts the set-up, so an indicator change emitted
// early still reaches the window.
void FileExplorerClient::setup_upnp() {
    core_.create_port_mapper();
    connectivity::PortMapper* mapper = &core_.port_mapper();
    QObject::connect(mapper, &connectivity::PortMapper::upnp_indicator_changed, main_window_.get(),
                     &MainWindow::set_upnp_indicator);
    QObject::connect(main_window_.get(), &MainWindow::test_upnp, mapper,
                     &connectivity::PortMapper::test_upnp);
    core_.setup_upnp();
}

// Same order as for UPnP: the server exists first, then its status is connected, then it starts,
// so the first status text is not lost.
void FileExplorerClient::start_file_server() {
    core_.create_file_server();
    QObject::connect(&core_.peer_file_server(), &peer::PeerFileServer::status_changed,
                     main_window_.get(), &MainWindow::set_status);
    core_.start_file_server();
}

// Joins the window's connection controls, the server connection and the share scanner. Requests
// run from the window or folder list to the server or scanner; status, indicator, nickname and
// title changes run back to the window.
void FileExplorerClient::connect_server_and_sharing() {
    MainWindow* w = main_window_.get();
    server::ServerConnection* server = &server_connection();
    sharing::ShareScanner* scanner = &share_scanner();
    // The server connection gets readers for the entry fields, so it sees what is typed at the
    // time it asks. They hold the window's raw pointer and must not be called after it is
    // destroyed.
    server->set_entry_texts({[w] { return w->server_text().toStdString(); },
                             [w] { return w->port_text().toStdString(); },
                             [w] { return w->nickname_text().toStdString(); }});
    using SC = server::ServerConnection;
    QObject::connect(w, &MainWindow::toggle_connection, server, &SC::toggle_connection);
    QObject::connect(w, &MainWindow::set_nickname, server, &SC::set_nickname);
    QObject::connect(server, &SC::status_changed, w, &MainWindow::set_status);
    QObject::connect(server, &SC::connection_indicator_changed, w,
                     &MainWindow::set_connection_indicator);
    QObject::connect(server, &SC::connection_security_changed, w,
                     &MainWindow::set_connection_secure);
    QObject::connect(server, &SC::nickname_entry_changed, w, &MainWindow::set_nickname_text);
    QObject::connect(server, &SC::title_nickname_changed, w, &MainWindow::update_title);
    // The UPnP indicator's tooltip follows the hub's word on this client's port, and forgets
    // it with the connection.
    const auto show_reachability = [this, w, server] {
        const ClientState& s = state();
        w->set_reachability_tooltip(QString::fromStdString(connectivity::reachability_tooltip(
            server->reachability(), {connectivity::PortMapper::get_correct_local_ip(),
                                     s.external_ip.value_or(""), s.client_port.load()})));
    };
    // Two signals lead to the same refresh, so the tooltip is rebuilt both on new word from the
    // hub and when the connection comes or goes. The lambda takes no arguments, and Qt drops those
    // the signal carries.
    QObject::connect(server, &SC::reachability_changed, w, show_reachability);

    QObject::connect(server, &SC::connection_indicator_changed, w, show_reachability);

    shared_folders_view_ = new sharing::SharedFoldersView(state());
    w->place_shared_folders(shared_folders_view_);
    sharing::SharedFoldersView* view = shared_folders_view_;
    // Fills the list once by hand, as shared_folders_changed reports only later changes.
    view->update_shared_folders_list();
    using SS = sharing::ShareScanner;
    using View = sharing::SharedFoldersView;
    QObject::connect(view, &View::add_shared_folder, scanner, &SS::add_shared_folder);
    QObject::connect(view, &View::update_server_shared_folders, server,
                     &SC::update_server_shared_folders);
    // The signal carries no index, so the selected one is read from the view as the request
    // arrives; opening a folder works the same way.
    QObject::connect(view, &View::remove_shared_folder, scanner,
                     [scanner, view] { scanner->remove_shared_folder(view->selected_index()); });
    QObject::connect(view, &View::open_shared_folder, scanner,
                     [scanner, view] { scanner->open_shared_folder(view->selected_index()); });
    // The view doesn't rely on its own request having worked: it redraws when the scanner reports
    // the change.
    QObject::connect(scanner, &SS::shared_folders_changed, view,
                     &sharing::SharedFoldersView::update_shared_folders_list);
    QObject::connect(scanner, &SS::status_changed, w, &MainWindow::set_status);
}

void FileExplorerClient::create_search_view() {
    MainWindow* w = main_window_.get();
    // The exchange has to be created before it is fetched and dereferenced for the results view.
    core_.create_search_exchange();
    search::SearchExchange* exchange = search_exchange();
    results_view_ = new search::ResultsView(*exchange, desktop());
    w->place_search_results(results_view_);
    search::ResultsView* view = results_view_;
    QObject::connect(&server_connection(), &server::ServerConnection::unreachable_peers_changed,
                     view, &search::ResultsView::set_unreachable_peers);
    NicknameList& ignored = state().ignored_users;
    // Captures the state's list by reference and passes the view a full copy of the nicknames on
    // each change, so removals take effect as well as additions.
    const auto follow_ignored = [view, &ignored] {
        const auto nicknames = ignored.nicknames();
        view->set_ignored_users({nicknames.begin(), nicknames.end()});
    };
    // The first call applies the list as it stands now; the signal covers changes from here on.
    follow_ignored();
    QObject::connect(&ignored, &NicknameList::changed, view, follow_ignored);
    // The search text is read when the search is requested.
    QObject::connect(w, &MainWindow::search_files, exchange,
                     [w, exchange] { exchange->search_files(w->search_text().toStdString()); });
    QObject::connect(exchange, &search::SearchExchange::status_changed, w, &MainWindow::set_status);
    connect_result_downloads();
    QObject::connect(view, &search::ResultsView::status_changed, w, &MainWindow::set_status);
}

void FileExplorerClient::create_browse_tabs() {
    browse_tabs_ =
        std::make_unique<people::BrowseTabs>(*notebook_, &peer_route(), download_engine());
    QObject::connect(&server_connection(), &server::ServerConnection::member_addresses_changed,
                     browse_tabs_.get(), &people::BrowseTabs::set_member_addresses);
    // Does nothing if no record is selected. Otherwise the result's own IPv4 and IPv6 addresses
    // and ports go along, so browsing starts from where the search found the peer.
    QObject::connect(results_view_, &search::ResultsView::browse_selected_requested, this, [this] {
        if (const auto record = results_view_->selected_record())
            browse_user(record->nickname, downloads::PeerAddresses{record->host, record->port,
                                                                   record->host6, record->port6});
    });
}

// Without known addresses the browse tabs get an empty optional and have only the nickname to go
// by.
void FileExplorerClient::browse_user(const std::string& nickname,
                                     std::optional<downloads::PeerAddresses> known) {
    browse_tabs_->open_browse_tab(nickname, std::move(known));
}

// Saves the layout and hides the window after the subsystems have shut down, while window and
// notebook still exist.
void FileExplorerClient::on_closing() {
    // The flag is set before the shutdown steps run, so a close request arriving during them
    // returns here instead of starting them again.
    if (closed_) return;
    closed_ = true;
    core_.run_shutdown_steps();
    save_window_layout();
    if (main_window_) main_window_->hide();
    // Must precede the exit below, which runs no destructors.
    log::flush();
    // When this option is off, control returns to the caller and the objects are destroyed in the
    // ordinary way.
    if (options_.exit_process_on_close) {
        // _Exit may discard buffered output, so stdout is flushed by hand.
        std::fflush(stdout);
        // Transfers and other workers are daemons: the process ends without waiting for them.
        std::_Exit(0);
    }
}

// Blocks in Qt's event loop, so a QApplication must exist, and returns the loop's exit code. With
// exit_process_on_close set, closing ends the process from inside this call.
int FileExplorerClient::run() { return QApplication::exec(); }

}  // namespace zandrel
