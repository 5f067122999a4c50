#pragma once
// Sorting by a click on a column heading. A tree keeps the order its rows were put in until
// the user clicks a heading; from then on it sorts by that column, shows the arrow, and a
// second click on the same heading reverses the order. What a column sorts by is the model's
// (rows/sort_key_proxy.h).
class QTreeView;

namespace zandrel::ui {

void sort_on_heading_click(QTreeView& tree);

}  // namespace zandrel::ui
