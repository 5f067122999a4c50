#pragma once
// Roles that the core's row models answer beyond Qt's own, read by the views' delegates and
// sort orders: a cell's progress bar and the number a column sorts by.
#include <Qt>

namespace zandrel::item_roles {

// The share done, 0 to 1, drawn as a bar behind the cell's text; no value: no bar.
inline constexpr int progress = Qt::UserRole + 10;
// The number a cell sorts by (a size) where it has one; cells without one sort by their text.
inline constexpr int sort_key = Qt::UserRole + 20;

}  // namespace zandrel::item_roles
