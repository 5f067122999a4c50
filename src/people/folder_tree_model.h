#pragma once
// The folder tree of a browsed member's shares, straight over the ShareTree: an index names a
// folder by its place in the tree's array, so no item is made for a folder until a view asks
// for it, and a million folders cost nothing before they are shown. A folder below the depth
// the peer listed says it has more (canFetchMore); the tab fetches it and grafts it in.
// UI thread.
#include <QAbstractItemModel>
#include <cstdint>
#include <memory>
#include <optional>

#include "wire/share_tree.h"

namespace zandrel::people {

class FolderTreeModel : public QAbstractItemModel {
    Q_OBJECT
  public:
    using QAbstractItemModel::QAbstractItemModel;

    void set_tree(std::shared_ptr<wire::ShareTree> tree);
    const wire::ShareTree* tree() const { return tree_.get(); }
    std::shared_ptr<const wire::ShareTree> shared_tree() const { return tree_; }

    // The folder an index names, and the index of a folder.
    std::optional<std::uint32_t> folder_of(const QModelIndex& index) const;
    QModelIndex index_of(std::uint32_t folder) const;

    // A fetch of the folder (listed by its peer below the depth asked for) arrived: `part`
    // holds it as its one root, with its path as the root's name. Its folders and files take
    // the unlisted folder's place in the tree; a tree that another holder (a worker ordering
    // its files) still reads is copied first.
    void graft(std::uint32_t folder, const wire::ShareTree& part);

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    bool hasChildren(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    bool canFetchMore(const QModelIndex& parent) const override;
    void fetchMore(const QModelIndex& parent) override;

  Q_SIGNALS:
    // A view opened a folder whose contents the peer did not send yet.
    void folder_wanted(std::uint32_t folder);
    // A graft gave the folder its files.
    void folder_filled(std::uint32_t folder);

  private:
    std::shared_ptr<wire::ShareTree> tree_;
    std::vector<bool> asked_;  // folders already wanted, by index
};

// A folder's name as the views show it: control characters visible, bytes that are not UTF-8
// as U+FFFD.
QString shown_name(const std::string& name);

}  // namespace zandrel::people
