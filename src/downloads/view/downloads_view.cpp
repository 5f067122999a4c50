#include "downloads/view/downloads_view.h"

#include <QTreeWidget>
#include <QTreeWidgetItem>
#include <algorithm>

namespace zandrel::downloads {
namespace {

constexpr int column_count = 5;

QStringList texts_of(const DownloadRow& row) {
    return {QString::fromStdString(row.file), QString::fromStdString(row.status),
            QString::fromStdString(row.peer), QString::fromStdString(row.time),
            QString::fromStdString(row.path)};
}

}  // namespace

DownloadsView::DownloadsView(QTreeWidget* tree, DownloadEngine& engine, DownloadStore& store,
                             DownloadCommands& commands, QObject* parent)
    : QObject(parent), tree_(tree), engine_(engine), store_(store), commands_(commands) {
    connect(&engine_, &DownloadEngine::download_row_added, this, &DownloadsView::add_download_row);
    connect(&engine_, &DownloadEngine::download_status_changed, this,
            &DownloadsView::update_download_status);
    // The history changes on transfer threads; the refill runs here, on the UI thread.
    connect(&store_, &DownloadStore::history_changed, this,
            &DownloadsView::update_download_history_display, Qt::QueuedConnection);
    engine_.set_view_present(true);
}

DownloadsView::~DownloadsView() { engine_.set_view_present(false); }

void DownloadsView::update_download_history_display() {
    const auto history = store_.download_history();
    tree_->clear();
    QList<QTreeWidgetItem*> rows;
    rows.reserve(static_cast<qsizetype>(history.size()));
    for (const auto& entry : history)
        rows.append(new QTreeWidgetItem(texts_of(history_row(entry))));
    tree_->addTopLevelItems(rows);
}

void DownloadsView::add_download_row(const QStringList& values) {
    tree_->addTopLevelItem(new QTreeWidgetItem(values));
}

void DownloadsView::update_download_status(const QString& file_name, const QString& status) {
    for (int i = 0; i < tree_->topLevelItemCount(); ++i) {
        QTreeWidgetItem* row = tree_->topLevelItem(i);
        if (row->text(0) == file_name) {
            row->setText(1, status);
            return;
        }
    }
}

QTreeWidgetItem* DownloadsView::selected_row() const {
    const auto selected = tree_->selectedItems();
    return selected.isEmpty() ? nullptr : selected.front();
}

RowValues DownloadsView::values_of(const QTreeWidgetItem* row) {
    RowValues values;
    for (int c = 0; c < std::min(row->columnCount(), column_count); ++c)
        values.push_back(row->text(c).toStdString());
    return values;
}

void DownloadsView::on_download_double_click() {
    if (auto* row = selected_row()) commands_.on_download_double_click(values_of(row));
}

void DownloadsView::remove_download_item() {
    auto* row = selected_row();
    if (!row) return;
    commands_.remove_download_item(values_of(row));
    delete row;
}

void DownloadsView::open_downloaded_file() {
    if (auto* row = selected_row()) commands_.open_downloaded_file(values_of(row));
}

void DownloadsView::open_download_folder_item() {
    if (auto* row = selected_row()) commands_.open_download_folder_item(values_of(row));
}

void DownloadsView::retry_download() {
    if (auto* row = selected_row()) commands_.retry_download(values_of(row));
}

}  // namespace zandrel::downloads
