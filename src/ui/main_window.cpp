/*
 * Builds the main window and turns user input into signals, leaving the operations themselves to
 * whoever connects to them. The constructor creates the menu, toolbar, status line, tabs and
 * shortcuts, reading the client state for the first texts; later changes come in through the
 * setters. Menu entries, buttons and shortcuts are mostly wired straight to the window's own
 * signals, so no handler stands between them. Views made elsewhere are put into groups that the
 * constructor has already built, and a close request is refused and passed on as a signal.
 */
#include "ui/main_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QShortcut>
#include <QSplitter>
#include <QTabWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <array>

#include "ui/look.h"
#include "ui/notebook.h"
#include "ui/status_indicator.h"

namespace zandrel {
namespace {

// Both indicators draw with these: red for disconnected or a failed UPnP status, green for
// success, orange for a UPnP state that is open or partial.
const QColor red(0xff, 0x00, 0x00);
const QColor green(0x00, 0x80, 0x00);
const QColor orange(0xff, 0xa5, 0x00);

// The group takes over the layout and what it holds. The group itself is returned without a
// parent, so the caller has to place it in a layout or splitter that will own it.
QGroupBox* captioned_group(const QString& caption, QLayout* content, int margin) {
    auto* group = new QGroupBox(caption);
    content->setContentsMargins(margin, margin, margin, margin);
    group->setLayout(content);
    return group;
}

}  // namespace

// The order matters: the theme sets the application font, and the toolbar measures its entries and
// buttons with that font while it is built. Applied later, the theme would leave those widths
// computed for another font.
MainWindow::MainWindow(ClientState& state, ui::Notebook& notebook, QWidget* parent)
    : QMainWindow(parent), state_(state), notebook_(notebook) {
    // 1. The window.
    update_title(QString::fromStdString(state_.nickname));
    resize(1000, 700);
    setMinimumSize(800, 600);
    load_window_icon();
    // 2. Menu bar.
    create_menu_bar();
    // 3. Theme.
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance()))
        ui::apply_light_theme(*app);

    // 4. Main area: toolbar, status line, notebook.
    auto* main_area = new QWidget;
    auto* column = new QVBoxLayout(main_area);
    column->setContentsMargins(5, 5, 5, 5);
    column->setSpacing(5);
    column->addWidget(create_toolbar());

    status_line_ = new QLabel(
        QStringLiteral("Starting client %1...").arg(QString::fromStdString(state_.peer_id)));
    status_line_->setObjectName(QStringLiteral("status_line"));
    status_line_->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    status_line_->setMargin(3);
    status_line_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // Without this the label would not paint its own background, and the palette colour set below
    // would have no effect.
    status_line_->setAutoFillBackground(true);
    {
        // The palette is copied, changed and set back, so the colour applies to this label and not
        // to the whole application.
        QPalette p = status_line_->palette();
        p.setColor(QPalette::Window, QColor(0xf0, 0xf0, 0xf0));
        status_line_->setPalette(p);
    }
    column->addWidget(status_line_);

    notebook_.setObjectName(QStringLiteral("notebook"));
    notebook_.setDocumentMode(false);
    notebook_.addTab(create_file_explorer_tab(), QStringLiteral("File Explorer"));
    // The page is kept because downloads_tab_index looks the tab up by it.
    downloads_tab_ = create_downloads_tab();
    notebook_.addTab(downloads_tab_, QStringLiteral("Downloads"));
    // Adding the notebook to the layout gives it a parent in this window, which deletes it later
    // although it came in as a reference. The stretch of 1 hands it the height that the toolbar
    // and status line do not need.
    column->addWidget(&notebook_, 1);
    setCentralWidget(main_area);

    create_shortcuts();
}

