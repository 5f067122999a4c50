#pragma once
// Sorting by a click on a column heading. A tree keeps the order its rows were put in until
// the user clicks a heading; from then on it sorts by that column, shows the arrow, and a
// second click on the same heading reverses the order. Rows made as SortableItem sort by the
// number a cell keeps under sort_key_role (a size) where it has one, else by their text
// without regard to letter case.
#include <QString>
#include <QStringList>
#include <QTreeWidgetItem>

#include "rows/item_roles.h"

class QTreeView;

namespace zandrel::ui {

inline constexpr int sort_key_role = item_roles::sort_key;

class SortableItem : public QTreeWidgetItem {
  public:
    static constexpr int item_type = QTreeWidgetItem::UserType + 1;
    explicit SortableItem(const QStringList& texts) : QTreeWidgetItem(texts, item_type) {}

    bool operator<(const QTreeWidgetItem& other) const override;
    void setData(int column, int role, const QVariant& value) override;

  private:
    // What the row sorts by in the column sorted last, kept in the row itself until that
    // cell changes: sorting 10,000 rows compares each some thirty times, and reading the
    // cell's roles each time costs more than the comparison.
    struct Key {
        int column = -1;
        bool valued = false;  // a sort_key_role number, else the case-folded text
        double number = 0;
        QString folded;
    };
    const Key& key(int column) const;
    mutable Key key_;
};

void sort_on_heading_click(QTreeView& tree);

}  // namespace zandrel::ui
