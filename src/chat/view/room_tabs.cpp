/*
 * Keeps one notebook page per open room, following the signals of Rooms. The close button and the
 * shortcut do not remove a tab themselves: they ask Rooms to close the room, and room_closed then
 * leads to remove_tab. tabs_ maps each room to its page and is the basis for lookup, for bringing
 * a room to the front and for passing on user actions.
 */
#include "chat/view/room_tabs.h"

#include <QKeySequence>
#include <QShortcut>
#include <QTabBar>
#include <QTabWidget>
#include <QToolButton>

#include "chat/view/chat_tab.h"

namespace zandrel::chat {

RoomTabs::RoomTabs(QTabWidget& notebook, Rooms& rooms, Desktop& desktop, QObject* parent)
    : QObject(parent), notebook_(notebook), rooms_(rooms), desktop_(desktop) {
    QObject::connect(&rooms_, &Rooms::room_opened, this, &RoomTabs::add_tab);
    QObject::connect(&rooms_, &Rooms::room_closed, this, &RoomTabs::remove_tab);
    QObject::connect(&rooms_, &Rooms::room_shown, this, [this](NamedRoom* room) {
        if (const auto it = tabs_.find(room); it != tabs_.end())
            notebook_.setCurrentWidget(it->second);
    });
    // Rooms opened before this object existed sent it no signal, so their tabs are made here.
    for (NamedRoom* room : rooms_.open_rooms()) add_tab(room);
}

// dialog_ is a QPointer: if the parent window has already destroyed the dialog, it is null and the
// delete does nothing.
RoomTabs::~RoomTabs() { delete dialog_; }

RoomTab* RoomTabs::tab(const std::string& room) const {
    NamedRoom* r = rooms_.room(room);
    // An unknown name that yields a null room is simply not found, as tabs_ holds only rooms that
    // add_tab has dereferenced.
    const auto it = tabs_.find(r);
    return it == tabs_.end() ? nullptr : it->second;
}

void RoomTabs::add_tab(NamedRoom* room) {
    auto* page = new RoomTab(*room, rooms_, desktop_);
    page->set_user_actions(user_actions_);
    tabs_[room] = page;
    const int index = notebook_.addTab(page, tab_caption(QString::fromStdString(room->title())));
    auto* close = new QToolButton;
    close->setAutoRaise(true);
    close->setText(QStringLiteral("\u00d7"));
    close->setToolTip(QStringLiteral("Leave the room"));
    notebook_.tabBar()->setTabButton(index, QTabBar::RightSide, close);
    // By name, not by pointer: the hub may rename the room to the case it was created in.
    auto leave = [this, room] { rooms_.close(room->name()); };
    QObject::connect(close, &QToolButton::clicked, page, leave);
    auto* shortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_W), page);
    // Limits the shortcut to focus inside this page, so the Ctrl+W of one room does not compete
    // with that of another.
    shortcut->setContext(Qt::WidgetWithChildrenShortcut);
    QObject::connect(shortcut, &QShortcut::activated, page, leave);
    QObject::connect(page, &RoomTab::start_private_chat, this, &RoomTabs::start_private_chat);
    QObject::connect(room, &NamedRoom::line_added, page,
                     [this, page] { Q_EMIT message_shown(page); });
    QObject::connect(room, &NamedRoom::title_changed, page, [this, page](const QString& title) {
        // The index is looked up each time, because it shifts when tabs before it are closed or
        // moved.
        notebook_.setTabText(notebook_.indexOf(page), tab_caption(title));
    });
}

void RoomTabs::set_user_actions(const people::UserActions& actions) {
    user_actions_ = actions;
    for (const auto& [room, page] : tabs_) page->set_user_actions(actions);
}

void RoomTabs::remove_tab(NamedRoom* room) {
    const auto it = tabs_.find(room);
    if (it == tabs_.end()) return;
    RoomTab* page = it->second;
    tabs_.erase(it);
    // This detaches the page without deleting it, hence the separate deletion below.
    notebook_.removeTab(notebook_.indexOf(page));
    // Its own close button or shortcut may be what is running now.
    page->deleteLater();
}

void RoomTabs::show_room_list(QWidget* parent) {
    // The parent matters only when the dialog is created; later calls reuse the same one.
    if (!dialog_) dialog_ = new RoomsDialog(rooms_, parent);
    dialog_->show();
    dialog_->raise();
    dialog_->activateWindow();
}

}  // namespace zandrel::chat
