#include "ui/sortable_tree.h"

#include <QHeaderView>
#include <QTreeWidget>

namespace zandrel::ui {

bool SortableItem::operator<(const QTreeWidgetItem& other) const {
    const QTreeWidget* tree = treeWidget();
    const int column = tree ? tree->sortColumn() : 0;
    const QVariant mine = data(column, sort_key_role);
    const QVariant theirs = other.data(column, sort_key_role);
    if (mine.isValid() && theirs.isValid())
        return QVariant::compare(mine, theirs) == QPartialOrdering::Less;
    // A row with a value comes before one without (an unknown size or time).
    if (mine.isValid() != theirs.isValid()) return mine.isValid();
    return text(column).compare(other.text(column), Qt::CaseInsensitive) < 0;
}

void sort_on_heading_click(QTreeWidget& tree) {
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
