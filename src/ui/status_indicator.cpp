/*
 * Stores a colour and a glyph and paints them on demand; a change only schedules a repaint, and
 * paintEvent draws from the two fields.
 */
#include "ui/status_indicator.h"

#include <QPainter>

#include "ui/look.h"

namespace zandrel::ui {

StatusIndicator::StatusIndicator(QColor circle, QString glyph, QWidget* parent)
    : QWidget(parent), circle_(circle), glyph_(std::move(glyph)) {
    setFixedSize(20, 20);
}

void StatusIndicator::draw(QColor circle, QString glyph) {
    circle_ = circle;
    glyph_ = std::move(glyph);
    update();
}

void StatusIndicator::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(circle_);
    p.drawEllipse(QRectF(5, 5, 10, 10));
    if (glyph_.isEmpty()) return;
    // The circle was drawn without a pen, so one must be set again for the glyph to show.
    p.setPen(Qt::black);
    p.setFont(font_named(QStringLiteral("Arial"), 8));
    p.drawText(QRectF(0, 0, 20, 20), Qt::AlignCenter, glyph_);
}

}  // namespace zandrel::ui
