#include "downloads/view/downloads_view.h"

#include <QAction>
#include <QRegularExpression>
#include <QTimer>
#include <QTreeWidget>
#include <QTreeWidgetItem>
#include <algorithm>
#include <utility>

#include "base/format_file_size.h"
#include "ui/progress_cell_delegate.h"
#include "ui/sortable_tree.h"

namespace zandrel::downloads {
namespace {

constexpr int column_count = 5;
// Of the original five (File, Status, Peer, Time, Path), those used here; ours after them.
enum Column {
    file_column = 0,
    status_column = 1,
    path_column = 4,
    size_column = 5,
    speed_column,
    time_left_column,
    done_column,
    all_columns
};
// Where a row keeps the identity of its download.
constexpr int id_role = Qt::UserRole;
// Where the File and Path cells keep their value's bytes when those are not the UTF-8 that
// the text shows; the other cells' texts change as the transfer goes on.
constexpr int bytes_role = Qt::UserRole + 1;

// The share of the original text, "Downloading... 43.5%" (also with a folder's count).
std::optional<double> fraction_in(const QString& status) {
    static const QRegularExpression percent(QStringLiteral("^Downloading\\.\\.\\. ([0-9.]+)%"));
    const auto match = percent.match(status);
    if (!match.hasMatch()) return std::nullopt;
    return match.captured(1).toDouble() / 100.0;
}

QString q(const std::string& s) { return QString::fromStdString(s); }

void set_text(QTreeWidgetItem& row, int column, const QString& text) {
    if (row.text(column) != text) row.setText(column, text);
}

}  // namespace

DownloadsView::DownloadsView(QTreeWidget* tree, DownloadEngine& engine, DownloadStore& store,
                             DownloadCommands& commands, QObject* parent)
    : QObject(parent),
      tree_(tree),
      engine_(engine),
      store_(store),
      commands_(commands),
      speed_timer_(new QTimer(this)),
      status_timer_(new QTimer(this)) {
    tree_->setItemDelegateForColumn(status_column, new ui::ProgressCellDelegate(tree_));
    ui::sort_on_heading_click(*tree_);
    connect(speed_timer_, &QTimer::timeout, this, &DownloadsView::sample_speeds);
    speed_timer_->start(1000);
    connect(&engine_, &DownloadEngine::download_row_added, this, &DownloadsView::add_download_row);
    status_timer_->setSingleShot(true);
    status_timer_->setInterval(status_interval_ms);
    connect(status_timer_, &QTimer::timeout, this, &DownloadsView::show_arrived_statuses);
    connect(&engine_, &DownloadEngine::download_status_changed, this, &DownloadsView::take_status);
    // The history changes on transfer threads; the refill runs here, on the UI thread.
    connect(&store_, &DownloadStore::history_changed, this,
            &DownloadsView::update_download_history_display, Qt::QueuedConnection);
    engine_.set_view_present(true);
}

DownloadsView::~DownloadsView() { engine_.set_view_present(false); }

void DownloadsView::update_download_history_display() {
    const auto shown =
        shown_download_rows(engine_.session_downloads(), store_.download_history(), store_);
    arrived_.clear();  // the rows take the newest texts from the engine
    tree_->clear();
    QList<QTreeWidgetItem*> rows;
    rows.reserve(static_cast<qsizetype>(shown.size()));
    for (const auto& s : shown) rows.append(make_row(s.id, row_bytes(s.row), s.row.size));
    tree_->addTopLevelItems(rows);
}

QTreeWidgetItem* DownloadsView::make_row(DownloadId id, const QByteArrayList& values,
                                         std::optional<std::uint64_t> size) {
    QStringList texts;
    for (const QByteArray& value : values) texts.append(QString::fromUtf8(value));
    auto* row = new ui::SortableItem(texts);
    for (int c : {file_column, path_column})
        if (c < texts.size() && texts[c].toUtf8() != values[c])
            row->setData(c, bytes_role, values[c]);
    row->setData(0, id_role, QVariant::fromValue<qulonglong>(id.value));
    if (size && tree_->columnCount() >= all_columns)
        row->setData(size_column, ui::sort_key_role, QVariant::fromValue<qulonglong>(*size));
    show_transfer(*row);
    return row;
}

QTreeWidgetItem* DownloadsView::row_of(DownloadId id) const {
    if (!id) return nullptr;
    for (int i = 0; i < tree_->topLevelItemCount(); ++i)
        if (id_of(tree_->topLevelItem(i)) == id) return tree_->topLevelItem(i);
    return nullptr;
}

void DownloadsView::show_transfer(QTreeWidgetItem& row) {
    const QString status = row.text(status_column);
    const auto fraction = fraction_in(status);
    if (fraction)
        row.setData(status_column, ui::ProgressCellDelegate::progress_role, *fraction);
    else if (row.data(status_column, ui::ProgressCellDelegate::progress_role).isValid())
        row.setData(status_column, ui::ProgressCellDelegate::progress_role, QVariant());
    // Our columns, where the tree has them.
    if (tree_->columnCount() < all_columns) return;
    const DownloadId id = id_of(&row);
    const std::optional<DownloadEngine::Progress> progress = engine_.progress_of(id);
    // The peer's announced size once known, else what the search result said.
    std::optional<std::uint64_t> size;
    if (progress && progress->size > 0) {
        size = progress->size;
    } else if (!row.data(size_column, ui::sort_key_role).isValid() && id) {
        if (const auto queued = store_.queue_entry(id))
            if (const auto it = queued->entry.find("size");
                it != queued->entry.end() && it->is_number_unsigned() && it->get<std::uint64_t>())
                size = it->get<std::uint64_t>();
    }
    if (size) row.setData(size_column, ui::sort_key_role, QVariant::fromValue<qulonglong>(*size));
    const QVariant size_key = row.data(size_column, ui::sort_key_role);
    set_text(row, size_column,
             size_key.isValid() ? q(format_file_size(static_cast<double>(size_key.toULongLong())))
                                : QString());

    // Speed and time left only while bytes arrive; completed and failed rows show none.
    const bool moving = fraction.has_value() || status == QStringLiteral("Downloading...");
    const auto rate = rates_.find(id);
    const auto speed =
        moving && rate != rates_.end() ? rate->second.bytes_per_second() : std::optional<double>();
    set_text(row, speed_column, speed ? q(format_speed(*speed)) : QString());
    set_text(
        row, time_left_column,
        moving && progress && speed
            ? q(format_time_left(progress->size - std::min(progress->have, progress->size), speed))
            : QString());
    QString done;
    if (progress)
        done = q(format_file_size(static_cast<double>(progress->have)));
    else if (status == QStringLiteral("Completed") && size_key.isValid())
        done = row.text(size_column);
    set_text(row, done_column, done);
}

void DownloadsView::sample_speeds() {
    const auto now = RateClock::now();
    for (int i = 0; i < tree_->topLevelItemCount(); ++i) {
        QTreeWidgetItem& row = *tree_->topLevelItem(i);
        const DownloadId id = id_of(&row);
        if (!id) continue;
        if (const auto progress = engine_.progress_of(id); progress && engine_.is_running(id))
            rates_[id].add_sample(now, progress->have);
        else
            rates_.erase(id);
        show_transfer(row);
    }
}

DownloadId DownloadsView::id_of(const QTreeWidgetItem* row) {
    return DownloadId{row->data(0, id_role).toULongLong()};
}

void DownloadsView::add_download_row(DownloadId id, const QByteArrayList& values) {
    tree_->insertTopLevelItem(0, make_row(id, values));
}

void DownloadsView::take_status(DownloadId id, const QString& status) {
    arrived_[id] = status;
    if (!status_timer_->isActive()) status_timer_->start();
}

void DownloadsView::show_arrived_statuses() {
    const auto arrived = std::exchange(arrived_, {});
    for (const auto& [id, status] : arrived) update_download_status(id, status);
}

void DownloadsView::update_download_status(DownloadId id, const QString& status) {
    if (QTreeWidgetItem* row = row_of(id)) {
        row->setText(status_column, status);
        show_transfer(*row);
    }
}

void DownloadsView::update_transfer_actions(QAction* pause, QAction* resume, QAction* cancel) {
    auto* row = selected_row();
    const auto actions =
        row ? commands_.transfer_actions(id_of(row)) : DownloadCommands::TransferActions{};
    pause->setEnabled(actions.pause);
    resume->setEnabled(actions.resume);
    cancel->setEnabled(actions.cancel);
}

void DownloadsView::pause_download() {
    if (auto* row = selected_row()) commands_.pause_download(id_of(row));
}

void DownloadsView::resume_download() {
    if (auto* row = selected_row()) commands_.resume_download(id_of(row));
}

void DownloadsView::cancel_download() {
    if (auto* row = selected_row()) commands_.cancel_download(id_of(row), values_of(row));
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
    for (int c = 0; c < std::min(row->columnCount(), column_count); ++c) {
        const QVariant bytes = row->data(c, bytes_role);
        values.push_back(bytes.isValid() ? bytes.toByteArray().toStdString()
                                         : row->text(c).toStdString());
    }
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