// The shortcuts belong to the window and work whichever of its widgets has the focus. Settings and
// refresh are connected to signals of the window, so pressing the key simply emits them.
void MainWindow::create_shortcuts() {
    auto* find = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_F), this);
    connect(find, &QShortcut::activated, this, [this] {
        search_entry_->setFocus(Qt::ShortcutFocusReason);
        // With the old query selected, typing replaces it at once.
        search_entry_->selectAll();
    });
    // Quitting takes the same path as File > Exit and the close box.
    auto* quit = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), this);
    connect(quit, &QShortcut::activated, this, &QWidget::close);
    auto* settings = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma), this);
    connect(settings, &QShortcut::activated, this, &MainWindow::show_settings);
    auto* refresh = new QShortcut(QKeySequence(Qt::Key_F5), this);
    connect(refresh, &QShortcut::activated, this, &MainWindow::refresh_users_list);
}

void MainWindow::load_window_icon() {
    // icon.ico in the working directory, if it loads; otherwise the desktop's default.
    QIcon icon(QStringLiteral("icon.ico"));
    // An icon built from a file name is not null even when the file is missing, so the test is
    // whether it offers any size.
    if (!icon.availableSizes().isEmpty()) setWindowIcon(icon);
}

void MainWindow::create_menu_bar() {
    // Each entry is named after what it does.
    const auto add = [this](QMenu* menu, const char* name, const QString& text, auto slot) {
        // The generic slot parameter accepts both the window's signals and QWidget::close. The
        // object name lets code find an action without depending on its caption.
        menu->addAction(text, this, slot)->setObjectName(QString::fromUtf8(name));
    };
    QMenu* file = menuBar()->addMenu(QStringLiteral("File"));
    add(file, "settings_action", QStringLiteral("Settings"), &MainWindow::show_settings);
    file->addSeparator();
    // Exit takes the same path as the window's close box.
    add(file, "exit_action", QStringLiteral("Exit"), &QWidget::close);

    QMenu* tools = menuBar()->addMenu(QStringLiteral("Tools"));
    add(tools, "open_download_folder_action", QStringLiteral("Open Download Folder"),
        &MainWindow::open_download_folder);
    add(tools, "clear_chat_history_action", QStringLiteral("Clear Chat History"),
        &MainWindow::clear_chat_history);
    add(tools, "test_upnp_action", QStringLiteral("Test UPnP"), &MainWindow::test_upnp);

    QMenu* help = menuBar()->addMenu(QStringLiteral("Help"));
    add(help, "about_action", QStringLiteral("About"), &MainWindow::show_about);
}

