#pragma once
// Private conversations relayed by the server: whom a users-list row names, sending a line,
// and the lines of incoming messages. Nothing is logged or kept across restarts.
// UI thread only; incoming messages arrive by UI dispatch from the server listener.
#include <QObject>
#include <optional>
#include <string>

#include "chat/chat_line.h"
#include "chat/server_link.h"
#include "settings/client_state.h"

namespace zandrel::chat {

inline constexpr const char* own_entry_suffix = " (You)";

// The nickname to open a conversation with for a selected users-list row; nothing for the own
// entry. An own entry made under an earlier nickname loses its " (You)" suffixes.
std::optional<std::string> private_chat_target(const std::string& row,
                                               const std::string& own_nickname);

// "[{timestamp}] {sender}: {message}" and a line break; an ADMIN sender's name (any case) in
// red bold under the tag admin_nickname, all else plain.
ChatLine private_line(const std::string& sender, const std::string& message,
                      const std::string& timestamp);

class PrivateChats : public QObject {
    Q_OBJECT
  public:
    PrivateChats(ClientState& state, ServerLink server, QObject* parent = nullptr);

    // Sends the text (trimmed) to username when a server connection exists (registered or
    // not). Returns the line to show in that conversation; nothing when nothing was sent.
    std::optional<ChatLine> send_pm(const std::string& username, const std::string& text);
    // Without a time stamp the local time of arrival is shown. A message from a nickname on the
    // ignore list shows nowhere: no conversation opens, an open one gets no line.
    void handle_private_message(const std::string& sender, const std::string& message,
                                const std::optional<std::string>& timestamp = std::nullopt);

    void set_server_link(ServerLink server) { server_ = std::move(server); }

  Q_SIGNALS:
    // The conversation with sender is brought to the front and shows the line.
    void private_message_received(const std::string& sender, const zandrel::chat::ChatLine& line);

  private:
    ClientState& state_;
    ServerLink server_;
};

}  // namespace zandrel::chat
