#pragma once
// The "PM: {username}" tabs of the notebook: one per conversation, opened from the users list
// or by an incoming message, never closed. Lookup by nickname is case-sensitive.
// Incoming messages make at most max_new_tabs_per_second tabs a second, and at most
// max_new_tabs_at_once in a quarter of one: further senders wait,
// their messages kept in order, in one "Private messages (N waiting)" tab whose list opens
// each conversation on demand. A member renaming between messages cannot freeze the window.
#include <QObject>
#include <QPoint>
#include <QTimer>
#include <chrono>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "chat/private_chats.h"
#include "chat/view/chat_text_view.h"
#include "people/user_actions.h"
#include "settings/client_state.h"

class QLineEdit;
class QListWidget;
class QTabWidget;

namespace zandrel::chat {

inline constexpr std::size_t max_new_tabs_per_second = 20;
// Within any quarter of a second.
inline constexpr std::size_t max_new_tabs_at_once = 5;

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

    // The senders waiting for a tab, oldest first, and the "Private messages" list showing
    // them (null while nobody waits).
    std::vector<std::string> waiting_senders() const { return waiting_order_; }
    // Everyone with a conversation or waiting for one.
    std::size_t sender_count() const { return conversations_.size() + waiting_order_.size(); }
    QListWidget* waiting_list() const { return waiting_list_; }
    // Opens a waiting sender's conversation with every message kept for it.
    void open_waiting(const std::string& sender);
    // A right-click on a conversation's tab, or on its sender's nickname in a line, opens the
    // user menu with these.
    void set_user_actions(const people::UserActions& actions);
    // The conversation shown on a notebook page, if it is one of these.
    std::optional<std::string> username_of_page(const QWidget* page) const;

  Q_SIGNALS:
    // An incoming message is shown in the tab holding page.
    void message_shown(QWidget* page);

  private:
    struct Conversation {
        QWidget* page;
        ChatTextView* view;
        QLineEdit* entry;
    };
    void send_pm(const std::string& username);
    // Whether an incoming message may make a tab now.
    bool may_open_tab();
    // Brings the "Private messages (N waiting)" tab up to date; runs on a short timer, so a
    // burst of messages touches the widgets a few times, not once per message.
    void show_waiting();
    void show_tab_menu(const QPoint& bar_pos);

    QTabWidget& notebook_;
    PrivateChats& chats_;
    const ClientState& state_;
    Desktop& desktop_;
    std::map<std::string, Conversation> conversations_;
    people::UserActions user_actions_;

    std::deque<std::chrono::steady_clock::time_point> recent_tabs_;
    std::vector<std::string> waiting_order_;
    std::unordered_map<std::string, std::vector<ChatLine>> waiting_lines_;
    QWidget* waiting_page_ = nullptr;
    QListWidget* waiting_list_ = nullptr;
    QTimer waiting_refresh_;
};

// "Private messages ({waiting} waiting)" as the notebook shows it.
QString waiting_tab_title(std::size_t waiting);

// "PM: {username}" as the notebook shows it.
QString private_tab_title(const std::string& username);

}  // namespace zandrel::chat
