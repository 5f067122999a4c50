/*
 * Fills the left part of a cell in proportion to its progress value, then has the standard
 * delegate draw on top.
 */
#include "ui/progress_cell_delegate.h"

#include <QPainter>
#include <algorithm>

namespace zandrel::ui {

void ProgressCellDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                 const QModelIndex& index) const {
    const QVariant progress = index.data(progress_role);
    if (progress.isValid()) {
        const double fraction = std::clamp(progress.toDouble(), 0.0, 1.0);
        QRect bar = option.rect.adjusted(1, 2, -1, -2);
        // The cast rounds down: 0.25 of a 98-pixel bar gives 24.
        bar.setWidth(static_cast<int>(bar.width() * fraction));
        painter->fillRect(bar, bar_color);
    }
    QStyledItemDelegate::paint(painter, option, index);
}

}  // namespace zandrel::ui
