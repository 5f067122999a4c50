/*
 * Row n of the list is folder n of the snapshot taken at the last refill, which is what lets the
 * first selected row's number stand for a folder.
 */
#include "sharing/view/shared_folders_view.h"

#include <QListWidget>

namespace zandrel::sharing {

SharedFoldersView::SharedFoldersView(ClientState& state, QListWidget* list, QObject* parent)
    : QObject(parent), state_(state), list_(list) {}

void SharedFoldersView::update_shared_folders_list() {
    list_->clear();
    for (const auto& folder : *state_.shared_folders.snapshot())
        list_->addItem(QString::fromStdString(folder));
}

std::optional<int> SharedFoldersView::selected_index() const {
    for (int row = 0; row < list_->count(); ++row)
        if (list_->item(row)->isSelected()) return row;
    return std::nullopt;
}

}  // namespace zandrel::sharing
