#pragma once
// Paints the icon column's text (an emoji) from a picture drawn once per icon, font and scale.
// Colour emoji fonts keep their glyphs as compressed bitmaps that the text renderer decodes
// again for every paint; with thousands of rows arriving in batches that decoding dominated
// the UI thread. The cell's text stays the icon itself.
#include <QHash>
#include <QPixmap>
#include <QStyledItemDelegate>

namespace zandrel::search {

class IconCellDelegate : public QStyledItemDelegate {
    Q_OBJECT
  public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;

  private:
    const QPixmap& picture_of(const QString& text, const QStyleOptionViewItem& option,
                              qreal scale) const;

    mutable QHash<QString, QPixmap> pictures_;
};

}  // namespace zandrel::search
