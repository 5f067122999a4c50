#pragma once
// What one folder of a browsed member holds, as the right-hand list shows it: its folders
// first, each with its size and file count beneath, then its files, in the peer's order until
// a heading is clicked. The model sorts and filters itself: a folder of up to
// `ordered_at_once` rows at once, a bigger one on a worker thread whose order replaces the
// shown one when it is ready, so a folder of a million files never stalls the window (a sort
// proxy compares on the UI thread: 100,000 rows took over 200 ms). UI thread.
#include <QAbstractTableModel>
#include <QString>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "shares/shared_item.h"
#include "wire/share_tree.h"

namespace zandrel::people {

class FolderFilesModel : public QAbstractTableModel {
    Q_OBJECT
  public:
    enum Column { name_column = 0, size_column, files_column };
    static constexpr int column_count = 3;
    static constexpr std::size_t default_ordered_at_once = 20'000;

    using QAbstractTableModel::QAbstractTableModel;

    // The rows of `folder` in `tree`; none for a null tree. The sort and the filter stay.
    void show_folder(std::shared_ptr<const wire::ShareTree> tree,
                     std::optional<std::uint32_t> folder);
    std::optional<std::uint32_t> folder() const { return folder_; }
    // Rows whose shown name contains the text, in any letter case; empty: every row.
    void set_filter_text(const QString& text);
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;
    // Folders with more rows than this are ordered on a worker thread.
    void set_ordered_at_once(std::size_t rows) { ordered_at_once_ = rows; }
    // A worker's order is still to come.
    bool ordering() const { return ordering_; }

    // The row's folder in the tree, for a folder row.
    std::optional<std::uint32_t> child_folder(int row) const;
    // The row as a shared item of the peer: its path there, size, path below its shared
    // folder, and type.
    SharedItem item(int row) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

  Q_SIGNALS:
    // The rows shown follow the folder, the sort and the filter asked for last.
    void ordered();

  private:
    struct Wanted {
        std::optional<int> column;  // none: the peer's order
        Qt::SortOrder order = Qt::AscendingOrder;
        QString filter;  // folded
    };
    // The folder's entries (its folders, then its files) in the order and under the filter.
    static std::vector<std::uint32_t> order_of(const wire::ShareTree& tree, std::uint32_t folder,
                                               const Wanted& wanted);
    void reorder(bool rows_change);
    void apply(std::vector<std::uint32_t> order, bool rows_change);
    std::size_t entry_count() const;

    std::shared_ptr<const wire::ShareTree> tree_;
    std::optional<std::uint32_t> folder_;
    std::vector<std::uint32_t> rows_;  // the entry each row shows
    Wanted wanted_;
    std::size_t ordered_at_once_ = default_ordered_at_once;
    std::uint64_t generation_ = 0;
    bool ordering_ = false;
    bool pending_rows_change_ = false;
};

// A folder as a shared item: its path on the peer, its total size and its path below its
// shared folder.
SharedItem folder_item(const wire::ShareTree& tree, std::uint32_t folder);

}  // namespace zandrel::people
