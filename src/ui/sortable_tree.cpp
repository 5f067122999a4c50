#include "ui/sortable_tree.h"

#include <QHeaderView>
#include <QTreeWidget>

namespace zandrel::ui {

const SortableItem::Key& SortableItem::key(int column) const {
    if (key_.column != column) {
        const QVariant value = data(column, sort_key_role);
        key_.valued = value.isValid();
        key_.number = key_.valued ? value.toDouble() : 0;
        key_.folded = key_.valued ? QString() : text(column).toCaseFolded();
        key_.column = column;
    }
    return key_;
}

void SortableItem::setData(int column, int role, const QVariant& value) {
    QTreeWidgetItem::setData(column, role, value);
    if (column == key_.column) key_.column = -1;
}

bool SortableItem::operator<(const QTreeWidgetItem& other) const {
    const QTreeWidget* tree = treeWidget();
    const int column = tree ? tree->sortColumn() : 0;
    if (other.type() != item_type) return QTreeWidgetItem::operator<(other);
    const Key& mine = key(column);
    const Key& theirs = static_cast<const SortableItem&>(other).key(column);
    if (mine.valued && theirs.valued) return mine.number < theirs.number;
    // A row with a value comes before one without (an unknown size).
    if (mine.valued != theirs.valued) return mine.valued;
    return mine.folded < theirs.folded;
}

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
