#pragma once
// The order a view sorts a model's rows in once the user clicks a heading: cells that have an
// item_roles::sort_key number (a size) by that number, before the cells without one, and the
// rest by their text without regard to letter case. Until a column is sorted, the rows keep
// the model's order.
#include <QSortFilterProxyModel>

namespace zandrel {

class SortKeyProxy : public QSortFilterProxyModel {
    Q_OBJECT
  public:
    using QSortFilterProxyModel::QSortFilterProxyModel;

  protected:
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;
};

}  // namespace zandrel
