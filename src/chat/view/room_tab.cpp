/*
 * Builds the page of one named room and wires it to the room's signals. Lines, history, images and
 * hidden senders go from NamedRoom straight to the view, while member changes rebuild the list
 * through show_members. Typed text takes the other direction, through send_message to Rooms, and
 * is not added to the view here. Mouse actions on the members list are caught by eventFilter,
 * which uses the stored user actions or emits start_private_chat.
 */
#include "chat/view/room_tab.h"

#include <QEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSplitter>
#include <QVBoxLayout>

#include "base/visible_text.h"
#include "chat/view/chat_tab.h"

namespace zandrel::chat {

RoomTab::RoomTab(NamedRoom& room, Rooms& rooms, Desktop& desktop, QWidget* parent)
    : QWidget(parent), room_(room), rooms_(rooms) {
    view_ = new ChatTextView(desktop);
    auto* view_layout = new QVBoxLayout;
    view_layout->addWidget(view_);
    view_box_ = group_box(QString::fromStdString(room.title()), view_layout);

    members_ = new QListWidget;
    members_->setFont(ui_font(10));
    members_->setSelectionMode(QAbstractItemView::SingleSelection);
    members_->setFrameShape(QFrame::NoFrame);
    members_->setFocusPolicy(Qt::ClickFocus);
    members_->setStyleSheet(QStringLiteral("QListWidget { background: white; }"));
    // Mouse events of an item view arrive at its viewport, so a filter on the list itself would
    // miss them.
    members_->viewport()->installEventFilter(this);
    auto* members_layout = new QVBoxLayout;
    members_layout->addWidget(members_, 1);

    auto* split = new QSplitter(Qt::Horizontal);
    split->addWidget(view_box_);
    split->addWidget(group_box(QStringLiteral("Users"), members_layout));
    split->setStretchFactor(0, 3);
    split->setStretchFactor(1, 1);
    // Keeps the user from dragging either pane down to nothing.
    split->setChildrenCollapsible(false);

    entry_ = new QLineEdit;
    entry_->setFont(ui_font(9));
    send_btn_ = new QPushButton(QStringLiteral("Send"));
    auto* send_layout = new QHBoxLayout;
    send_layout->setSpacing(5);
    send_layout->addWidget(entry_, 1);
    send_layout->addWidget(send_btn_);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(5, 5, 5, 5);
    layout->addWidget(split, 1);
    layout->addWidget(group_box(QStringLiteral("Send Message"), send_layout));

    QObject::connect(send_btn_, &QPushButton::clicked, this, &RoomTab::send_message);
    // Return is not tied to the button's enabled state, so send_message can run while Send is
    // disabled; the result from Rooms then decides whether the entry is cleared.
    QObject::connect(entry_, &QLineEdit::returnPressed, this, &RoomTab::send_message);
    QObject::connect(&room_, &NamedRoom::line_added, view_, &ChatTextView::append_line);
    QObject::connect(&room_, &NamedRoom::history_loaded, view_, &ChatTextView::replace_with_lines);
    QObject::connect(&room_, &NamedRoom::image_arrived, view_, &ChatTextView::append_image);
    QObject::connect(&room_, &NamedRoom::hidden_senders_changed, view_,
                     &ChatTextView::hide_lines_of);
    QObject::connect(&room_, &NamedRoom::members_changed, this, &RoomTab::show_members);
    // As the public room's: a line goes only to a room the hub has the user in.
    QObject::connect(&room_, &NamedRoom::joined_changed, send_btn_, &QPushButton::setEnabled);
    // The signal reports only later changes, so the present state is read once here; the same goes
    // for the members below.
    send_btn_->setEnabled(room_.joined());
    QObject::connect(&room_, &NamedRoom::title_changed, view_box_, &QGroupBox::setTitle);
    show_members(room_.members());
}

void RoomTab::send_message() {
    // Text that was not sent stays in the entry.
    if (rooms_.send_message(room_.name(), entry_->text().toStdString())) entry_->clear();
}

void RoomTab::show_members(const std::vector<std::string>& members) {
    // The list is rebuilt whole on each change, which also drops the current selection.
    members_->clear();
    for (const auto& nickname : members) {
        auto* item = new QListWidgetItem(QString::fromStdString(visible_text(nickname)), members_);
        // The label has passed through visible_text, so the exact nickname is kept here for the
        // menu and for private chats.
        item->setData(Qt::UserRole, QString::fromStdString(nickname));
    }
}

void RoomTab::set_user_actions(const people::UserActions& actions) {
    user_actions_ = actions;
    view_->set_user_actions(actions);
}

bool RoomTab::eventFilter(QObject* watched, QEvent* event) {
    // Returning true stops the event before the list handles it. The role is given twice because a
    // row stores just one value, the nickname; events not consumed go on to the base class.
    if (watched == members_->viewport() &&
        handle_people_list_event(
            this, *members_, Qt::UserRole, Qt::UserRole, user_actions_, event,
            [this](const std::string& nickname) { Q_EMIT start_private_chat(nickname); }))
        return true;
    return QWidget::eventFilter(watched, event);
}

}  // namespace zandrel::chat
