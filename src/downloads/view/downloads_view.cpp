#include "downloads/view/downloads_view.h"

#include <QAction>
#include <QTreeWidget>
#include <QTreeWidgetItem>
#include <algorithm>

namespace zandrel::downloads {
namespace {

constexpr int column_count = 5;
// Where a row keeps the identity of its download.
constexpr int id_role = Qt::UserRole;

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
    const auto shown =
        shown_download_rows(engine_.session_downloads(), store_.download_history(), store_);
    tree_->clear();
    QList<QTreeWidgetItem*> rows;
    rows.reserve(static_cast<qsizetype>(shown.size()));
    for (const auto& s : shown) rows.append(make_row(s.id, texts_of(s.row)));
    tree_->addTopLevelItems(rows);
}

QTreeWidgetItem* DownloadsView::make_row(DownloadId id, const QStringList& values) {
    auto* row = new QTreeWidgetItem(values);
    row->setData(0, id_role, QVariant::fromValue<qulonglong>(id.value));
    return row;
}

DownloadId DownloadsView::id_of(const QTreeWidgetItem* row) {
    return DownloadId{row->data(0, id_role).toULongLong()};
}

void DownloadsView::add_download_row(DownloadId id, const QStringList& values) {
    tree_->insertTopLevelItem(0, make_row(id, values));
}

void DownloadsView::update_download_status(DownloadId id, const QString& status) {
    if (!id) return;
    for (int i = 0; i < tree_->topLevelItemCount(); ++i) {
        QTreeWidgetItem* row = tree_->topLevelItem(i);
        if (id_of(row) == id) {
            row->setText(1, status);
            return;
        }
    }
}

void DownloadsView::update_retry_action(QAction* retry) {
    auto* row = selected_row();
    const std::string refusal =
        row ? commands_.retry_refusal(id_of(row), values_of(row)) : std::string();
    retry->setEnabled(refusal.empty());
    retry->setToolTip(QString::fromStdString(refusal));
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
    commands_.remove_download_item(id_of(row), values_of(row));
    delete row;
}

void DownloadsView::open_downloaded_file() {
    if (auto* row = selected_row()) commands_.open_downloaded_file(values_of(row));
}

void DownloadsView::open_download_folder_item() {
    if (auto* row = selected_row()) commands_.open_download_folder_item(values_of(row));
}

void DownloadsView::retry_download() {
    if (auto* row = selected_row()) commands_.retry_download(id_of(row), values_of(row));
}

}  // namespace zandrel::downloads