// Returns the toolbar without a parent; the constructor's layout adopts it. Of the three groups
// only the server group has a stretch factor, so it takes the spare width while the other two stay
// compact.
QWidget* MainWindow::create_toolbar() {
    auto* toolbar = new QWidget;
    auto* row = new QHBoxLayout(toolbar);
    row->setContentsMargins(0, 0, 0, 0);

    // Server Connection.
    auto* server_row = new QHBoxLayout;
    server_row->setSpacing(5);
    server_row->addWidget(new QLabel(QStringLiteral("Server:")));
    // The entry starts with a copy of the stored host. Typing here does not change the client
    // state; the text has to be fetched with server_text.
    server_entry_ = new QLineEdit(QString::fromStdString(state_.server_host));
    server_entry_->setObjectName(QStringLiteral("server_entry"));
    ui::set_width_in_characters(*server_entry_, 15);
    server_row->addWidget(server_entry_);
    server_row->addWidget(new QLabel(QStringLiteral("Port:")));
    port_entry_ = new QLineEdit(QString::number(state_.server_port));
    port_entry_->setObjectName(QStringLiteral("port_entry"));
    ui::set_width_in_characters(*port_entry_, 6);
    server_row->addWidget(port_entry_);
    connection_indicator_ = new ui::StatusIndicator(red);
    connection_indicator_->setObjectName(QStringLiteral("connection_indicator"));
    server_row->addWidget(connection_indicator_);
    // The character lies above U+FFFF and does not fit in one QChar, hence the conversion from
    // UCS-4.
    connection_lock_ = new QLabel(QString::fromUcs4(U"\U0001F512"));
    connection_lock_->setObjectName(QStringLiteral("connection_lock"));
    connection_lock_->setToolTip(QStringLiteral("The connection to the server is encrypted (TLS)"));
    // Hidden until set_connection_secure(true), as no connection exists yet.
    connection_lock_->hide();
    server_row->addWidget(connection_lock_);
    connect_btn_ = new QPushButton(QStringLiteral("Connect"));
    connect_btn_->setObjectName(QStringLiteral("connect_button"));
    // Sized for both captions, because set_connection_indicator swaps them and the row should not
    // shift.
    ui::fit_button_to(*connect_btn_, {QStringLiteral("Connect"), QStringLiteral("Disconnect")});
    connect(connect_btn_, &QPushButton::clicked, this, &MainWindow::toggle_connection);
    server_row->addWidget(connect_btn_);
    server_row->addSpacing(10);
    // The orange question mark means that no status has arrived yet. set_upnp_indicator has no way
    // back to it: each status it is given draws a check mark, a tilde or a cross.
    upnp_indicator_ = new ui::StatusIndicator(orange, QStringLiteral("?"));
    upnp_indicator_->setObjectName(QStringLiteral("upnp_indicator"));
    server_row->addWidget(upnp_indicator_);
    server_row->addWidget(new QLabel(QStringLiteral("UPnP")));
    server_row->addStretch(1);
    row->addWidget(captioned_group(QStringLiteral("Server Connection"), server_row, 5), 1);

    // Nickname.
    auto* nickname_row = new QHBoxLayout;
    nickname_row->setSpacing(5);
    nickname_entry_ = new QLineEdit(QString::fromStdString(state_.nickname));
    nickname_entry_->setObjectName(QStringLiteral("nickname_entry"));
    ui::set_width_in_characters(*nickname_entry_, 15);
    nickname_row->addWidget(nickname_entry_);
    auto* set_nickname_btn = new QPushButton(QStringLiteral("Set"));
    set_nickname_btn->setObjectName(QStringLiteral("set_nickname_button"));
    ui::fit_button_to(*set_nickname_btn, {set_nickname_btn->text()});
    connect(set_nickname_btn, &QPushButton::clicked, this, &MainWindow::set_nickname);
    nickname_row->addWidget(set_nickname_btn);
    row->addWidget(captioned_group(QStringLiteral("Nickname"), nickname_row, 5));

    // Search Files: the button and Return in the entry do the same.
    auto* search_row = new QHBoxLayout;
    search_row->setSpacing(5);
    search_entry_ = new QLineEdit;
    search_entry_->setObjectName(QStringLiteral("search_entry"));
    ui::set_width_in_characters(*search_entry_, 20);
    connect(search_entry_, &QLineEdit::returnPressed, this, &MainWindow::search_files);
    search_row->addWidget(search_entry_);
    auto* search_btn = new QPushButton(QStringLiteral("Search"));
    search_btn->setObjectName(QStringLiteral("search_button"));
    ui::fit_button_to(*search_btn, {search_btn->text()});
    connect(search_btn, &QPushButton::clicked, this, &MainWindow::search_files);
    search_row->addWidget(search_btn);
    row->addWidget(captioned_group(QStringLiteral("Search Files"), search_row, 5));
    return toolbar;
}

// Builds the two groups with empty layouts and keeps pointers to them, so the views can be created
// later and handed in through the two place functions.
QWidget* MainWindow::create_file_explorer_tab() {
    auto* tab = new QWidget;
    auto* layout = new QVBoxLayout(tab);
    layout->setContentsMargins(5, 5, 5, 5);
    auto* split = new QSplitter(Qt::Horizontal);
    split->setObjectName(QStringLiteral("explorer_split"));
    // Dragging the divider to the edge cannot make a pane vanish.
    split->setChildrenCollapsible(false);
    layout->addWidget(split);

    // Shared Folders and Search Results: the views go into their groups once placed.
    shared_folders_group_ = captioned_group(QStringLiteral("Shared Folders"), new QVBoxLayout, 5);
    split->addWidget(shared_folders_group_);
    search_results_group_ = captioned_group(QStringLiteral("Search Results"), new QVBoxLayout, 5);
    split->addWidget(search_results_group_);

    split->setStretchFactor(0, 1);
    split->setStretchFactor(1, 3);
    // These act as proportions, not exact pixels: the splitter keeps its own width and shares it
    // out, about a quarter to the folders and three quarters to the results, as far as the panes'
    // minimum sizes allow.
    split->setSizes({250, 750});
    return tab;
}

