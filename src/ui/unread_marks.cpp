/*
 * Counts messages per tab while that tab is out of sight and sets the count to zero when it is
 * seen. Being seen takes both the current tab and an active window, so clearing hangs on tab
 * changes and on window activation alike.
 */
#include "ui/unread_marks.h"

#include <QEvent>
#include <QWidget>

#include "ui/notebook.h"

namespace zandrel::ui {

UnreadMarks::UnreadMarks(QWidget& window, Notebook& notebook, QObject* parent)
    : QObject(parent), window_(window), notebook_(notebook) {
    connect(&notebook_, &QTabWidget::currentChanged, this, [this] { clear_shown(); });
    window_.installEventFilter(this);
}

bool UnreadMarks::shown(int index) const {
    return index == notebook_.currentIndex() && window_.isActiveWindow();
}

void UnreadMarks::note_message(QWidget* page) {
    const int index = notebook_.indexOf(page);
    // indexOf gives -1 for a page that is not in the notebook.
    if (index < 0 || shown(index)) return;
    MarkedTabBar* bar = notebook_.marked_tab_bar();
    bar->set_unread(index, bar->unread(index) + 1);
}

void UnreadMarks::clear_shown() {
    const int index = notebook_.currentIndex();
    if (index >= 0 && shown(index)) notebook_.marked_tab_bar()->set_unread(index, 0);
}

bool UnreadMarks::eventFilter(QObject* watched, QEvent* event) {
    if (watched == &window_ && event->type() == QEvent::ActivationChange) clear_shown();
    return QObject::eventFilter(watched, event);
}

}  // namespace zandrel::ui
