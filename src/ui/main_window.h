#pragma once
// The client's one main window: menu bar, toolbar with the connection controls and the two
// indicators, status line, notebook with the File Explorer and Downloads tabs, and the File
// Explorer's two pop-up menus. Every control emits a signal named after the operation it runs;
// the client connects each to the operation's owner. Views of other subsystems take the widget
// handles below and fill them; the Downloads view brings its own widgets.
#include <QMainWindow>
#include <QString>

#include "core/client_state.h"

class QLineEdit;
class QListWidget;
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
    explicit MainWindow(ClientState& state, QWidget* parent = nullptr);

    // Columns of results_tree: the tree column holds the icon.
    enum ResultColumn {
        result_icon = 0,
        result_name,
        result_type,
        result_size,
        result_peer,
        result_path
    };
    // Status line (status_var).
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

    // Entries' texts (server_var, port_var, nickname_var, search_var, filter_var).
    QString server_text() const;
    void set_server_text(const QString& text);
    QString port_text() const;
    void set_port_text(const QString& text);
    QString nickname_text() const;
    void set_nickname_text(const QString& text);
    QString search_text() const;
    QString filter_text() const;

    // Widget handles.
    QLineEdit* server_entry() const { return server_entry_; }
    QLineEdit* port_entry() const { return port_entry_; }
    QLineEdit* nickname_entry() const { return nickname_entry_; }
    QLineEdit* search_entry() const { return search_entry_; }
    QLineEdit* filter_entry() const { return filter_entry_; }
    QPushButton* connect_btn() const { return connect_btn_; }
    QPushButton* set_nickname_btn() const { return set_nickname_btn_; }
    QPushButton* search_btn() const { return search_btn_; }
    QPushButton* add_folder_btn() const { return add_folder_btn_; }
    QPushButton* refresh_btn() const { return refresh_btn_; }
    QPushButton* clear_btn() const { return clear_btn_; }
    ui::StatusIndicator* connection_indicator() const { return connection_indicator_; }
    QLabel* connection_lock() const { return connection_lock_; }
    ui::StatusIndicator* upnp_indicator() const { return upnp_indicator_; }
    QLabel* status_line() const { return status_line_; }
    QTabWidget* notebook() const;
    ui::Notebook* marked_notebook() const { return notebook_; }
    QListWidget* shared_folders_list() const { return shared_folders_list_; }
    QTreeWidget* results_tree() const { return results_tree_; }
    QWidget* downloads_tab() const { return downloads_tab_; }
    // The Downloads tab shows this view under its "Download History" caption; the window
    // takes it over.
    void set_downloads_view(QWidget* view);
    QMenu* context_menu() const { return context_menu_; }
    QMenu* shared_context_menu() const { return shared_context_menu_; }

  public Q_SLOTS:
    // Pop-up menus at a position in the viewport of their widget. The row under the pointer
    // becomes the only selection (nothing opens over empty space); in the shared folders list
    // the entry nearest the pointer's height is selected.
    void show_context_menu(const QPoint& viewport_pos);
    void show_shared_context_menu(const QPoint& viewport_pos);

  Q_SIGNALS:
    // Closing the window and File > Exit: the client's shutdown.
    void on_closing();

    // Toolbar.
    void toggle_connection();
    void set_nickname();
    void search_files();

    // File Explorer tab.
    void add_shared_folder();
    void update_server_shared_folders();
    void filter_search_results();
    void clear_search_results();
    void on_double_click(QTreeWidgetItem* item);

    // Menu bar.
    void show_settings();
    void open_download_folder();
    void clear_chat_history();
    void test_upnp();
    void show_about();

    // F5: the users list's Refresh.
    void refresh_users_list();

    // Pop-up menus.
    void download_selected_file();
    void download_selected_folder();
    void copy_path();
    void show_properties();
    void remove_shared_folder();
    void open_shared_folder();

  protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void load_window_icon();
    void create_menu_bar();
    QWidget* create_toolbar();
    QWidget* create_file_explorer_tab();
    QWidget* create_downloads_tab();
    void create_context_menus();
    // Ctrl+F, Ctrl+Q, Ctrl+, (Settings) and F5 (users list).
    void create_shortcuts();
    void keep_minimum_column_widths();
    void popup_over_tree(QTreeWidget& tree, QMenu& menu, const QPoint& viewport_pos);

    ClientState& state_;
    QLineEdit* server_entry_ = nullptr;
    QLineEdit* port_entry_ = nullptr;
    QLineEdit* nickname_entry_ = nullptr;
    QLineEdit* search_entry_ = nullptr;
    QLineEdit* filter_entry_ = nullptr;
    QPushButton* connect_btn_ = nullptr;
    QPushButton* set_nickname_btn_ = nullptr;
    QPushButton* search_btn_ = nullptr;
    QPushButton* add_folder_btn_ = nullptr;
    QPushButton* refresh_btn_ = nullptr;
    QPushButton* clear_btn_ = nullptr;
    ui::StatusIndicator* connection_indicator_ = nullptr;
    QLabel* connection_lock_ = nullptr;
    ui::StatusIndicator* upnp_indicator_ = nullptr;
    QLabel* status_line_ = nullptr;
    ui::Notebook* notebook_ = nullptr;
    QListWidget* shared_folders_list_ = nullptr;
    QTreeWidget* results_tree_ = nullptr;
    QWidget* downloads_tab_ = nullptr;
    QLayout* downloads_content_ = nullptr;
    QMenu* context_menu_ = nullptr;
    QMenu* shared_context_menu_ = nullptr;
};

}  // namespace zandrel
