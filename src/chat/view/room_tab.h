#pragma once
// The tab of one named room, "#{room}": the room's view, its own members list and the
// message row, built like the Chat tab. Renders what NamedRoom decides; sends through Rooms.
#include <QWidget>
#include <string>
#include <vector>

#include "chat/named_room.h"
#include "chat/rooms.h"
#include "chat/view/chat_text_view.h"
#include "people/user_actions.h"

class QGroupBox;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace zandrel::chat {

class RoomTab : public QWidget {
    Q_OBJECT
  public:
    RoomTab(NamedRoom& room, Rooms& rooms, Desktop& desktop, QWidget* parent = nullptr);

    NamedRoom& room() const { return room_; }
    ChatTextView* room_view() const { return view_; }
    QListWidget* members_list() const { return members_; }
    QLineEdit* message_entry() const { return entry_; }
    QPushButton* send_btn() const { return send_btn_; }
    // Sends the entry's text to the room; the entry is emptied once it was sent.
    void send_message();
    // The user menu of a member (right-click in the list) and of a sender in the view.
    void set_user_actions(const people::UserActions& actions);

  Q_SIGNALS:
    // A left double-click on a member, with the nickname.
    void start_private_chat(const std::string& nickname);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void show_members(const std::vector<std::string>& members);

    NamedRoom& room_;
    Rooms& rooms_;
    ChatTextView* view_;
    QGroupBox* view_box_;
    QListWidget* members_;
    QLineEdit* entry_;
    QPushButton* send_btn_;
    people::UserActions user_actions_;
};

}  // namespace zandrel::chat
