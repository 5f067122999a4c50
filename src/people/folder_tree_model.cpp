/*
 * Presents a share tree to Qt's tree views without building any items: each index carries a
 * folder's array position as its internal id, and rows are worked out from the parent's
 * first_folder and folder_count. This relies on the roots filling the start of the array and on
 * the children of a folder lying side by side. When a view opens an unlisted folder, fetchMore
 * emits folder_wanted, and graft later adds the fetched contents. Grafting only appends to the
 * arrays, so the positions held by existing indexes stay right.
 */
#include "people/folder_tree_model.h"

#include <fmt/format.h>

#include "base/format_file_size.h"
#include "base/visible_text.h"

namespace zandrel::people {

using wire::ShareTree;

QString shown_name(const std::string& name) {
    // fromStdString puts U+FFFD for every byte that is not UTF-8.
    return QString::fromStdString(visible_text(name));
}

void FolderTreeModel::set_tree(std::shared_ptr<wire::ShareTree> tree) {
    beginResetModel();
    tree_ = std::move(tree);
    // One mark per folder, so asked_ has to grow whenever the folder array does; a new tree starts
    // with none asked for.
    asked_.assign(tree_ ? tree_->folders.size() : 0, false);
    endResetModel();
}

std::optional<std::uint32_t> FolderTreeModel::folder_of(const QModelIndex& index) const {
    if (!index.isValid() || !tree_) return std::nullopt;
    return static_cast<std::uint32_t>(index.internalId());
}

QModelIndex FolderTreeModel::index_of(std::uint32_t folder) const {
    if (!tree_ || folder >= tree_->folders.size()) return {};
    const auto parent = tree_->folders[folder].parent;
    // A root's row is its array position. Any other folder's row is its distance from its parent's
    // first child: with first_folder 10, folder 12 is row 2.
    const auto row =
        parent == ShareTree::no_parent ? folder : folder - tree_->folders[parent].first_folder;
    return createIndex(static_cast<int>(row), 0, static_cast<quintptr>(folder));
}

QModelIndex FolderTreeModel::index(int row, int column, const QModelIndex& parent) const {
    if (!tree_ || row < 0 || column != 0) return {};
    const auto r = static_cast<std::uint32_t>(row);
    if (!parent.isValid()) {
        // The first root_count places of the array are the roots, so the row serves directly as
        // the folder number.
        if (r >= tree_->root_count) return {};
        return createIndex(row, 0, static_cast<quintptr>(r));
    }
    const ShareTree::Folder& p = tree_->folders[parent.internalId()];
    if (r >= p.folder_count) return {};
    return createIndex(row, 0, static_cast<quintptr>(p.first_folder + r));
}

QModelIndex FolderTreeModel::parent(const QModelIndex& child) const {
    const auto folder = folder_of(child);
    if (!folder) return {};
    const auto parent = tree_->folders[*folder].parent;
    if (parent == ShareTree::no_parent) return {};
    return index_of(parent);
}

int FolderTreeModel::rowCount(const QModelIndex& parent) const {
    if (!tree_) return 0;
    if (!parent.isValid()) return static_cast<int>(tree_->root_count);
    // By Qt's convention only column 0 has children.
    if (parent.column() != 0) return 0;
    return static_cast<int>(tree_->folders[parent.internalId()].folder_count);
}

int FolderTreeModel::columnCount(const QModelIndex&) const { return 1; }

bool FolderTreeModel::hasChildren(const QModelIndex& parent) const {
    if (!parent.isValid()) return rowCount(parent) > 0;
    const ShareTree::Folder& f = tree_->folders[parent.internalId()];
    // An unlisted folder claims children although rowCount is 0, so that a view offers to expand
    // it and thereby gets to fetchMore.
    return f.folder_count > 0 || !f.listed;
}

QVariant FolderTreeModel::data(const QModelIndex& index, int role) const {
    const auto folder = folder_of(index);
    if (!folder) return {};
    const ShareTree::Folder& f = tree_->folders[*folder];
    if (role == Qt::DisplayRole) return shown_name(f.name);
    if (role == Qt::ToolTipRole)
        return QString::fromStdString(
            fmt::format("{}\n{} files, {}", visible_text(tree_->folder_path(*folder)),
                        f.total_files, format_file_size(static_cast<double>(f.total_size))));
    return {};
}

QVariant FolderTreeModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section == 0)
        return QStringLiteral("Folders");
    return {};
}

