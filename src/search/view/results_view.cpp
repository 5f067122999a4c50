/*
 * Shows search results in a tree with a filter row and a context menu. The exchange pushes rows
 * through a sink into rows_, while the tree displays order_, so the row numbers of a selection
 * belong to order_ and not to rows_. Cells carry a row id, and that id leads back to the full
 * record in the exchange's store. Menu entries and double clicks act on the selection, mostly on
 * its topmost row; downloads are only signalled, while copying a path and showing properties
 * happen here.
 */
#include "search/view/results_view.h"

#include <QCoreApplication>
#include <QDialog>
#include <QEvent>
#include <QFont>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTreeView>
#include <QVBoxLayout>
#include <algorithm>
#include <array>

#include "base/visible_text.h"
#include "people/view/user_menu.h"
#include "search/search_rows.h"
#include "search/view/icon_cell_delegate.h"
#include "ui/look.h"
#include "ui/sortable_tree.h"

namespace zandrel::search {

namespace {

using Rows = ResultRowsModel;

struct ColumnWidth {
    int width;
    int minimum;
};

// Indexed by the model's column number, so the order must follow its columns. The first value is
// the starting width, the second the floor that keep_minimum_column_widths enforces.
const std::array<ColumnWidth, Rows::column_count> column_widths{{
    {40, 40},
    {250, 150},
    {100, 80},
    {80, 60},
    {120, 100},
    {300, 200},
}};

QString q(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

ResultsView::ResultsView(SearchExchange& exchange, Desktop& desktop, QWidget* parent)
    : QWidget(parent), exchange_(exchange), desktop_(desktop) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(create_filter_row());
    create_tree();
    layout->addWidget(tree_, 1);
    create_context_menu();

    // The sink captures this, so it must not be called once the view is gone. The connections
    // below end by themselves, as the view is their context object.
    exchange_.set_row_sink(
        [this](RowId row_id, const SearchRow& row) { add_search_result_item(row_id, row); });
    // Only the table is emptied; the filter text stays, unlike after the Clear button.
    connect(&exchange_, &SearchExchange::rows_removed, this, [this] { rows_.clear(); });
    connect(&exchange_, &SearchExchange::search_popup_requested, this,
            &ResultsView::show_search_popup);
    connect(&exchange_, &SearchExchange::search_popup_dismissed, this,
            &ResultsView::hide_search_popup);
}

// The widgets are made without a parent: the row's layout adopts the inner ones, and the
// constructor's layout adopts the row itself.
QWidget* ResultsView::create_filter_row() {
    auto* row_widget = new QWidget;
    auto* row = new QHBoxLayout(row_widget);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(new QLabel(QStringLiteral("Filter:")));
    filter_entry_ = new QLineEdit;
    filter_entry_->setObjectName(QStringLiteral("filter_entry"));
    ui::set_width_in_characters(*filter_entry_, 20);
    // Every key release filters, also keys that leave the text as it was.
    filter_entry_->installEventFilter(this);
    row->addWidget(filter_entry_);
    auto* clear = new QPushButton(QStringLiteral("Clear"));
    clear->setObjectName(QStringLiteral("clear_results_button"));
    connect(clear, &QPushButton::clicked, this, &ResultsView::clear_search_results);
    row->addWidget(clear);
    row->addStretch(1);
    return row_widget;
}

void ResultsView::create_tree() {
    tree_ = new QTreeView;
    tree_->setObjectName(QStringLiteral("results_tree"));
    tree_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    tree_->setContextMenuPolicy(Qt::CustomContextMenu);
    tree_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    tree_->setFont(ui::font_named(QStringLiteral("Segoe UI"), 9));
    ui::apply_explorer_tree_style(*tree_);
    tree_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    tree_->setRootIsDecorated(false);
    tree_->setIndentation(0);
    // Set before the widths and the resize mode, because the header has no sections to configure
    // until a model supplies columns.
    tree_->setModel(&order_);
    // The tree does not take ownership of a column delegate, so the delegate is made its child to
    // be deleted with it.
    tree_->setItemDelegateForColumn(Rows::icon_column, new IconCellDelegate(tree_));
    for (int c = 0; c < Rows::column_count; ++c)
        tree_->setColumnWidth(c, column_widths[static_cast<std::size_t>(c)].width);
    QHeaderView* header = tree_->header();
    header->setStretchLastSection(true);
    header->setMinimumSectionSize(40);
    header->setSectionResizeMode(Rows::icon_column, QHeaderView::Fixed);
    keep_minimum_column_widths();
    // The order a search gives its rows (folders first, then nickname, then name) until the user
    // clicks a heading.
    ui::sort_on_heading_click(*tree_);
    connect(tree_, &QWidget::customContextMenuRequested, this, &ResultsView::show_context_menu);
    // In a scroll area the mouse events go to the viewport, so a filter on the tree itself would
    // not see the presses eventFilter looks for.
    tree_->viewport()->installEventFilter(this);
}

void ResultsView::create_context_menu() {
    context_menu_ = new QMenu(this);
    context_menu_->setObjectName(QStringLiteral("results_context_menu"));
    // slot is auto because the entries pass member functions of this class, signals among them:
    // the download entries only re-emit, while Copy Path and Properties run code here.
    const auto add = [this](const char* name, const QString& text, auto slot) {
        QAction* action = context_menu_->addAction(text, this, slot);
        action->setObjectName(QString::fromUtf8(name));
    };
    add("download_file_action", QStringLiteral("Download File"),
        &ResultsView::download_selected_file_requested);
    add("download_folder_action", QStringLiteral("Download Folder"),
        &ResultsView::download_selected_folder_requested);
    add("browse_files_action", QStringLiteral("Browse files"),
        &ResultsView::browse_selected_requested);
    context_menu_->addSeparator();
    add("copy_path_action", QStringLiteral("Copy Path"), &ResultsView::copy_path);
    add("properties_action", QStringLiteral("Properties"), &ResultsView::show_properties);
    // The result's sharer, in a submenu of their own: "Browse files" of the user then never
    // meets an item of the result's.
    context_menu_->addSeparator();
    // Starts untitled and hidden; fill_user_menu decides at each pop-up whether it appears.
    user_menu_ = context_menu_->addMenu(QString());
    user_menu_->setObjectName(QStringLiteral("user_submenu"));
    user_menu_->menuAction()->setVisible(false);
}

namespace {

// Where the result's sharer answers, as the result names it.
downloads::PeerAddresses result_peer(const SearchResult& record) {
    return {record.host, record.port, record.host6, record.port6};
}

}  // namespace

// Rebuilds the submenu from the current selection, so it must run after the selection has been set
// and before the menu opens.
void ResultsView::fill_user_menu() {
    user_menu_->clear();
    const auto record = selected_record();
    // Without a record add_user_items is not called, and the submenu stays empty and hidden.
    const bool shown = record && people::add_user_items(*user_menu_, user_actions_,
                                                        record->nickname, result_peer(*record));
    // Qt takes a single '&' in a menu title as a shortcut mark, so "Tom & Jo" is passed as "Tom &&
    // Jo" to be shown as written.
    user_menu_->setTitle(shown ? QString::fromStdString(visible_text(record->nickname))
                                     .replace(QLatin1Char('&'), QStringLiteral("&&"))
                               : QString());
    user_menu_->menuAction()->setVisible(shown);
}

void ResultsView::keep_minimum_column_widths() {
    connect(tree_->header(), &QHeaderView::sectionResized, this,
            [this](int index, int, int new_size) {
                if (index < 0 || index >= Rows::column_count) return;
                const int minimum = column_widths[static_cast<std::size_t>(index)].minimum;
                // This resize emits sectionResized again, but with new_size equal to the minimum,
                // so the test fails and the recursion ends. Dragging column 1 to 100 sets it back
                // to 150.
                if (new_size < minimum) tree_->header()->resizeSection(index, minimum);
            });
}

void ResultsView::show_context_menu(const QPoint& viewport_pos) {
    const QModelIndex at = tree_->indexAt(viewport_pos);
    // Over empty space no menu opens and the selection is left alone.
    if (!at.isValid()) return;
    QItemSelectionModel* selection = tree_->selectionModel();
    // Moving the current index without touching the selection lets the next call alone decide it:
    // the whole clicked row, replacing any earlier selection. The menu's actions then find exactly
    // that row.
    selection->setCurrentIndex(at, QItemSelectionModel::NoUpdate);
    selection->select(at, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    fill_user_menu();
    context_menu_->popup(tree_->viewport()->mapToGlobal(viewport_pos));
}

// Handles two sources: key releases in the filter field and mouse buttons on the tree's viewport.
// Returning true swallows an event; the other paths let it travel on.
bool ResultsView::eventFilter(QObject* watched, QEvent* event) {
    // Events may arrive while the pane is still being built.
    if (!tree_) return QWidget::eventFilter(watched, event);
    if (watched == filter_entry_ && event->type() == QEvent::KeyRelease) {
        filter_search_results();
        // The line edit still gets its key release.
        return false;
    }
    if (watched != tree_->viewport()) return QWidget::eventFilter(watched, event);
    if (event->type() == QEvent::MouseButtonPress &&
        static_cast<QMouseEvent*>(event)->button() == Qt::RightButton)
        // The pop-up decides the selection; a right-press over empty space keeps it.
        return true;
    // The first press of the pair has already reached the tree, so on_double_click reads the
    // selection instead of the click position.
    if (event->type() == QEvent::MouseButtonDblClick &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
        on_double_click();
    return QWidget::eventFilter(watched, event);
}

void ResultsView::add_search_result_item(RowId row_id, const SearchRow& row) {
    rows_.add_row(row_id, row);
}

void ResultsView::set_unreachable_peers(const std::set<std::string>& peer_ids) {
    rows_.set_unreachable_peers(peer_ids);
}

void ResultsView::set_ignored_users(const std::set<std::string>& nicknames) {
    rows_.set_ignored_users(nicknames);
}

void ResultsView::filter_search_results() { rows_.apply_filter(filter_entry_->text()); }

void ResultsView::clear_search_results() {
    rows_.clear();
    filter_entry_->clear();
    exchange_.clear_search_results();
}

// The selection model gives no promise about order, so the rows are sorted to run from top to
// bottom. Selecting row 7 and then adding row 2 gives 2, 7, and actions on a single row take 2.
std::vector<int> ResultsView::selected_shown_rows() const {
    std::vector<int> rows;
    for (const QModelIndex& index : tree_->selectionModel()->selectedRows())
        rows.push_back(index.row());
    std::sort(rows.begin(), rows.end());
    return rows;
}

std::optional<RowId> ResultsView::first_selected_row() const {
    const std::vector<int> rows = selected_shown_rows();
    if (rows.empty()) return std::nullopt;
    return order_.index(rows.front(), 0).data(Rows::row_id_role).toULongLong();
}

// Read from rows_ and not from order_, so the sequence need not be the one on screen.
std::vector<RowId> ResultsView::row_ids() const {
    std::vector<RowId> ids;
    ids.reserve(static_cast<std::size_t>(rows_.rowCount()));
    for (int row = 0; row < rows_.rowCount(); ++row) ids.push_back(rows_.row_id(row));
    return ids;
}

// An index without an id converts to 0, which the store never hands out, so the lookup gives null.
// The pointer belongs to the store and is good only until the store is cleared.
const SearchResult* ResultsView::record_of_shown_row(int row) const {
    return exchange_.file_data_store().find(
        order_.index(row, 0).data(Rows::row_id_role).toULongLong());
}

// Returns a copy, which stays usable after the store is cleared. Only the topmost selected row is
// tried; if its record is gone, the rows below it are not consulted.
std::optional<SearchResult> ResultsView::selected_record() const {
    const std::vector<int> rows = selected_shown_rows();
    if (rows.empty()) return std::nullopt;
    if (const SearchResult* record = record_of_shown_row(rows.front())) return *record;
    return std::nullopt;
}

// Of several selected rows only the topmost is copied. With none selected, neither the clipboard
// nor the status changes.
void ResultsView::copy_path() {
    const std::vector<int> rows = selected_shown_rows();
    if (rows.empty()) return;
    // The Path column: the item's relative path, not the peer's absolute one.
    desktop_.set_clipboard_text(
        order_.index(rows.front(), Rows::path_column).data().toString().toStdString());
    Q_EMIT status_changed(QStringLiteral("Path copied to clipboard"));
}

void ResultsView::show_properties() {
    const SearchResult* record = nullptr;
    // Goes down the selection until a row still has its record, so one missing record does not
    // prevent the window.
    for (int row : selected_shown_rows())
        if ((record = record_of_shown_row(row))) break;
    if (!record) return;

    // The Window flag makes it a top-level window of its own although it has a parent, and the
    // parent deletes it if it is still open at the end. It is not modal, so several can be open
    // together.
    auto* window = new QWidget(this->window(), Qt::Window);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWindowTitle(QStringLiteral("File Properties"));
    window->setFixedSize(400, 300);
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(10);

    auto* heading = new QLabel(QStringLiteral("File Properties"));
    QFont font(QStringLiteral("Segoe UI"), 12);
    font.setBold(true);
    heading->setFont(font);
    heading->setAlignment(Qt::AlignLeft);
    layout->addWidget(heading);

    auto* text = new QPlainTextEdit;
    text->setObjectName(QStringLiteral("properties_text"));
    text->setReadOnly(true);
    text->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    text->setWordWrapMode(QTextOption::WordWrap);
    const QFontMetrics metrics(text->font());
    text->setMinimumSize(metrics.averageCharWidth() * 50, metrics.lineSpacing() * 10);
    // Set as plain text, so markup in a peer's texts appears literally. This is the last use of
    // record; the window keeps its own text and does not depend on the store afterwards.
    text->setPlainText(q(properties_text(*record)));
    layout->addWidget(text, 1);

    auto* close = new QPushButton(QStringLiteral("Close"));
    connect(close, &QPushButton::clicked, window, &QWidget::close);
    layout->addWidget(close, 0, Qt::AlignHCenter);
    window->show();
}

void ResultsView::on_double_click() {
    const std::vector<int> rows = selected_shown_rows();
    if (rows.empty()) return;
    // Decided by the text of the Type column, so it relies on display_type_of writing "Folder" in
    // exactly this form.
    if (order_.index(rows.front(), Rows::type_column).data().toString() == QStringLiteral("Folder"))
        Q_EMIT download_selected_folder_requested();
    else
        Q_EMIT download_selected_file_requested();
}

void ResultsView::show_search_popup() {
    // Removes an earlier popup first, so repeated requests do not stack dialogs.
    hide_search_popup();
    QWidget* main = window();
    auto* popup = new QDialog(main);
    // Closing the dialog by hand deletes it, so search_popup_ has to become null by itself then:
    // hide_search_popup deletes whatever it still holds.
    popup->setAttribute(Qt::WA_DeleteOnClose);
    popup->setWindowTitle(QStringLiteral("Searching"));
    popup->setFixedSize(300, 100);
    popup->setModal(true);
    // 150 and 50 are half the fixed size, which centres the popup: a main window at (100, 100)
    // measuring 1000 by 700 puts it at (450, 400).
    popup->move(main->x() + main->width() / 2 - 150, main->y() + main->height() / 2 - 50);

    auto* layout = new QVBoxLayout(popup);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(10);
    auto* label = new QLabel(QStringLiteral("Searching..."));
    label->setFont(QFont(QStringLiteral("Arial"), 12));
    layout->addWidget(label);
    auto* bar = new QProgressBar;
    bar->setRange(0, 0);  // indeterminate: the style animates it
    bar->setTextVisible(false);
    bar->setFixedWidth(200);
    layout->addWidget(bar);

    // Stored before events are processed, so that a dismissal delivered during that call finds the
    // popup to delete. For the same reason popup must not be used after that call.
    search_popup_ = popup;
    popup->show();
    // The exchange that follows holds the UI thread: paint the popup before it starts.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void ResultsView::hide_search_popup() {
    // Deleted directly instead of closed, because deletion after a close waits for the event loop,
    // and the popup should be gone when this returns.
    if (search_popup_) delete search_popup_.data();
    search_popup_ = nullptr;
}

}  // namespace zandrel::search
