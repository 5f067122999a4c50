#include "people/folder_files_model.h"

#include "base/format_file_size.h"
#include "people/folder_tree_model.h"
#include "rows/item_roles.h"

namespace zandrel::people {
namespace {

std::string joined(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    return folder.back() == '/' ? folder + name : folder + '/' + name;
}

}  // namespace

SharedItem folder_item(const wire::ShareTree& tree, std::uint32_t folder) {
    const wire::ShareTree::Folder& f = tree.folders[folder];
    return {tree.folder_path(folder), static_cast<std::int64_t>(f.total_size),
            tree.relative_path(folder), "folder"};
}

void FolderFilesModel::show_folder(const wire::ShareTree* tree,
                                   std::optional<std::uint32_t> folder) {
    beginResetModel();
    tree_ = tree;
    folder_ = tree ? folder : std::nullopt;
    names_.clear();
    folded_.clear();
    if (tree_ && folder_) {
        const wire::ShareTree::Folder& f = tree_->folders[*folder_];
        names_.reserve(f.folder_count + f.file_count);
        for (std::uint32_t i = 0; i < f.folder_count; ++i)
            names_.push_back(shown_name(tree_->folders[f.first_folder + i].name));
        for (std::uint32_t i = 0; i < f.file_count; ++i)
            names_.push_back(shown_name(tree_->files[f.first_file + i].name));
        folded_.reserve(names_.size());
        for (const QString& name : names_) folded_.push_back(name.toCaseFolded());
    }
    endResetModel();
}

bool FolderFilesModel::is_folder(int row) const { return child_folder(row).has_value(); }

std::optional<std::uint32_t> FolderFilesModel::child_folder(int row) const {
    if (!tree_ || !folder_ || row < 0) return std::nullopt;
    const wire::ShareTree::Folder& f = tree_->folders[*folder_];
    const auto r = static_cast<std::uint32_t>(row);
    if (r >= f.folder_count) return std::nullopt;
    return f.first_folder + r;
}

SharedItem FolderFilesModel::item(int row) const {
    if (const auto child = child_folder(row)) return folder_item(*tree_, *child);
    const wire::ShareTree::Folder& f = tree_->folders[*folder_];
    const wire::ShareTree::File& file =
        tree_->files[f.first_file + (static_cast<std::uint32_t>(row) - f.folder_count)];
    return {joined(tree_->folder_path(*folder_), file.name), static_cast<std::int64_t>(file.size),
            joined(tree_->relative_path(*folder_), file.name), "file"};
}

int FolderFilesModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(names_.size());
}

int FolderFilesModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : column_count;
}

QVariant FolderFilesModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || !tree_ || !folder_) return {};
    const int row = index.row();
    const auto r = static_cast<std::size_t>(row);
    if (r >= names_.size()) return {};
    if (role == folded_name_role) return folded_[r];
    const auto child = child_folder(row);
    const wire::ShareTree::Folder& f = tree_->folders[*folder_];
    const std::uint64_t size =
        child
            ? tree_->folders[*child].total_size
            : tree_->files[f.first_file + (static_cast<std::uint32_t>(row) - f.folder_count)].size;
    switch (index.column()) {
        case name_column:
            if (role == Qt::DisplayRole) return names_[r];
            return {};
        case size_column:
            if (role == Qt::DisplayRole)
                return QString::fromStdString(format_file_size(static_cast<double>(size)));
            if (role == item_roles::sort_key) return static_cast<double>(size);
            if (role == Qt::TextAlignmentRole)
                return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
            return {};
        case files_column:
            if (!child) return {};
            if (role == Qt::DisplayRole) return QString::number(tree_->folders[*child].total_files);
            if (role == item_roles::sort_key)
                return static_cast<double>(tree_->folders[*child].total_files);
            if (role == Qt::TextAlignmentRole)
                return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
            return {};
        default:
            return {};
    }
}

QVariant FolderFilesModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    switch (section) {
        case name_column:
            return QStringLiteral("Name");
        case size_column:
            return QStringLiteral("Size");
        case files_column:
            return QStringLiteral("Files");
        default:
            return {};
    }
}

FolderFilesOrder::FolderFilesOrder(FolderFilesModel& rows, QObject* parent) : SortKeyProxy(parent) {
    setSourceModel(&rows);
}

void FolderFilesOrder::set_filter_text(const QString& text) {
    QString folded = text.trimmed().toCaseFolded();
    if (folded == filter_) return;
    filter_ = std::move(folded);
    invalidateRowsFilter();
}

bool FolderFilesOrder::filterAcceptsRow(int source_row, const QModelIndex& source_parent) const {
    if (filter_.isEmpty()) return true;
    const auto* rows = static_cast<const FolderFilesModel*>(sourceModel());
    return rows->data(rows->index(source_row, 0, source_parent), FolderFilesModel::folded_name_role)
        .toString()
        .contains(filter_);
}

}  // namespace zandrel::people
