/*
 * Builds the chat tab and connects it to its ChatRoom. The room's signals go straight to the text
 * view, while typed text goes back through room_.send_message and button clicks for the list and
 * the rooms leave as signals of the tab. show_users stores each name under data roles of its row,
 * and eventFilter has handle_people_list_event read them back for the user menu and for private
 * chats. The helpers at the top depend on no tab, so other lists and views can use them.
 */
#include "chat/view/chat_tab.h"

#include <QContextMenuEvent>
#include <QEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPushButton>
#include <QSplitter>
#include <QVBoxLayout>

#include "base/visible_text.h"
#include "people/view/user_menu.h"

namespace zandrel::chat {

QFont ui_font(int point_size) {
    QFont font(QStringLiteral("Segoe UI"), point_size);
    font.setStyleHint(QFont::SansSerif);
    return font;
}

// The box is returned without a parent; it belongs to the caller until a layout or splitter takes
// it. It takes ownership of content.
QGroupBox* group_box(const QString& caption, QLayout* content) {
    auto* box = new QGroupBox(caption);
    content->setContentsMargins(5, 5, 5, 5);
    box->setLayout(content);
    return box;
}

bool handle_people_list_event(QWidget* parent, QListWidget& list, int nickname_role, int chat_role,
                              const people::UserActions& actions, QEvent* event,
                              const std::function<void(const std::string&)>& start_private_chat) {
    if (event->type() == QEvent::ContextMenu) {
        // The filter sits on the viewport, so this position is already in the coordinates itemAt
        // expects.
        const QPoint at = static_cast<QContextMenuEvent*>(event)->pos();
        if (QListWidgetItem* item = list.itemAt(at)) {
            list.setCurrentItem(item);
            // A row without nickname data passes an empty string.
            people::popup_user_menu(parent, actions,
                                    item->data(nickname_role).toString().toStdString(),
                                    list.viewport()->mapToGlobal(at));
        }
        // Off the rows the event is consumed too, with no menu.
        return true;
    }
    if (event->type() == QEvent::MouseButtonDblClick &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        // Uses the selection, which the first press of the double-click has set, and starts
        // nothing if it is empty.
        const auto selected = list.selectedItems();
        if (!selected.isEmpty())
            start_private_chat(selected.front()->data(chat_role).toString().toStdString());
        return true;
    }
    return false;
}

QString tab_caption(const QString& title) {
    QString caption = title;
    // R&B becomes R&&B, which Qt draws as R&B. replace works in place, hence the copy.
    return caption.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

ChatTab::ChatTab(ChatRoom& room, Desktop& desktop, QWidget* parent) : QWidget(parent), room_(room) {
    chat_display_ = new ChatTextView(desktop);
    auto* chat_layout = new QVBoxLayout;
    chat_layout->addWidget(chat_display_);

    refresh_btn_ = new QPushButton(QStringLiteral("Refresh"));
    users_list_ = new QListWidget;
    users_list_->setFont(ui_font(10));
    users_list_->setSelectionMode(QAbstractItemView::SingleSelection);
    users_list_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    users_list_->setFrameShape(QFrame::NoFrame);
    users_list_->setFocusPolicy(Qt::ClickFocus);
    users_list_->setStyleSheet(QStringLiteral("QListWidget { background: white; }"));
    // Mouse events of a scrolling list arrive at its viewport, so a filter on the list itself
    // would miss them.
    users_list_->viewport()->installEventFilter(this);
    auto* button_row = new QHBoxLayout;
    button_row->addWidget(refresh_btn_);
    rooms_btn_ = new QPushButton(QStringLiteral("Rooms"));
    // Needs rooms_btn_ to exist; the button starts disabled until a hub offers rooms.
    set_rooms_offered(false);
    button_row->addWidget(rooms_btn_);
    button_row->addStretch(1);
    auto* users_layout = new QVBoxLayout;
    users_layout->setSpacing(5);
    users_layout->addLayout(button_row);
    users_layout->addWidget(users_list_, 1);

    split_ = new QSplitter(Qt::Horizontal);
    split_->setObjectName(QStringLiteral("chat_split"));
    split_->addWidget(group_box(QStringLiteral("#share"), chat_layout));
    split_->addWidget(group_box(QStringLiteral("Online Users"), users_layout));
    // Extra width is shared 3 to 1 between chat and users: of 400 more pixels the chat takes about
    // 300.
    split_->setStretchFactor(0, 3);
    split_->setStretchFactor(1, 1);
    split_->setChildrenCollapsible(false);

    message_entry_ = new QLineEdit;
    message_entry_->setFont(ui_font(9));
    send_btn_ = new QPushButton(QStringLiteral("Send"));
    send_btn_->setEnabled(false);
    auto* send_layout = new QHBoxLayout;
    send_layout->setSpacing(5);
    send_layout->addWidget(message_entry_, 1);
    send_layout->addWidget(send_btn_);

    // Widgets made above without a parent become children of the tab through this layout, so they
    // are deleted with it.
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(5, 5, 5, 5);
    layout->addWidget(split_, 1);
    layout->addWidget(group_box(QStringLiteral("Send Message"), send_layout));

    QObject::connect(refresh_btn_, &QPushButton::clicked, this, &ChatTab::refresh_users_list);
    QObject::connect(rooms_btn_, &QPushButton::clicked, this, &ChatTab::show_rooms);
    QObject::connect(send_btn_, &QPushButton::clicked, this, &ChatTab::send_message);
    // Return sends whatever the state of the button; the room checks the registration.
    QObject::connect(message_entry_, &QLineEdit::returnPressed, this, &ChatTab::send_message);

    QObject::connect(&room_, &ChatRoom::line_added, chat_display_, &ChatTextView::append_line);
    QObject::connect(&room_, &ChatRoom::history_loaded, chat_display_,
                     &ChatTextView::replace_with_lines);
    QObject::connect(&room_, &ChatRoom::log_loaded, chat_display_, &ChatTextView::append_text);
    QObject::connect(&room_, &ChatRoom::cleared, chat_display_, &ChatTextView::clear_all);
    QObject::connect(&room_, &ChatRoom::image_arrived, chat_display_, &ChatTextView::append_image);
    QObject::connect(&room_, &ChatRoom::hidden_senders_changed, chat_display_,
                     &ChatTextView::hide_lines_of);
}

void ChatTab::send_message() {
    // The text stays in the entry when sending fails, so that the user can try again.
    if (room_.send_message(message_entry_->text().toStdString())) message_entry_->clear();
}

void ChatTab::set_send_enabled(bool enabled) { send_btn_->setEnabled(enabled); }

void ChatTab::set_rooms_offered(bool offered) {
    rooms_btn_->setEnabled(offered);
    rooms_btn_->setToolTip(offered ? QString() : QStringLiteral("This server has no rooms"));
}

void ChatTab::show_users(const std::vector<server::UserRow>& rows) {
    // Deletes the old rows, and the selection with them.
    users_list_->clear();
    for (const auto& row : rows) {
        // Shown with hidden characters written out; the name itself opens the conversation.
        auto* item =
            new QListWidgetItem(QString::fromStdString(visible_text(row.text)), users_list_);
        item->setData(Qt::UserRole, QString::fromStdString(row.text));
        // The nickname itself, for the user menu; the own entry has none.
        if (!row.own) item->setData(nickname_role, QString::fromStdString(row.text));
        if (row.admin) item->setForeground(Qt::red);
    }
}

// The tab keeps a copy for the users list and hands the same actions to the view for nicknames in
// the text.
void ChatTab::set_user_actions(const people::UserActions& actions) {
    user_actions_ = actions;
    chat_display_->set_user_actions(actions);
}

// Passes Qt::UserRole for the chat, which every row has, and nickname_role for the menu, which the
// own row lacks.
bool ChatTab::eventFilter(QObject* watched, QEvent* event) {
    if (watched == users_list_->viewport() &&
        handle_people_list_event(
            this, *users_list_, nickname_role, Qt::UserRole, user_actions_, event,
            [this](const std::string& row) { Q_EMIT start_private_chat(row); }))
        return true;
    return QWidget::eventFilter(watched, event);
}

}  // namespace zandrel::chat
