#include "ui/sortable_tree.h"

#include <QHeaderView>
#include <QTreeView>

namespace zandrel::ui {

void sort_on_heading_click(QTreeView& tree) {
    QHeaderView* header = tree.header();
    header->setSectionsClickable(true);
    header->setSortIndicatorShown(false);
    QObject::connect(header, &QHeaderView::sectionClicked, &tree, [&tree, header](int column) {
        // Later clicks flip the arrow in the header itself, and the tree follows it.
        if (tree.isSortingEnabled()) return;
        header->setSortIndicator(column, Qt::AscendingOrder);
        header->setSortIndicatorShown(true);
        tree.setSortingEnabled(true);
    });
}

}  // namespace zandrel::ui
