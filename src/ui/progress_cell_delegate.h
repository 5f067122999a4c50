#pragma once
// Draws a progress bar behind a cell's own text: the cell's fraction (progress_role, 0 to 1)
// fills that share of the cell from the left; a cell without one is drawn as usual. The text
// is the item's, untouched: a status such as "Downloading... 43.5%" reads the same with the bar.
#include <QColor>
#include <QStyledItemDelegate>

#include "rows/item_roles.h"

namespace zandrel::ui {

class ProgressCellDelegate : public QStyledItemDelegate {
    Q_OBJECT
  public:
    static constexpr int progress_role = item_roles::progress;
    static inline const QColor bar_color{0xb4, 0xe0, 0xb4};

    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
};

}  // namespace zandrel::ui
