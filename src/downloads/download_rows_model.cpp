/*
 * Keeps the table's rows in step with the engine and the store. A refill rebuilds them all from
 * both; between refills, new downloads are inserted at the top, status texts are gathered and
 * shown in batches, and a timer samples speeds. Each of these paths ends in show_transfer, which
 * derives the bar and the added columns from a row's status text and its transfer's progress, so
 * those cells are not set anywhere else. The rows stay empty until the first refill or added
 * download.
 */
#include "downloads/download_rows_model.h"

#include <QRegularExpression>
#include <QTimer>
#include <algorithm>
#include <array>
#include <utility>

#include "base/format_file_size.h"
#include "downloads/download_rows.h"
#include "rows/item_roles.h"

namespace zandrel::downloads {
namespace {

using Model = DownloadRowsModel;

// Indexed by Column, so the order must follow that enum.
const std::array<const char*, Model::column_count> headings{
    "File", "Status", "Peer", "Time", "Path", "Size", "Speed", "Time left", "Done"};

// The share in a status text, "Downloading... 43.5%" (also with a folder's count).
std::optional<double> fraction_in(const QString& status) {
    // Anchored at the start only, so text after the percent sign is ignored: "Downloading... 43.5%
    // (2/7)" gives 0.435.
    static const QRegularExpression percent(QStringLiteral("^Downloading\\.\\.\\. ([0-9.]+)%"));
    const auto match = percent.match(status);
    if (!match.hasMatch()) return std::nullopt;
    return match.captured(1).toDouble() / 100.0;
}

QString q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

DownloadRowsModel::DownloadRowsModel(DownloadEngine& engine, DownloadStore& store, QObject* parent)
    : QAbstractTableModel(parent),
      engine_(engine),
      store_(store),
      speed_timer_(new QTimer(this)),
      status_timer_(new QTimer(this)) {
    connect(speed_timer_, &QTimer::timeout, this, &DownloadRowsModel::sample_speeds);
    speed_timer_->start(1000);
    connect(&engine_, &DownloadEngine::download_row_added, this, &DownloadRowsModel::add_row);
    // Single shot: take_status starts it again when a text arrives, so it does not run while
    // nothing changes.
    status_timer_->setSingleShot(true);
    status_timer_->setInterval(status_interval_ms);
    connect(status_timer_, &QTimer::timeout, this, &DownloadRowsModel::show_arrived_statuses);
    connect(&engine_, &DownloadEngine::download_status_changed, this,
            &DownloadRowsModel::take_status);
    // The history changes on transfer threads; the refill runs here, on the UI thread.
    connect(&store_, &DownloadStore::history_changed, this, &DownloadRowsModel::refill,
            Qt::QueuedConnection);
    engine_.set_view_present(true);
}

DownloadRowsModel::~DownloadRowsModel() { engine_.set_view_present(false); }

int DownloadRowsModel::rowCount(const QModelIndex& parent) const {
    // The cells of a table have no children, so a valid parent has no rows.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int DownloadRowsModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : column_count;
}

QVariant DownloadRowsModel::data(const QModelIndex& index, int role) const {
    // Refuses an index that is invalid or belongs to another model, which keeps the lookup into
    // rows_ in range.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Row& row = rows_[static_cast<std::size_t>(index.row())];
    const int column = index.column();
    if (role == Qt::DisplayRole) return row.texts.value(column);
    if (role == item_roles::progress && column == status_column && row.fraction)
        return *row.fraction;
    // Sorting needs the byte count itself, since as text "10" comes before "9".
    if (role == item_roles::sort_key && column == size_column && row.size)
        return QVariant::fromValue<qulonglong>(*row.size);
    return {};
}

QVariant DownloadRowsModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= column_count) return {};
    if (role == Qt::DisplayRole)
        return QString::fromUtf8(headings[static_cast<std::size_t>(section)]);
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter));
    return {};
}

DownloadId DownloadRowsModel::id_at(int row) const {
    // A row out of range, negative ones included, throws from at().
    return rows_.at(static_cast<std::size_t>(row)).id;
}

RowValues DownloadRowsModel::values_at(int row) const {
    const Row& r = rows_.at(static_cast<std::size_t>(row));
    RowValues values;
    // File and Path come from the stored bytes because decoding may have replaced some of them.
    // The others come from the texts, since set_status changes only the text and leaves values at
    // the older status.
    for (int c = 0; c < record_column_count; ++c)
        values.push_back(c == file_column || c == path_column ? r.values[c].toStdString()
                                                              : r.texts[c].toStdString());
    return values;
}

bool DownloadRowsModel::removeRows(int row, int count, const QModelIndex& parent) {
    // A range that does not fit entirely is refused whole. Only the rows here go: a later refill
    // brings back those that the engine or the store still lists.
    if (parent.isValid() || row < 0 || count < 1 || row + count > rowCount()) return false;
    beginRemoveRows({}, row, row + count - 1);
    rows_.erase(rows_.begin() + row, rows_.begin() + row + count);
    endRemoveRows();
    return true;
}

void DownloadRowsModel::refill() {
    const auto shown =
        shown_download_rows(engine_.session_downloads(), store_.download_history(), store_);
    arrived_.clear();  // the rows take the newest texts from the engine
    beginResetModel();
    // rates_ is left alone, so running transfers keep their measured speed across a refill.
    rows_.clear();
    rows_.reserve(shown.size());
    for (const auto& s : shown) rows_.push_back(make_row(s.id, row_bytes(s.row), s.row.size));
    endResetModel();
}

