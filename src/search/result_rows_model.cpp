/*
 * Holds the search results as a flat table and decides, through a proxy, which rows a view shows
 * and in what order. Texts, folded texts and flags are worked out when a row is added or a list or
 * filter changes, so data() mostly just reads them. The unreachable and ignored sets outlive the
 * rows and apply to later ones too. A changed flag reaches the proxy through dataChanged, after
 * which it tests the rows again.
 */
#include "search/result_rows_model.h"

#include <QBrush>
#include <QGuiApplication>
#include <QPalette>

#include "base/visible_text.h"

namespace zandrel::search {

namespace {

QString q(const std::string& text) { return QString::fromStdString(text); }

// Indexed by the Column values, so an entry must move together with its column.
const std::array<const char*, ResultRowsModel::column_count> headings{"",     "Name", "Type",
                                                                      "Size", "Peer", "Path"};

}  // namespace

// The peer's identifier and nickname are kept raw beside the display texts, because the two sets
// are matched against the raw forms.
void ResultRowsModel::add_row(RowId row_id, const SearchRow& row) {
    Row r;
    r.row_id = row_id;
    r.peer_id = row.peer_id;
    r.nickname = row.peer_nickname;
    r.ignored = ignored_.count(r.nickname) > 0;
    r.texts = {q(row.icon),
               q(visible_text(row.display_name)),
               q(row.display_type),
               q(row.size_display),
               q(visible_text(row.peer_nickname)),
               q(visible_text(row.relative_path))};
    // Folded once per row, so that a sort does not fold at each comparison.
    for (std::size_t c = 0; c < r.texts.size(); ++c) r.folded[c] = r.texts[c].toCaseFolded();
    r.size = row.file_data.size;
    r.unreachable = unreachable_.count(r.peer_id) > 0;
    const int at = rowCount();
    // The insertion must be announced before the vector grows; with 3 rows present, the new one is
    // announced as rows 3 to 3.
    beginInsertRows({}, at, at);
    rows_.push_back(std::move(r));
    endInsertRows();
}

void ResultRowsModel::clear() {
    if (rows_.empty()) return;
    beginResetModel();
    rows_.clear();
    endResetModel();
}

void ResultRowsModel::set_unreachable_peers(const std::set<std::string>& peer_ids) {
    if (peer_ids == unreachable_) return;
    unreachable_ = peer_ids;
    for (Row& r : rows_) r.unreachable = unreachable_.count(r.peer_id) > 0;
    // data() derives the grey and the tooltip from the flag whichever column is asked, so the
    // whole width is reported.
    rows_changed(icon_column, path_column, {Qt::ForegroundRole, Qt::ToolTipRole});
}

void ResultRowsModel::set_ignored_users(const std::set<std::string>& nicknames) {
    if (nicknames == ignored_) return;
    ignored_ = nicknames;
    for (Row& r : rows_) r.ignored = ignored_.count(r.nickname) > 0;
    // One column is enough, since filterAcceptsRow reads the flag from the icon column.
    rows_changed(icon_column, icon_column, {ignored_role});
}

// Each call judges the full set of rows anew, so a looser text brings rows back. The filter sees
// the five texts from name to path, not the icon.
void ResultRowsModel::apply_filter(const QString& filter_text) {
    QStringList columns;
    for (Row& r : rows_) {
        columns.clear();
        for (int c = name_column; c <= path_column; ++c)
            columns.append(r.texts[static_cast<std::size_t>(c)]);
        r.filtered_out = !row_shown_by_filter(columns, filter_text);
    }
    rows_changed(icon_column, icon_column, {filtered_out_role});
}

void ResultRowsModel::rows_changed(int first_column, int last_column, const QList<int>& roles) {
    // Without rows the last index would be row -1, hence the early return.
    if (rows_.empty()) return;
    Q_EMIT dataChanged(index(0, first_column), index(rowCount() - 1, last_column), roles);
}

QString ResultRowsModel::text(int row, int column) const {
    return rows_[static_cast<std::size_t>(row)].texts[static_cast<std::size_t>(column)];
}

int ResultRowsModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int ResultRowsModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : column_count;
}

QString ResultRowsModel::unreachable_tooltip(const Row& row) const {
    // Such a member connects to the downloader instead, which needs the downloader's port open.
    return QStringLiteral(
               "The server could not reach %1's port: downloads from them work only "
               "while your own port is open")
        .arg(row.texts[peer_column]);
}

// The index must be this model's own: one from the proxy fails checkIndex and gets an empty value,
// so map it to the source first.
QVariant ResultRowsModel::data(const QModelIndex& index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Row& r = rows_[static_cast<std::size_t>(index.row())];
    const auto column = static_cast<std::size_t>(index.column());
    switch (role) {
        case Qt::DisplayRole:
            return r.texts[column];
        case Qt::ToolTipRole:
            return r.unreachable ? QVariant(unreachable_tooltip(r)) : QVariant();
        case Qt::ForegroundRole:
            // The application's grey: the view's own palette takes its style sheet's black
            // for every state.
            return r.unreachable ? QVariant(QGuiApplication::palette().brush(QPalette::Disabled,
                                                                             QPalette::Text))
                                 : QVariant();
        case row_id_role:
            return QVariant::fromValue<qulonglong>(r.row_id);
        case sort_key_role:
            // The size goes out as a number, so 900 sorts before 1000; as text, "1000" would come
            // first.
            return index.column() == size_column ? QVariant(r.size) : QVariant(r.folded[column]);
        case filtered_out_role:
            return r.filtered_out;
        case ignored_role:
            return r.ignored;
        default:
            return {};
    }
}

QVariant ResultRowsModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= column_count) return {};
    if (role == Qt::DisplayRole)
        return QString::fromUtf8(headings[static_cast<std::size_t>(section)]);
    if (role == Qt::TextAlignmentRole)
        return static_cast<int>((section == size_column ? Qt::AlignRight : Qt::AlignLeft) |
                                Qt::AlignVCenter);
    return {};
}

ResultRowsOrder::ResultRowsOrder(ResultRowsModel& rows, QObject* parent)
    : QSortFilterProxyModel(parent) {
    setSourceModel(&rows);
    setSortRole(ResultRowsModel::sort_key_role);
}

// The two flags are independent: a row that passes the filter stays hidden while its peer is
// ignored.
bool ResultRowsOrder::filterAcceptsRow(int source_row, const QModelIndex& source_parent) const {
    const QModelIndex row =
        sourceModel()->index(source_row, ResultRowsModel::icon_column, source_parent);
    return !row.data(ResultRowsModel::filtered_out_role).toBool() &&
           !row.data(ResultRowsModel::ignored_role).toBool();
}

}  // namespace zandrel::search
