#pragma once
// The "PM: {username}" tabs of the notebook: one per conversation, opened from the users list
// or by an incoming message, never closed. Lookup by nickname is case-sensitive.
#include <QObject>
#include <map>
#include <string>

#include "chat/private_chats.h"
#include "chat/view/chat_text_view.h"
#include "core/client_state.h"

class QLineEdit;
class QTabWidget;

namespace zandrel::chat {

class PrivateChatTabs : public QObject {
    Q_OBJECT
  public:
    PrivateChatTabs(QTabWidget& notebook, PrivateChats& chats, const ClientState& state,
                    Desktop& desktop, QObject* parent = nullptr);

    // From the users list: the own entry opens nothing.
    void start_private_chat(const std::string& selected_row);
    // Brings the conversation's tab to the front, making it when there is none.
    void create_private_chat_tab(const std::string& username);
    void handle_private_message(const std::string& sender, const ChatLine& line);

    // The conversation view for exactly this nickname, or null.
    ChatTextView* conversation(const std::string& username) const;
    QLineEdit* entry(const std::string& username) const;

  Q_SIGNALS:
    // An incoming message is shown in the tab holding page.
    void message_shown(QWidget* page);

  private:
    struct Conversation {
        ChatTextView* view;
        QLineEdit* entry;
    };
    void send_pm(const std::string& username);

    QTabWidget& notebook_;
    PrivateChats& chats_;
    const ClientState& state_;
    Desktop& desktop_;
    std::map<std::string, Conversation> conversations_;
};

// "PM: {username}" as the notebook shows it.
QString private_tab_title(const std::string& username);

}  // namespace zandrel::chat