bool FolderTreeModel::canFetchMore(const QModelIndex& parent) const {
    const auto folder = folder_of(parent);
    // The invisible root names no folder and so has nothing to fetch; the roots are all present
    // from set_tree on.
    return folder && !tree_->folders[*folder].listed && !asked_[*folder];
}

void FolderTreeModel::fetchMore(const QModelIndex& parent) {
    if (!canFetchMore(parent)) return;
    const auto folder = *folder_of(parent);
    // Marked before the signal, so a view that asks again while the request is being handled does
    // not cause a second one. The mark stays until set_tree.
    asked_[folder] = true;
    Q_EMIT folder_wanted(folder);
}

// The part's root merges into the existing folder, which keeps its number, and everything else is
// appended. A folder already listed, or a part without exactly one root, leaves the tree as it
// was.
void FolderTreeModel::graft(std::uint32_t folder, const wire::ShareTree& part) {
    if (!tree_ || folder >= tree_->folders.size() || tree_->folders[folder].listed ||
        part.root_count != 1 || part.folders.empty())
        return;
    // Indexes hold folder numbers and not pointers, so they remain valid on the copy.
    if (tree_.use_count() > 1) tree_ = std::make_shared<ShareTree>(*tree_);
    ShareTree& tree = *tree_;
    // The part's folders after the root go to the end of the array, in their order, so the
    // children of each stay side by side.
    const auto base = static_cast<std::uint32_t>(tree.folders.size());
    const auto file_base = static_cast<std::uint32_t>(tree.files.size());
    // Translates a folder number of the part into one of this tree. With base 100 and folder 7,
    // the part's 0 becomes 7, 1 becomes 100 and 4 becomes 103.
    const auto moved = [&](std::uint32_t i) { return i == 0 ? folder : base + i - 1; };
    for (std::size_t i = 1; i < part.folders.size(); ++i) {
        ShareTree::Folder f = part.folders[i];
        f.parent = moved(f.parent);
        // Without children first_folder refers to nothing, so it is left alone.
        if (f.folder_count > 0) f.first_folder = moved(f.first_folder);
        f.first_file += file_base;
        tree.folders.push_back(std::move(f));
    }
    tree.files.insert(tree.files.end(), part.files.begin(), part.files.end());
    // The new folders start as not asked for, so those that are themselves unlisted can be fetched
    // and grafted in turn.
    asked_.resize(tree.folders.size(), false);

    const ShareTree::Folder& root = part.folders[0];
    const QModelIndex at = index_of(folder);
    // Taken only after the appends, because growing the vector may move its elements and leave an
    // earlier reference dangling.
    ShareTree::Folder& target = tree.folders[folder];
    target.first_file = file_base + root.first_file;
    target.file_count = root.file_count;
    target.listed = root.listed;
    if (root.folder_count > 0) {
        // Qt needs the row count to change between the begin and end calls, so folder_count is
        // written only there. Three subfolders announce rows 0 to 2. With no subfolders the whole
        // step is skipped, as an empty range may not be announced.
        beginInsertRows(at, 0, static_cast<int>(root.folder_count) - 1);
        target.first_folder = moved(root.first_folder);
        target.folder_count = root.folder_count;
        endInsertRows();
    }
    Q_EMIT dataChanged(at, at);
    // Emitted last, when the tree and the announced rows agree, so a receiver can read the
    // folder's contents straight away.
    Q_EMIT folder_filled(folder);
}

}  // namespace zandrel::people
