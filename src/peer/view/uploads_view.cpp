/*
 * Builds the tab's widgets: the model feeds the tree, and the Clear button sits below it. After
 * construction the view only passes nicknames on; the model follows the upload list by itself.
 */
#include "peer/view/uploads_view.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QTreeView>
#include <QVBoxLayout>
#include <utility>

#include "ui/progress_cell_delegate.h"

namespace zandrel::peer {

UploadsView::UploadsView(UploadList& uploads, QWidget* parent)
    : QWidget(parent),
      model_(uploads),
      tree_(new QTreeView),
      clear_btn_(new QPushButton(QStringLiteral("Clear"))) {
    using Model = UploadRowsModel;
    tree_->setObjectName(QStringLiteral("uploads_tree"));
    // Comes before the widths, since a header without a model has no columns to size.
    tree_->setModel(&model_);
    tree_->setRootIsDecorated(false);
    tree_->setIndentation(0);
    tree_->setColumnWidth(Model::peer_column, 150);
    tree_->setColumnWidth(Model::file_column, 250);
    tree_->setColumnWidth(Model::progress_column, 150);
    tree_->setColumnWidth(Model::speed_column, 100);
    // The status column gets no width of its own and fills what the others leave.
    tree_->header()->setStretchLastSection(true);
    // The tree does not take ownership of a delegate set this way; as its parent it still deletes
    // it.
    tree_->setItemDelegateForColumn(Model::progress_column, new ui::ProgressCellDelegate(tree_));
    clear_btn_->setObjectName(clear_finished_name);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(clear_btn_);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(5, 5, 5, 5);
    layout->addWidget(tree_, 1);
    layout->addLayout(buttons);

    // Connected to the model, not the list, so the rows vanish at once.
    connect(clear_btn_, &QPushButton::clicked, &model_, &UploadRowsModel::clear_finished);
}

void UploadsView::set_user_addresses(std::map<std::string, std::string> nickname_by_address) {
    model_.set_user_addresses(std::move(nickname_by_address));
}

}  // namespace zandrel::peer
