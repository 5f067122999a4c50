#pragma once
// The client's one main window: menu bar, toolbar with the connection controls and the two
// indicators, status line, the notebook with the File Explorer and Downloads tabs, and the
// downloads' pop-up menu. Every control emits a signal named after the operation it runs; the
// client connects each to the operation's owner. The File Explorer tab holds the Shared
// Folders and Search Results views, which their subsystems make and the window places; the
// other subsystems' tabs go into the notebook the client hands the window.
#include <QMainWindow>
#include <QString>

#include "settings/client_state.h"

class QGroupBox;
class QLineEdit;
class QMenu;
class QPushButton;
class QLabel;
class QTabWidget;
class QTreeWidget;
class QTreeWidgetItem;

namespace zandrel {

namespace ui {
class Notebook;
class StatusIndicator;
}  // namespace ui

class MainWindow : public QMainWindow {
    Q_OBJECT
  public:
    // The window places the notebook, adds its own two tabs first and owns it.
    MainWindow(ClientState& state, ui::Notebook& notebook, QWidget* parent = nullptr);

    // Columns of downloads_tree.
    enum DownloadColumn {
        download_file = 0,
        download_status,
        download_peer,
        download_time,
        download_path,
        // Ours, after File, Status, Peer, Time and Path: the transfer's size and pace.
        download_size,
        download_speed,
        download_time_left,
        download_done
    };

    // The status line between the toolbar and the tabs.
    void set_status(const QString& text);
    QString status_text() const;

    // Title "|Zandrel| P2P File Sharing - {nickname}"; changes only with the nickname.
    void update_title(const QString& nickname);

    // Connection indicator: green circle and "Disconnect" when connected, red and "Connect"
    // when not.
    void set_connection_indicator(bool connected);
    // The lock beside it: shown while connected over TLS, hidden once disconnected.
    void set_connection_secure(bool tls);
    // UPnP indicator: "success" green with a check mark, "partial" orange "~", anything else
    // red with a cross.
    void set_upnp_indicator(const QString& status);
    // What the server found when it tried to reach this client's port; empty: nothing known.
    void set_reachability_tooltip(const QString& text);

    // The File Explorer tab's two panes, the shared folders at the left and the search
    // results at the right, each in its captioned group. The window takes ownership.
    void place_shared_folders(QWidget* view);
    void place_search_results(QWidget* view);

    // The entries' texts: server, port, nickname and search query.
    QString server_text() const;
    void set_server_text(const QString& text);
    QString port_text() const;
    void set_port_text(const QString& text);
    QString nickname_text() const;
    void set_nickname_text(const QString& text);
    QString search_text() const;

    // The downloads' tree, tab and pop-up menu, until the downloads view owns them.
    QTreeWidget* downloads_tree() const { return downloads_tree_; }
    QWidget* downloads_tab() const { return downloads_tab_; }
    QMenu* downloads_context_menu() const { return downloads_context_menu_; }

  public Q_SLOTS:
    // The pop-up menu at a position in the viewport of the downloads tree. The row under the
    // pointer becomes the only selection; nothing opens over empty space.
    void show_downloads_context_menu(const QPoint& viewport_pos);

  Q_SIGNALS:
    // Closing the window and File > Exit: the client's shutdown.
    void on_closing();

    // Toolbar.
    void toggle_connection();
    void set_nickname();
    void search_files();

    // Downloads tab.
    void on_download_double_click(QTreeWidgetItem* item);

    // Menu bar.
    void show_settings();
    void open_download_folder();
    void clear_chat_history();
    void test_upnp();
    void show_about();

    // F5: the users list's Refresh.
    void refresh_users_list();

    // The downloads' pop-up menu.
    void remove_download_item();
    void open_downloaded_file();
    void open_download_folder_item();
    void retry_download();
    void pause_download();
    void resume_download();
    void cancel_download();

  protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void load_window_icon();
    void create_menu_bar();
    QWidget* create_toolbar();
    QWidget* create_file_explorer_tab();
    QWidget* create_downloads_tab();
    void create_downloads_context_menu();
    // Ctrl+F, Ctrl+Q, Ctrl+, (Settings), F5 (users list) and Delete over the downloads.
    void create_shortcuts();

    ClientState& state_;
    QLineEdit* server_entry_ = nullptr;
    QLineEdit* port_entry_ = nullptr;
    QLineEdit* nickname_entry_ = nullptr;
    QLineEdit* search_entry_ = nullptr;
    QPushButton* connect_btn_ = nullptr;
    ui::StatusIndicator* connection_indicator_ = nullptr;
    QLabel* connection_lock_ = nullptr;
    ui::StatusIndicator* upnp_indicator_ = nullptr;
    QLabel* status_line_ = nullptr;
    ui::Notebook& notebook_;
    QGroupBox* shared_folders_group_ = nullptr;
    QGroupBox* search_results_group_ = nullptr;
    QTreeWidget* downloads_tree_ = nullptr;
    QWidget* downloads_tab_ = nullptr;
    QMenu* downloads_context_menu_ = nullptr;
};

}  // namespace zandrel
