#pragma once
// The Chat tab: the room's view under "#share", the users online with Refresh and Rooms, and the
// "Send Message" row. Renders what ChatRoom decides; talks back through its operations and
// signals named after them.
#include <QWidget>
#include <functional>
#include <string>

#include "chat/chat_room.h"
#include "chat/view/chat_text_view.h"
#include "people/user_actions.h"
#include "server/users_list.h"

class QGroupBox;
class QLayout;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSplitter;

namespace zandrel::chat {

// Segoe UI at the given size, with a sans-serif fallback.
QFont ui_font(int point_size);
// A captioned box around the content, as the chat tabs frame their parts.
QGroupBox* group_box(const QString& caption, QLayout* content);
// What the mouse does on a list of people (the users list, a room's members): a right-click
// opens the user menu for the nickname the row holds under nickname_role (nothing off the
// rows), a left double-click starts a private chat with the selected row's chat_role data.
// True when the event was one of these, for the list's viewport.
bool handle_people_list_event(QWidget* parent, QListWidget& list, int nickname_role, int chat_role,
                              const people::UserActions& actions, QEvent* event,
                              const std::function<void(const std::string&)>& start_private_chat);
// A tab caption showing the title as it is written: captions take "&" for a mnemonic marker.
QString tab_caption(const QString& title);

class ChatTab : public QWidget {
    Q_OBJECT
  public:
    ChatTab(ChatRoom& room, Desktop& desktop, QWidget* parent = nullptr);

    ChatTextView* chat_display() const { return chat_display_; }
    QListWidget* users_list() const { return users_list_; }
    QLineEdit* message_entry() const { return message_entry_; }
    QPushButton* send_btn() const { return send_btn_; }
    QPushButton* refresh_btn() const { return refresh_btn_; }
    QPushButton* rooms_btn() const { return rooms_btn_; }
    QSplitter* split_pane() const { return split_; }

    // Rewrites the users list with the rows the server connection computed, in order.
    void show_users(const std::vector<server::UserRow>& rows);
    // Enabled while the client is registered.
    void set_send_enabled(bool enabled);
    // "Rooms" works only with a hub that offers named rooms.
    void set_rooms_offered(bool offered);
    // Sends the entry's text to the room; the entry is emptied once it was sent.
    void send_message();
    // A right-click on a user's row, or on a sender's nickname in the room, opens the user
    // menu with these.
    void set_user_actions(const people::UserActions& actions);
    // The users list's role that holds a row's nickname (none for the own entry).
    static constexpr int nickname_role = Qt::UserRole + 1;

  Q_SIGNALS:
    void refresh_users_list();
    void show_rooms();
    // A left double-click in the users list, with the selected row's text.
    void start_private_chat(const std::string& selected_row);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    ChatRoom& room_;
    people::UserActions user_actions_;
    ChatTextView* chat_display_;
    QListWidget* users_list_;
    QLineEdit* message_entry_;
    QPushButton* send_btn_;
    QPushButton* refresh_btn_;
    QPushButton* rooms_btn_;
    QSplitter* split_;
};

}  // namespace zandrel::chat
