#include "rows/sort_key_proxy.h"

#include "rows/item_roles.h"

namespace zandrel {

bool SortKeyProxy::lessThan(const QModelIndex& left, const QModelIndex& right) const {
    const QVariant mine = left.data(item_roles::sort_key);
    const QVariant theirs = right.data(item_roles::sort_key);
    if (mine.isValid() && theirs.isValid()) return mine.toDouble() < theirs.toDouble();
    // A row with a value comes before one without (an unknown size).
    if (mine.isValid() != theirs.isValid()) return mine.isValid();
    // Compared folded character by character: folding both texts whole on every comparison
    // made a sort of 10,000 rows five times slower.
    const QString a = left.data().toString();
    const QString b = right.data().toString();
    return QString::compare(a, b, Qt::CaseInsensitive) < 0;
}

}  // namespace zandrel
