/*
 * Serves the folder list to Qt as a flat, read-only model that is replaced whole on a change.
 */
#include "sharing/shared_folders_model.h"

namespace zandrel::sharing {

void SharedFoldersModel::set_folders(FolderList folders) {
    beginResetModel();
    folders_ = std::move(folders);
    endResetModel();
}

int SharedFoldersModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(folders_.size());
}

QVariant SharedFoldersModel::data(const QModelIndex& index, int role) const {
    // Other roles and indexes outside the current rows get an empty value, so the lookup below
    // stays in range.
    if (role != Qt::DisplayRole ||
        !checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    return QString::fromStdString(folders_[static_cast<std::size_t>(index.row())]);
}

}  // namespace zandrel::sharing
