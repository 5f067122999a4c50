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
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QShortcut>
#include <QSplitter>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <array>
#include <limits>

#include "ui/look.h"
#include "ui/notebook.h"
#include "ui/status_indicator.h"

namespace zandrel {
namespace {

const QColor red(0xff, 0x00, 0x00);
const QColor green(0x00, 0x80, 0x00);
const QColor orange(0xff, 0xa5, 0x00);

struct ColumnSpec {
    const char* heading;
    Qt::Alignment alignment;
    int width;
    int minimum;
};

const std::array<ColumnSpec, 6> result_columns{{
    {"", Qt::AlignLeft, 40, 40},
    {"Name", Qt::AlignLeft, 250, 150},
    {"Type", Qt::AlignLeft, 100, 80},
    {"Size", Qt::AlignRight, 80, 60},
    {"Peer", Qt::AlignLeft, 120, 100},
    {"Path", Qt::AlignLeft, 300, 200},
}};

QString text_of(const char* s) { return QString::fromUtf8(s); }

template <std::size_t N>
void set_up_columns(QTreeWidget& tree, const std::array<ColumnSpec, N>& columns) {
    tree.setColumnCount(static_cast<int>(N));
    QTreeWidgetItem* header = tree.headerItem();
    for (std::size_t i = 0; i < N; ++i) {
        const int c = static_cast<int>(i);
        header->setText(c, text_of(columns[i].heading));
        header->setTextAlignment(c, columns[i].alignment | Qt::AlignVCenter);
        tree.setColumnWidth(c, columns[i].width);
    }
}

QGroupBox* captioned_group(const QString& caption, QLayout* content, int margin) {
    auto* group = new QGroupBox(caption);
    content->setContentsMargins(margin, margin, margin, margin);
    group->setLayout(content);
    return group;
}

QTreeWidget* new_tree() {
    auto* tree = new QTreeWidget;
    tree->setSelectionMode(QAbstractItemView::ExtendedSelection);
    tree->setContextMenuPolicy(Qt::CustomContextMenu);
    tree->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    return tree;
}

}  // namespace

MainWindow::MainWindow(ClientState& state, QWidget* parent) : QMainWindow(parent), state_(state) {
    // Double-click signals carry the row, also across threads.
    qRegisterMetaType<QTreeWidgetItem*>();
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
    status_line_->setAutoFillBackground(true);
    {
        QPalette p = status_line_->palette();
        p.setColor(QPalette::Window, QColor(0xf0, 0xf0, 0xf0));
        status_line_->setPalette(p);
    }
    column->addWidget(status_line_);

    notebook_ = new ui::Notebook;
    notebook_->setDocumentMode(false);
    notebook_->addTab(create_file_explorer_tab(), QStringLiteral("File Explorer"));
    downloads_tab_ = create_downloads_tab();
    notebook_->addTab(downloads_tab_, QStringLiteral("Downloads"));
    column->addWidget(notebook_, 1);
    setCentralWidget(main_area);

    create_context_menus();
    create_shortcuts();
}

QTabWidget* MainWindow::notebook() const { return notebook_; }

void MainWindow::create_shortcuts() {
    auto* find = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_F), this);
    connect(find, &QShortcut::activated, this, [this] {
        search_entry_->setFocus(Qt::ShortcutFocusReason);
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
    if (!icon.availableSizes().isEmpty()) setWindowIcon(icon);
}

void MainWindow::create_menu_bar() {
    QMenu* file = menuBar()->addMenu(QStringLiteral("File"));
    file->addAction(QStringLiteral("Settings"), this, &MainWindow::show_settings);
    file->addSeparator();
    // Exit takes the same path as the window's close box.
    file->addAction(QStringLiteral("Exit"), this, &QWidget::close);

    QMenu* tools = menuBar()->addMenu(QStringLiteral("Tools"));
    tools->addAction(QStringLiteral("Open Download Folder"), this,
                     &MainWindow::open_download_folder);
    tools->addAction(QStringLiteral("Clear Chat History"), this, &MainWindow::clear_chat_history);
    tools->addAction(QStringLiteral("Test UPnP"), this, &MainWindow::test_upnp);

    QMenu* help = menuBar()->addMenu(QStringLiteral("Help"));
    help->addAction(QStringLiteral("About"), this, &MainWindow::show_about);
}

QWidget* MainWindow::create_toolbar() {
    auto* toolbar = new QWidget;
    auto* row = new QHBoxLayout(toolbar);
    row->setContentsMargins(0, 0, 0, 0);

    // Server Connection.
    auto* server_row = new QHBoxLayout;
    server_row->setSpacing(5);
    server_row->addWidget(new QLabel(QStringLiteral("Server:")));
    server_entry_ = new QLineEdit(QString::fromStdString(state_.server_host));
    ui::set_width_in_characters(*server_entry_, 15);
    server_row->addWidget(server_entry_);
    server_row->addWidget(new QLabel(QStringLiteral("Port:")));
    port_entry_ = new QLineEdit(QString::number(state_.server_port));
    ui::set_width_in_characters(*port_entry_, 6);
    server_row->addWidget(port_entry_);
    connection_indicator_ = new ui::StatusIndicator(red);
    connection_indicator_->setObjectName(QStringLiteral("connection_indicator"));
    server_row->addWidget(connection_indicator_);
    connection_lock_ = new QLabel(QString::fromUcs4(U"\U0001F512"));
    connection_lock_->setObjectName(QStringLiteral("connection_lock"));
    connection_lock_->setToolTip(QStringLiteral("The connection to the server is encrypted (TLS)"));
    connection_lock_->hide();
    server_row->addWidget(connection_lock_);
    connect_btn_ = new QPushButton(QStringLiteral("Connect"));
    ui::fit_button_to(*connect_btn_, {QStringLiteral("Connect"), QStringLiteral("Disconnect")});
    connect(connect_btn_, &QPushButton::clicked, this, &MainWindow::toggle_connection);
    server_row->addWidget(connect_btn_);
    server_row->addSpacing(10);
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
    ui::set_width_in_characters(*nickname_entry_, 15);
    nickname_row->addWidget(nickname_entry_);
    set_nickname_btn_ = new QPushButton(QStringLiteral("Set"));
    ui::fit_button_to(*set_nickname_btn_, {set_nickname_btn_->text()});
    connect(set_nickname_btn_, &QPushButton::clicked, this, &MainWindow::set_nickname);
    nickname_row->addWidget(set_nickname_btn_);
    row->addWidget(captioned_group(QStringLiteral("Nickname"), nickname_row, 5));

    // Search Files: the button and Return in the entry do the same.
    auto* search_row = new QHBoxLayout;
    search_row->setSpacing(5);
    search_entry_ = new QLineEdit;
    ui::set_width_in_characters(*search_entry_, 20);
    connect(search_entry_, &QLineEdit::returnPressed, this, &MainWindow::search_files);
    search_row->addWidget(search_entry_);
    search_btn_ = new QPushButton(QStringLiteral("Search"));
    ui::fit_button_to(*search_btn_, {search_btn_->text()});
    connect(search_btn_, &QPushButton::clicked, this, &MainWindow::search_files);
    search_row->addWidget(search_btn_);
    row->addWidget(captioned_group(QStringLiteral("Search Files"), search_row, 5));
    return toolbar;
}

QWidget* MainWindow::create_file_explorer_tab() {
    auto* tab = new QWidget;
    auto* layout = new QVBoxLayout(tab);
    layout->setContentsMargins(5, 5, 5, 5);
    auto* split = new QSplitter(Qt::Horizontal);
    split->setObjectName(QStringLiteral("explorer_split"));
    split->setChildrenCollapsible(false);
    layout->addWidget(split);

    // Shared Folders.
    auto* shared = new QVBoxLayout;
    auto* shared_buttons = new QHBoxLayout;
    add_folder_btn_ = new QPushButton(QStringLiteral("Add Folder"));
    connect(add_folder_btn_, &QPushButton::clicked, this, &MainWindow::add_shared_folder);
    refresh_btn_ = new QPushButton(QStringLiteral("Refresh"));
    connect(refresh_btn_, &QPushButton::clicked, this, &MainWindow::update_server_shared_folders);
    shared_buttons->addWidget(add_folder_btn_);
    shared_buttons->addWidget(refresh_btn_);
    shared_buttons->addStretch(1);
    shared->addLayout(shared_buttons);
    shared_folders_list_ = new QListWidget;
    shared_folders_list_->setFont(ui::font_named(QStringLiteral("Segoe UI"), 9));
    shared_folders_list_->setSelectionMode(QAbstractItemView::SingleSelection);
    shared_folders_list_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    shared_folders_list_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(shared_folders_list_, &QWidget::customContextMenuRequested, this,
            &MainWindow::show_shared_context_menu);
    shared_folders_list_->viewport()->installEventFilter(this);
    shared->addWidget(shared_folders_list_, 1);
    split->addWidget(captioned_group(QStringLiteral("Shared Folders"), shared, 5));

    // Search Results.
    auto* results = new QVBoxLayout;
    auto* filter_row = new QHBoxLayout;
    filter_row->addWidget(new QLabel(QStringLiteral("Filter:")));
    filter_entry_ = new QLineEdit;
    ui::set_width_in_characters(*filter_entry_, 20);
    // Every key release filters, also keys that leave the text as it was.
    filter_entry_->installEventFilter(this);
    filter_row->addWidget(filter_entry_);
    clear_btn_ = new QPushButton(QStringLiteral("Clear"));
    connect(clear_btn_, &QPushButton::clicked, this, &MainWindow::clear_search_results);
    filter_row->addWidget(clear_btn_);
    filter_row->addStretch(1);
    results->addLayout(filter_row);

    results_tree_ = new_tree();
    results_tree_->setObjectName(QStringLiteral("results_tree"));
    results_tree_->setFont(ui::font_named(QStringLiteral("Segoe UI"), 9));
    ui::apply_explorer_tree_style(*results_tree_);
    ui::use_icon_column(*results_tree_, result_icon);
    results_tree_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    results_tree_->setRootIsDecorated(false);
    results_tree_->setIndentation(0);
    set_up_columns(*results_tree_, result_columns);
    QHeaderView* header = results_tree_->header();
    header->setStretchLastSection(true);
    header->setMinimumSectionSize(40);
    header->setSectionResizeMode(result_icon, QHeaderView::Fixed);
    keep_minimum_column_widths();
    connect(results_tree_, &QWidget::customContextMenuRequested, this,
            &MainWindow::show_context_menu);
    results_tree_->viewport()->installEventFilter(this);
    results->addWidget(results_tree_, 1);
    split->addWidget(captioned_group(QStringLiteral("Search Results"), results, 5));

    split->setStretchFactor(0, 1);
    split->setStretchFactor(1, 3);
    split->setSizes({250, 750});
    return tab;
}

void MainWindow::keep_minimum_column_widths() {
    connect(results_tree_->header(), &QHeaderView::sectionResized, this,
            [this](int index, int, int new_size) {
                if (index < 0 || index >= static_cast<int>(result_columns.size())) return;
                const int minimum = result_columns[static_cast<std::size_t>(index)].minimum;
                if (new_size < minimum) results_tree_->header()->resizeSection(index, minimum);
            });
}

QWidget* MainWindow::create_downloads_tab() {
    auto* tab = new QWidget;
    auto* layout = new QVBoxLayout(tab);
    layout->setContentsMargins(5, 5, 5, 5);
    auto* content = new QVBoxLayout;
    downloads_content_ = content;
    layout->addWidget(captioned_group(QStringLiteral("Download History"), content, 5));
    return tab;
}

void MainWindow::set_downloads_view(QWidget* view) { downloads_content_->addWidget(view); }

void MainWindow::create_context_menus() {
    context_menu_ = new QMenu(this);
    context_menu_->setObjectName(QStringLiteral("context_menu"));
    context_menu_->addAction(QStringLiteral("Download File"), this,
                             &MainWindow::download_selected_file);
    context_menu_->addAction(QStringLiteral("Download Folder"), this,
                             &MainWindow::download_selected_folder);
    context_menu_->addSeparator();
    context_menu_->addAction(QStringLiteral("Copy Path"), this, &MainWindow::copy_path);
    context_menu_->addAction(QStringLiteral("Properties"), this, &MainWindow::show_properties);

    shared_context_menu_ = new QMenu(this);
    shared_context_menu_->setObjectName(QStringLiteral("shared_context_menu"));
    shared_context_menu_->addAction(QStringLiteral("Remove Folder"), this,
                                    &MainWindow::remove_shared_folder);
    shared_context_menu_->addAction(QStringLiteral("Open in Explorer"), this,
                                    &MainWindow::open_shared_folder);
}

void MainWindow::popup_over_tree(QTreeWidget& tree, QMenu& menu, const QPoint& viewport_pos) {
    QTreeWidgetItem* row = tree.itemAt(viewport_pos);
    if (!row) return;
    tree.clearSelection();
    tree.setCurrentItem(row, 0, QItemSelectionModel::NoUpdate);
    row->setSelected(true);
    menu.popup(tree.viewport()->mapToGlobal(viewport_pos));
}

void MainWindow::show_context_menu(const QPoint& viewport_pos) {
    popup_over_tree(*results_tree_, *context_menu_, viewport_pos);
}

void MainWindow::show_shared_context_menu(const QPoint& viewport_pos) {
    QListWidget& list = *shared_folders_list_;
    if (list.count() == 0) return;
    // The entry nearest the pointer's height: below the last entry that is the last one.
    int nearest = 0;
    int best = std::numeric_limits<int>::max();
    for (int i = 0; i < list.count(); ++i) {
        const QRect r = list.visualItemRect(list.item(i));
        const int y = viewport_pos.y();
        const int distance = y < r.top() ? r.top() - y : (y > r.bottom() ? y - r.bottom() : 0);
        if (distance < best) {
            best = distance;
            nearest = i;
        }
    }
    list.clearSelection();
    list.setCurrentRow(nearest, QItemSelectionModel::ClearAndSelect);
    shared_context_menu_->popup(list.viewport()->mapToGlobal(viewport_pos));
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    // Events may arrive while the window is still being built.
    if (!results_tree_) return QMainWindow::eventFilter(watched, event);
    if (watched == filter_entry_ && event->type() == QEvent::KeyRelease) {
        Q_EMIT filter_search_results();
        return false;
    }
    if (event->type() == QEvent::MouseButtonPress &&
        static_cast<QMouseEvent*>(event)->button() == Qt::RightButton &&
        (watched == results_tree_->viewport() || watched == shared_folders_list_->viewport())) {
        // The pop-up decides the selection; a right-press over empty space keeps it.
        return true;
    }
    if (watched == results_tree_->viewport() && event->type() == QEvent::MouseButtonDblClick) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton)
            Q_EMIT on_double_click(results_tree_->itemAt(mouse->position().toPoint()));
        return false;
    }
    return QMainWindow::eventFilter(watched, event);
}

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

void MainWindow::set_connection_indicator(bool connected) {
    connection_indicator_->draw(connected ? green : red);
    connect_btn_->setText(connected ? QStringLiteral("Disconnect") : QStringLiteral("Connect"));
    if (!connected) connection_lock_->hide();
}

void MainWindow::set_connection_secure(bool tls) { connection_lock_->setVisible(tls); }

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

QString MainWindow::server_text() const { return server_entry_->text(); }
void MainWindow::set_server_text(const QString& text) { server_entry_->setText(text); }
QString MainWindow::port_text() const { return port_entry_->text(); }
void MainWindow::set_port_text(const QString& text) { port_entry_->setText(text); }
QString MainWindow::nickname_text() const { return nickname_entry_->text(); }
void MainWindow::set_nickname_text(const QString& text) { nickname_entry_->setText(text); }
QString MainWindow::search_text() const { return search_entry_->text(); }
QString MainWindow::filter_text() const { return filter_entry_->text(); }

}  // namespace zandrel