// Adding the view to the layout makes the group its owner. A second call would put another view
// below the first rather than replace it.
void MainWindow::place_shared_folders(QWidget* view) {
    shared_folders_group_->layout()->addWidget(view);
}

void MainWindow::place_search_results(QWidget* view) {
    search_results_group_->layout()->addWidget(view);
}

QWidget* MainWindow::create_downloads_tab() {
    auto* tab = new QWidget;
    auto* layout = new QVBoxLayout(tab);
    layout->setContentsMargins(5, 5, 5, 5);
    auto* content = new QVBoxLayout;
    // Only the inner layout is kept, since set_downloads_view needs nothing but the place where
    // the view goes.
    downloads_content_ = content;
    layout->addWidget(captioned_group(QStringLiteral("Download History"), content, 5));
    return tab;
}

// Looked up on each call instead of stored, so it stays right when tabs are inserted before it or
// moved. The result is -1 if the page is no longer in the notebook.
int MainWindow::downloads_tab_index() const { return notebook_.indexOf(downloads_tab_); }

void MainWindow::set_downloads_view(QWidget* view) { downloads_content_->addWidget(view); }

// Since the event is always refused, close() alone never takes the window away; with nothing
// connected to on_closing it would simply stay open.
void MainWindow::closeEvent(QCloseEvent* event) {
    // The client's shutdown decides what happens to the window.
    event->ignore();
    Q_EMIT on_closing();
}

void MainWindow::set_status(const QString& text) { status_line_->setText(text); }
QString MainWindow::status_text() const { return status_line_->text(); }

void MainWindow::update_title(const QString& nickname) {
    setWindowTitle(QStringLiteral("|Zandrel| P2P File Sharing - %1").arg(nickname));
}

// Connecting leaves the lock as it is, so an encrypted connection also needs
// set_connection_secure(true). Disconnecting hides the lock, so that a later plain connection does
// not inherit it.
void MainWindow::set_connection_indicator(bool connected) {
    connection_indicator_->draw(connected ? green : red);
    connect_btn_->setText(connected ? QStringLiteral("Disconnect") : QStringLiteral("Connect"));
    if (!connected) connection_lock_->hide();
}

// Does not check the connection state: passing true while disconnected would show the lock, so
// callers have to report it only for a live connection.
void MainWindow::set_connection_secure(bool tls) { connection_lock_->setVisible(tls); }

// The match is exact and case-sensitive: "success" draws the check mark, while "Success" or an
// empty text falls through to the red cross.
void MainWindow::set_upnp_indicator(const QString& status) {
    if (status == QStringLiteral("success"))
        upnp_indicator_->draw(green, QString(QChar(0x2713)));
    else if (status == QStringLiteral("partial"))
        upnp_indicator_->draw(orange, QStringLiteral("~"));
    else
        upnp_indicator_->draw(red, QString(QChar(0x2717)));
}

void MainWindow::set_reachability_tooltip(const QString& text) {
    upnp_indicator_->setToolTip(text);
}

// The getters return the text just as typed, neither trimmed nor checked. The port is text too, so
// the caller has to parse it and deal with an empty or non-numeric entry.
QString MainWindow::server_text() const { return server_entry_->text(); }
void MainWindow::set_server_text(const QString& text) { server_entry_->setText(text); }
QString MainWindow::port_text() const { return port_entry_->text(); }
void MainWindow::set_port_text(const QString& text) { port_entry_->setText(text); }
QString MainWindow::nickname_text() const { return nickname_entry_->text(); }
// Changes the entry only. The title shows the nickname as well and needs its own update_title
// call.
void MainWindow::set_nickname_text(const QString& text) { nickname_entry_->setText(text); }
QString MainWindow::search_text() const { return search_entry_->text(); }

}  // namespace zandrel
