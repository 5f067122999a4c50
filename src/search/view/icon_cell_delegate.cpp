/*
 * Draws an icon cell in two steps: the style paints the cell without its text, then a picture of
 * that text is laid where the text would be. paint gets the picture from picture_of, which renders
 * it on first use and afterwards returns it from pictures_, a cache that nothing here empties.
 */
#include "search/view/icon_cell_delegate.h"

#include <QApplication>
#include <QPainter>
#include <QStyle>

namespace zandrel::search {

const QPixmap& IconCellDelegate::picture_of(const QString& text, const QStyleOptionViewItem& option,
                                            qreal scale) const {
    // The separators keep neighbouring parts apart: without them scale 1 with height 20 and scale
    // 12 with height 0 would both end in "120".
    const QString key = text + QLatin1Char('\x1f') + option.font.key() + QLatin1Char('\x1f') +
                        QString::number(scale) + QLatin1Char('\x1f') +
                        QString::number(option.rect.height());
    auto it = pictures_.find(key);
    if (it != pictures_.end()) return *it;

    const QFontMetrics metrics(option.font);
    // At least one pixel wide, since a pixmap of width 0 is null and cannot be painted on.
    const QSize size(std::max(1, metrics.horizontalAdvance(text)), option.rect.height());
    QPixmap picture(size * scale);
    picture.setDevicePixelRatio(scale);
    picture.fill(Qt::transparent);
    QPainter p(&picture);
    p.setFont(option.font);
    p.setPen(option.palette.color(QPalette::Text));
    p.drawText(QRect(QPoint(0, 0), size), Qt::AlignLeft | Qt::AlignVCenter, text);
    p.end();
    // The reference points into the hash and may dangle after a later insert, so use it before
    // asking for another picture.
    return *pictures_.insert(key, picture);
}

void IconCellDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                             const QModelIndex& index) const {
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    const QString text = opt.text;
    // The style draws the cell (background, selection, focus) without its text...
    opt.text.clear();
    const QWidget* widget = opt.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);
    if (text.isEmpty()) return;
    // ...and the icon comes from its picture, where the text would have been.
    const QRect text_rect = style->subElementRect(QStyle::SE_ItemViewItemText, &opt, widget);
    const qreal scale = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    const QPixmap& picture = picture_of(text, opt, scale);
    const QSize logical = picture.deviceIndependentSize().toSize();
    // Centred vertically; a picture taller than the text area starts above it and is trimmed by
    // the clip.
    const QRect target(text_rect.left(),
                       text_rect.top() + (text_rect.height() - logical.height()) / 2,
                       logical.width(), logical.height());
    painter->save();
    painter->setClipRect(text_rect);
    // A row dimmed by its text colour dims its icon too; coloured emoji ignore the pen.
    if (index.data(Qt::ForegroundRole).isValid()) painter->setOpacity(0.4);
    painter->drawPixmap(target.topLeft(), picture);
    painter->restore();
}

}  // namespace zandrel::search
