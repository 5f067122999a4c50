#pragma once
// The client's one main window: menu bar, toolbar with the connection controls and the two
// indicators, status line and the notebook with the File Explorer and Downloads tabs. Every
// control emits a signal named after the operation it runs; the client connects each to the
// operation's owner. The File Explorer tab holds the Shared Folders and Search Results views
// and the Downloads tab the Downloads view, which their subsystems make and the window places;
// the other subsystems' tabs go into the notebook the client hands the window.
#include <QMainWindow>
#include <QString>

#include "settings/client_state.h"

class QGroupBox;
class QLabel;
class QLayout;
class QLineEdit;
class QPushButton;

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

    // Where the Downloads tab stands in the notebook: the Uploads tab goes after it.
    int downloads_tab_index() const;
    // The Downloads tab shows this view under its "Download History" caption; the window takes
    // the view over.
    void set_downloads_view(QWidget* view);

  Q_SIGNALS:
    // Closing the window and File > Exit: the client's shutdown.
    void on_closing();

    // Toolbar.
    void toggle_connection();
    void set_nickname();
    void search_files();

    // Menu bar.
    void show_settings();
    void open_download_folder();
    void clear_chat_history();
    void test_upnp();
    void show_about();

    // F5: the users list's Refresh.
    void refresh_users_list();

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    void load_window_icon();
    void create_menu_bar();
    QWidget* create_toolbar();
    QWidget* create_file_explorer_tab();
    QWidget* create_downloads_tab();
    // Ctrl+F, Ctrl+Q, Ctrl+, (Settings) and F5 (users list).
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
    QWidget* downloads_tab_ = nullptr;
    QLayout* downloads_content_ = nullptr;
};

}  // namespace zandrel
