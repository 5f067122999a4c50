/*
 * Mirrors the upload list into rows_, the copy a Qt view reads, and tells the view exactly which
 * rows came, went or changed. A change in the list starts a one-shot timer; its timeout, the
 * one-second speed timer and clear_finished each lead to refresh. That takes a snapshot, lines up
 * the row ids through follow_ids and then compares the contents row by row. Cell texts are made on
 * demand from rows_ and the nickname map.
 */
#include "peer/upload_rows_model.h"

#include <QTimer>
#include <algorithm>
#include <utility>

#include "base/format_file_size.h"
#include "rows/item_roles.h"

namespace zandrel::peer {
namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

double fraction_of(const UploadRow& row) {
    // Avoids a division by zero: an empty file stands at 0 while sending and at 1 once completed.
    if (row.total_bytes == 0) return row.state == UploadState::completed ? 1.0 : 0.0;
    return static_cast<double>(row.sent_bytes) / static_cast<double>(row.total_bytes);
}

// The id is left out because refresh compares rows only after follow_ids has matched their ids.
bool same_cells(const UploadRow& a, const UploadRow& b) {
    return a.peer_host == b.peer_host && a.name == b.name && a.total_bytes == b.total_bytes &&
           a.sent_bytes == b.sent_bytes && a.state == b.state && a.reason == b.reason &&
           a.bytes_per_second == b.bytes_per_second;
}

}  // namespace

UploadRowsModel::UploadRowsModel(UploadList& uploads, QObject* parent)
    : QAbstractTableModel(parent),
      uploads_(uploads),
      speed_timer_(new QTimer(this)),
      refresh_timer_(new QTimer(this)) {
    refresh_timer_->setSingleShot(true);
    refresh_timer_->setInterval(refresh_interval_ms);
    connect(refresh_timer_, &QTimer::timeout, this, &UploadRowsModel::refresh);
    connect(&uploads_, &UploadList::changed, this, [this] {
        // A running timer is left alone. Restarting it at each change would push the refresh back
        // for as long as changes came less than 50 ms apart.
        if (!refresh_timer_->isActive()) refresh_timer_->start();
    });
    connect(speed_timer_, &QTimer::timeout, this, [this] {
        // sample_speeds emits no signal, so the new speeds reach the rows only through the refresh
        // that follows.
        uploads_.sample_speeds();
        refresh();
    });
    speed_timer_->start(1000);
}

int UploadRowsModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int UploadRowsModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : column_count;
}

QVariant UploadRowsModel::data(const QModelIndex& index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const UploadRow& row = rows_[static_cast<std::size_t>(index.row())];
    if (role == Qt::DisplayRole) return text_of(row, index.column());
    // The same value appears twice in this column: 512 of 2048 bytes gives 0.25 here and "25.0%"
    // as the display text.
    if (role == item_roles::progress && index.column() == progress_column) return fraction_of(row);
    return {};
}

QVariant UploadRowsModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    switch (section) {
        case peer_column:
            return QStringLiteral("Peer");
        case file_column:
            return QStringLiteral("File");
        case progress_column:
            return QStringLiteral("Progress");
        case speed_column:
            return QStringLiteral("Speed");
        case status_column:
            return QStringLiteral("Status");
        default:
            return {};
    }
}

QString UploadRowsModel::text_of(const UploadRow& row, int column) const {
    switch (column) {
        case peer_column: {
            const auto it = nickname_by_address_.find(row.peer_host);
            return q(it == nickname_by_address_.end() ? row.peer_host : it->second);
        }
        case file_column:
            return q(row.name);
        case progress_column:
            return QStringLiteral("%1%").arg(fraction_of(row) * 100.0, 0, 'f', 1);
        case speed_column:
            return row.state == UploadState::sending && row.bytes_per_second
                       ? q(format_speed(*row.bytes_per_second))
                       : QString();
        case status_column:
            return q(upload_status_text(row));
        default:
            return {};
    }
}

void UploadRowsModel::set_user_addresses(std::map<std::string, std::string> nickname_by_address) {
    nickname_by_address_ = std::move(nickname_by_address);
    // Nicknames are no part of UploadRow, so refresh would see no difference; the whole Peer
    // column is announced here instead. With no rows the last index would be -1, hence the test.
    if (!rows_.empty())
        Q_EMIT dataChanged(index(0, peer_column),
                           index(static_cast<int>(rows_.size()) - 1, peer_column));
    refresh();
}

void UploadRowsModel::clear_finished() {
    uploads_.clear_finished();
    // The list's signal would only start the timer; refreshing here removes the rows without that
    // wait.
    refresh();
}

void UploadRowsModel::refresh() {
    const std::vector<UploadRow> rows = uploads_.rows();
    // Has to come first: afterwards rows_ and rows have the same length and the same id at each
    // position, which the indexing below relies on.
    follow_ids(rows);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (same_cells(rows_[i], rows[i])) continue;
        rows_[i] = rows[i];
        const int r = static_cast<int>(i);
        Q_EMIT dataChanged(index(r, 0), index(r, column_count - 1));
    }
}

void UploadRowsModel::follow_ids(const std::vector<UploadRow>& rows) {
    const auto listed = [&rows](UploadId id) {
        return std::any_of(rows.begin(), rows.end(),
                           [id](const UploadRow& r) { return r.id == id; });
    };
    // Going from the bottom up, a removal shifts only rows that have already been checked.
    for (int i = static_cast<int>(rows_.size()) - 1; i >= 0; --i) {
        if (listed(rows_[static_cast<std::size_t>(i)].id)) continue;
        beginRemoveRows({}, i, i);
        rows_.erase(rows_.begin() + i);
        endRemoveRows();
    }
    // What is left keeps the list's order, so each row the list gained goes where it stands.
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // With 7, 5 shown and 8, 7, 5 listed, position 0 differs and 8 is inserted there; 7 and 5
        // then match at 1 and 2. This needs unique ids and the same relative order on both sides.
        if (i < rows_.size() && rows_[i].id == rows[i].id) continue;
        const int r = static_cast<int>(i);
        beginInsertRows({}, r, r);
        rows_.insert(rows_.begin() + r, rows[i]);
        endInsertRows();
    }
}

}  // namespace zandrel::peer
