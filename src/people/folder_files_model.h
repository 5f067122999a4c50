#pragma once
// What one folder of a browsed member holds, as the right-hand list shows it: its folders
// first, each with its size and file count beneath, then its files, in the peer's order until
// a heading is clicked. FolderFilesOrder above it sorts by the rows' sort keys and shows only
// the rows whose name holds the filter text. UI thread.
#include <QAbstractTableModel>
#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

#include "rows/sort_key_proxy.h"
#include "shares/shared_item.h"
#include "wire/share_tree.h"

namespace zandrel::people {

class FolderFilesModel : public QAbstractTableModel {
    Q_OBJECT
  public:
    enum Column { name_column = 0, size_column, files_column };
    static constexpr int column_count = 3;
    // The row's name folded for the filter.
    static constexpr int folded_name_role = Qt::UserRole + 1;

    using QAbstractTableModel::QAbstractTableModel;

    // The rows of `folder` in `tree` (which must outlive them); none for a null tree.
    void show_folder(const wire::ShareTree* tree, std::optional<std::uint32_t> folder);
    std::optional<std::uint32_t> folder() const { return folder_; }

    bool is_folder(int row) const;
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

  private:
    const wire::ShareTree* tree_ = nullptr;
    std::optional<std::uint32_t> folder_;
    std::vector<QString> names_;   // shown, by row
    std::vector<QString> folded_;  // case-folded, for the filter
};

// A folder (or the whole tree, for none) as a shared item: its path on the peer, its total
// size and its path below its shared folder.
SharedItem folder_item(const wire::ShareTree& tree, std::uint32_t folder);

class FolderFilesOrder : public SortKeyProxy {
    Q_OBJECT
  public:
    explicit FolderFilesOrder(FolderFilesModel& rows, QObject* parent = nullptr);
    // Rows whose shown name contains the text, in any letter case; empty: every row.
    void set_filter_text(const QString& text);

  protected:
    bool filterAcceptsRow(int source_row, const QModelIndex& source_parent) const override;

  private:
    QString filter_;
};

}  // namespace zandrel::people
