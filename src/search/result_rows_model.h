#pragma once
// The rows of the results view: one per matching item, in the order the search inserts them,
// with the texts, the icon, the size it sorts by and the grey of members the server could not
// reach. ResultRowsOrder above it sorts on a heading click and hides what the filter left out.
#include <QAbstractTableModel>
#include <QSortFilterProxyModel>
#include <QString>
#include <array>
#include <set>
#include <string>
#include <vector>

#include "search/search_record_store.h"
#include "search/search_rows.h"

namespace zandrel::search {

class ResultRowsModel : public QAbstractTableModel {
    Q_OBJECT
  public:
    // The first column holds the icon.
    enum Column {
        icon_column = 0,
        name_column,
        type_column,
        size_column,
        peer_column,
        path_column
    };
    static constexpr int column_count = 6;
    enum Role {
        // The identifier of the row's record in the search's record store.
        row_id_role = Qt::UserRole,
        // What a heading click sorts by: the size in bytes, else the case-folded text.
        sort_key_role,
        // True once a filter left the row out.
        filtered_out_role,
        // True while the row's peer is on the ignore list: hidden, back once unignored.
        ignored_role,
    };

    using QAbstractTableModel::QAbstractTableModel;

    // A peer's names keep their characters that could disguise them (a right-to-left override
    // makes "\u202efdp.exe" look like "exe.pdf") or break the row written out visible.
    void add_row(RowId row_id, const SearchRow& row);
    void clear();
    // Rows from these peers are greyed, with a tooltip saying that the server could not reach
    // them; the list comes with every user list.
    void set_unreachable_peers(const std::set<std::string>& peer_ids);
    // Rows from these nicknames (exactly) are hidden; the list comes with every change of the
    // ignore list.
    void set_ignored_users(const std::set<std::string>& nicknames);
    // Leaves out the rows that the filter text does not show (row_shown_by_filter). Rows
    // added later show until the next filter, as they did when each key release filtered.
    void apply_filter(const QString& filter_text);

    RowId row_id(int row) const { return rows_[static_cast<std::size_t>(row)].row_id; }
    QString text(int row, int column) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

  private:
    struct Row {
        RowId row_id = 0;
        std::string peer_id;
        std::string nickname;  // as the peer sent it, to match the ignore list
        std::array<QString, column_count> texts;
        std::array<QString, column_count> folded;
        qlonglong size = 0;
        bool unreachable = false;
        bool filtered_out = false;
        bool ignored = false;
    };
    QString unreachable_tooltip(const Row& row) const;
    void rows_changed(int first_column, int last_column, const QList<int>& roles);

    std::vector<Row> rows_;
    std::set<std::string> unreachable_;
    std::set<std::string> ignored_;
};

// The order of the view: the insertion order until sort() is first called (the view calls it
// on the first heading click), then by the column's sort key; rows the filter left out and
// rows of ignored users are not shown.
class ResultRowsOrder : public QSortFilterProxyModel {
    Q_OBJECT
  public:
    explicit ResultRowsOrder(ResultRowsModel& rows, QObject* parent = nullptr);

  protected:
    bool filterAcceptsRow(int source_row, const QModelIndex& source_parent) const override;
};

}  // namespace zandrel::search
