#include "search/view/results_view.h"

#include <QBrush>
#include <QCoreApplication>
#include <QDialog>
#include <QFont>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "base/visible_text.h"
#include "search/search_rows.h"
#include "search/view/icon_cell_delegate.h"
#include "ui/sortable_tree.h"

namespace zandrel::search {

namespace {

enum Column { icon_column = 0, name_column, type_column, size_column, peer_column, path_column };
constexpr int column_count = 6;
constexpr int row_id_role = Qt::UserRole;
constexpr int peer_id_role = Qt::UserRole + 1;

QString q(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

ResultsView::ResultsView(QTreeWidget* results_tree, QLineEdit* filter_entry,
                         SearchExchange& exchange, Desktop& desktop, QObject* parent)
    : QObject(parent),
      tree_(results_tree),
      filter_entry_(filter_entry),
      exchange_(exchange),
      desktop_(desktop) {
    tree_->setItemDelegateForColumn(icon_column, new IconCellDelegate(tree_));
    // The original order (folders, nickname, name) until the user clicks a heading.
    ui::sort_on_heading_click(*tree_);
    exchange_.set_row_sink(
        [this](RowId row_id, const SearchRow& row) { add_search_result_item(row_id, row); });
    connect(&exchange_, &SearchExchange::rows_removed, tree_, &QTreeWidget::clear);
    connect(&exchange_, &SearchExchange::search_popup_requested, this,
            &ResultsView::show_search_popup);
    connect(&exchange_, &SearchExchange::search_popup_dismissed, this,
            &ResultsView::hide_search_popup);
}

void ResultsView::add_search_result_item(RowId row_id, const SearchRow& row) {
    // A peer's names, with the characters that could disguise them (a right-to-left override
    // makes "\u202efdp.exe" look like "exe.pdf") or break the row written out.
    auto* item = new ui::SortableItem(QStringList{
        q(row.icon), q(visible_text(row.display_name)), q(row.display_type), q(row.size_display),
        q(visible_text(row.peer_nickname)), q(visible_text(row.relative_path))});
    item->setData(icon_column, row_id_role, QVariant::fromValue<qulonglong>(row_id));
    item->setData(size_column, ui::sort_key_role,
                  QVariant::fromValue<qlonglong>(row.file_data.size));
    item->setData(icon_column, peer_id_role, q(row.peer_id));
    mark_reachability(*item);
    tree_->addTopLevelItem(item);
}

void ResultsView::set_unreachable_peers(const std::set<std::string>& peer_ids) {
    if (peer_ids == unreachable_) return;
    unreachable_ = peer_ids;
    for (int i = 0; i < tree_->topLevelItemCount(); ++i) mark_reachability(*tree_->topLevelItem(i));
}

void ResultsView::mark_reachability(QTreeWidgetItem& item) const {
    const bool unreachable =
        unreachable_.count(item.data(icon_column, peer_id_role).toString().toStdString()) > 0;
    // Such a member connects to the downloader instead, which needs the downloader's port open.
    const QString tip = unreachable ? QStringLiteral(
                                          "The server could not reach %1's port: downloads from "
                                          "them work only while your own port is open")
                                          .arg(item.text(peer_column))
                                    : QString();
    // The application's grey: the tree's own palette takes its style sheet's black for every
    // state.
    const QBrush text = unreachable
                            ? QGuiApplication::palette().brush(QPalette::Disabled, QPalette::Text)
                            : QBrush();
    for (int c = 0; c < column_count; ++c) {
        item.setToolTip(c, tip);
        item.setForeground(c, text);
    }
}

void ResultsView::filter_search_results() {
    const QString filter = filter_entry_->text();
    const int count = tree_->topLevelItemCount();
    QStringList columns;
    for (int i = 0; i < count; ++i) {
        QTreeWidgetItem* item = tree_->topLevelItem(i);
        columns.clear();
        for (int c = name_column; c <= path_column; ++c) columns.append(item->text(c));
        item->setHidden(!row_shown_by_filter(columns, filter));
    }
}

void ResultsView::clear_search_results() {
    tree_->clear();
    filter_entry_->clear();
    exchange_.clear_search_results();
}

QTreeWidgetItem* ResultsView::first_selected_row() const {
    QTreeWidgetItem* first = nullptr;
    int first_index = 0;
    for (QTreeWidgetItem* item : tree_->selectedItems()) {
        const int index = tree_->indexOfTopLevelItem(item);
        if (!first || index < first_index) {
            first = item;
            first_index = index;
        }
    }
    return first;
}

const SearchResult* ResultsView::record_of(const QTreeWidgetItem* row) const {
    if (!row) return nullptr;
    const QVariant id = row->data(icon_column, row_id_role);
    return id.isValid() ? exchange_.file_data_store().find(id.toULongLong()) : nullptr;
}

std::optional<SearchResult> ResultsView::selected_record() const {
    if (const SearchResult* record = record_of(first_selected_row())) return *record;
    return std::nullopt;
}

void ResultsView::copy_path() {
    const QTreeWidgetItem* row = first_selected_row();
    if (!row || row->columnCount() < column_count) return;
    // The Path column: the item's relative path, not the peer's absolute one.
    desktop_.set_clipboard_text(row->text(path_column).toStdString());
    Q_EMIT status_changed(QStringLiteral("Path copied to clipboard"));
}

void ResultsView::show_properties() {
    const SearchResult* record = nullptr;
    int record_index = 0;
    for (QTreeWidgetItem* item : tree_->selectedItems()) {
        const SearchResult* r = record_of(item);
        const int index = tree_->indexOfTopLevelItem(item);
        if (r && (!record || index < record_index)) {
            record = r;
            record_index = index;
        }
    }
    if (!record) return;

    auto* window = new QWidget(tree_->window(), Qt::Window);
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
    text->setPlainText(q(properties_text(*record)));
    layout->addWidget(text, 1);

    auto* close = new QPushButton(QStringLiteral("Close"));
    connect(close, &QPushButton::clicked, window, &QWidget::close);
    layout->addWidget(close, 0, Qt::AlignHCenter);
    window->show();
}

void ResultsView::on_double_click() {
    const QTreeWidgetItem* row = first_selected_row();
    if (!row) return;
    if (row->text(type_column) == QStringLiteral("Folder"))
        Q_EMIT download_selected_folder_requested();
    else
        Q_EMIT download_selected_file_requested();
}

void ResultsView::show_search_popup() {
    hide_search_popup();
    QWidget* main = tree_->window();
    auto* popup = new QDialog(main);
    popup->setAttribute(Qt::WA_DeleteOnClose);
    popup->setWindowTitle(QStringLiteral("Searching"));
    popup->setFixedSize(300, 100);
    popup->setModal(true);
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

    search_popup_ = popup;
    popup->show();
    // The exchange that follows holds the UI thread: paint the popup before it starts.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void ResultsView::hide_search_popup() {
    if (search_popup_) delete search_popup_.data();
    search_popup_ = nullptr;
}

}  // namespace zandrel::search