DownloadRowsModel::Row DownloadRowsModel::make_row(DownloadId id, const QByteArrayList& values,
                                                   std::optional<std::uint64_t> size) {
    Row row;
    row.id = id;
    // Cutting and padding give each row exactly the record's values, and the texts one string per
    // column, so that columns can be used as indexes without further checks.
    row.values = values.first(std::min<qsizetype>(values.size(), record_column_count));
    while (row.values.size() < record_column_count) row.values.append(QByteArray());
    for (const QByteArray& value : row.values) row.texts.append(QString::fromUtf8(value));
    while (row.texts.size() < column_count) row.texts.append(QString());
    row.size = size;
    // Must come after the padding, because it writes to the added columns by index.
    show_transfer(row);
    return row;
}

int DownloadRowsModel::row_of(DownloadId id) const {
    // Rows whose queue entry is gone share the empty id, so looking for it would hit an unrelated
    // row.
    if (!id) return -1;
    const auto it =
        std::find_if(rows_.begin(), rows_.end(), [id](const Row& r) { return r.id == id; });
    return it == rows_.end() ? -1 : static_cast<int>(it - rows_.begin());
}

void DownloadRowsModel::show_transfer(Row& row) const {
    const QString& status = row.texts[status_column];
    row.fraction = fraction_in(status);
    const std::optional<DownloadEngine::Progress> progress = engine_.progress_of(row.id);
    // The peer's announced size once known, else what the search result said.
    if (progress && progress->size > 0) {
        row.size = progress->size;
    } else if (!row.size && row.id) {
        // Asked only while the row has no size; a queued size of 0 counts as unknown.
        if (const auto queued = store_.queue_entry(row.id))
            if (const auto it = queued->entry.find("size");
                it != queued->entry.end() && it->is_number_unsigned() && it->get<std::uint64_t>())
                row.size = it->get<std::uint64_t>();
    }
    row.texts[size_column] =
        row.size ? q(format_file_size(static_cast<double>(*row.size))) : QString();

    // Speed and time left only while bytes arrive; completed and failed rows show none.
    const bool moving = row.fraction.has_value() || status == QStringLiteral("Downloading...");
    const auto rate = rates_.find(row.id);
    const auto speed =
        moving && rate != rates_.end() ? rate->second.bytes_per_second() : std::optional<double>();
    row.texts[speed_column] = speed ? q(format_speed(*speed)) : QString();
    // The received bytes are capped at the size: 400 of 1000 leaves 600, and 1200 of 1000 leaves 0
    // where a plain subtraction would go below zero.
    row.texts[time_left_column] =
        moving && progress && speed
            ? q(format_time_left(progress->size - std::min(progress->have, progress->size), speed))
            : QString();
    QString done;
    if (progress)
        done = q(format_file_size(static_cast<double>(progress->have)));
    else if (status == QStringLiteral("Completed") && row.size)
        done = row.texts[size_column];
    row.texts[done_column] = done;
}

// The row is taken by value because sample_speeds passes the stored element itself, and the
// comparison needs the old texts intact. An unchanged row emits nothing, so idle rows cause no
// repaint each second.
void DownloadRowsModel::update_row(int index, Row row) {
    show_transfer(row);
    Row& shown = rows_[static_cast<std::size_t>(index)];
    if (row == shown) return;
    shown = std::move(row);
    Q_EMIT dataChanged(this->index(index, 0), this->index(index, column_count - 1));
}

void DownloadRowsModel::sample_speeds() {
    const auto now = RateClock::now();
    for (int i = 0; i < rowCount(); ++i) {
        const DownloadId id = rows_[static_cast<std::size_t>(i)].id;
        if (!id) continue;
        // A transfer that has stopped loses its samples, so a resumed one is not averaged over the
        // pause. The row is updated either way, which also clears its last speed.
        if (const auto progress = engine_.progress_of(id); progress && engine_.is_running(id))
            rates_[id].add_sample(now, progress->have);
        else
            rates_.erase(id);
        update_row(i, rows_[static_cast<std::size_t>(i)]);
    }
}

void DownloadRowsModel::add_row(DownloadId id, const QByteArrayList& values) {
    Row row = make_row(id, values, std::nullopt);
    beginInsertRows({}, 0, 0);
    rows_.insert(rows_.begin(), std::move(row));
    endInsertRows();
}

void DownloadRowsModel::take_status(DownloadId id, const QString& status) {
    arrived_[id] = status;
    // A running timer is not restarted, as a steady stream of texts would then postpone the
    // display for ever. Texts at 0, 20 and 40 ms are shown once, at about 50 ms, with the last
    // one.
    if (!status_timer_->isActive()) status_timer_->start();
}

void DownloadRowsModel::show_arrived_statuses() {
    // Taking the map out first leaves arrived_ empty for new texts and keeps the loop on a map
    // that nothing else changes.
    const auto arrived = std::exchange(arrived_, {});
    for (const auto& [id, status] : arrived) set_status(id, status);
}

void DownloadRowsModel::set_status(DownloadId id, const QString& status) {
    const int index = row_of(id);
    // A text for a download without a row is dropped.
    if (index < 0) return;
    Row row = rows_[static_cast<std::size_t>(index)];
    row.texts[status_column] = status;
    update_row(index, std::move(row));
}

}  // namespace zandrel::downloads
