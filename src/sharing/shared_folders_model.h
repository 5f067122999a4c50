#pragma once
// The lines of the Shared Folders list: one per shared folder, in the order they were added.
#include <QAbstractListModel>

#include "settings/client_state.h"

namespace zandrel::sharing {

class SharedFoldersModel : public QAbstractListModel {
    Q_OBJECT
  public:
    using QAbstractListModel::QAbstractListModel;

    // Replaces every line with the folders given.
    void set_folders(FolderList folders);
    const FolderList& folders() const { return folders_; }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

  private:
    FolderList folders_;
};

}  // namespace zandrel::sharing
