#include "ui/notebook.h"

#include <QStyleOptionTab>
#include <QStylePainter>

namespace zandrel::ui {

void MarkedTabBar::set_unread(int index, int count) {
    if (unread(index) == count) return;
    const auto before = shown_caption(index).size();
    setTabData(index, count > 0 ? QVariant(count) : QVariant());
    // Digits are equally wide, so only a caption of another length needs a wider tab (a burst
    // of messages must not lay the bar out for each). Setting the elide mode is what makes the
    // bar lay its tabs out again; the data of a tab does not.
    if (shown_caption(index).size() != before)
        setElideMode(elideMode());
    else
        update(tabRect(index));
}

int MarkedTabBar::unread(int index) const { return tabData(index).toInt(); }

QString MarkedTabBar::shown_caption(int index) const {
    const int n = unread(index);
    return n > 0 ? QStringLiteral("%1 (%2)").arg(tabText(index)).arg(n) : tabText(index);
}

QFont MarkedTabBar::caption_font(int index) const {
    QFont f = font();
    if (unread(index) > 0) f.setBold(true);
    return f;
}

QSize MarkedTabBar::tabSizeHint(int index) const {
    QSize size = QTabBar::tabSizeHint(index);
    if (unread(index) > 0) {
        const QString plain = tabText(index);
        size.rwidth() += QFontMetrics(caption_font(index)).horizontalAdvance(shown_caption(index)) -
                         fontMetrics().horizontalAdvance(plain);
    }
    return size;
}

void MarkedTabBar::paintEvent(QPaintEvent*) {
    QStylePainter painter(this);
    auto draw = [&](int i) {
        QStyleOptionTab option;
        initStyleOption(&option, i);
        option.text = shown_caption(i);
        painter.setFont(caption_font(i));
        painter.drawControl(QStyle::CE_TabBarTab, option);
    };
    // The current tab last, so its frame overlaps its neighbours as the style intends.
    for (int i = 0; i < count(); ++i)
        if (i != currentIndex()) draw(i);
    if (currentIndex() >= 0) draw(currentIndex());
}

Notebook::Notebook(QWidget* parent) : QTabWidget(parent), bar_(new MarkedTabBar) {
    setTabBar(bar_);
}

}  // namespace zandrel::ui
