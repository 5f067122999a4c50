#pragma once
// Sorting by a click on a column heading. A tree keeps the order its rows were put in until
// the user clicks a heading; from then on it sorts by that column, shows the arrow, and a
// second click on the same heading reverses the order. Rows made as SortableItem sort by the
// value a cell keeps under sort_key_role (a size, a time) where it has one, else by their
// text without regard to letter case.
#include <QTreeWidgetItem>

class QTreeWidget;

namespace zandrel::ui {

inline constexpr int sort_key_role = Qt::UserRole + 20;

class SortableItem : public QTreeWidgetItem {
  public:
    using QTreeWidgetItem::QTreeWidgetItem;
    bool operator<(const QTreeWidgetItem& other) const override;
};

void sort_on_heading_click(QTreeWidget& tree);

}  // namespace zandrel::ui
