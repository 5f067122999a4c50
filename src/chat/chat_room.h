#pragma once
// The public room: shows each line of the room with its time, sender and colour (as data for
// the view), sends the user's messages, replaces the view with the server's history, and
// keeps the room's log file. UI thread only; the server listener reaches it by UI dispatch.
#include <QImage>
#include <QObject>
#include <QString>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/client_paths.h"
#include "chat/chat_line.h"
#include "chat/image_fetcher.h"
#include "chat/server_link.h"
#include "chat/user_colors.h"
#include "desktop/desktop.h"
#include "settings/client_state.h"
#include "wire/message.h"

namespace zandrel::chat {

struct HistoryMessage {
    std::string nickname = "Unknown";
    std::string message;
    std::string timestamp;
};

// The entries of a chat_history's `messages`, with "Unknown" and empty texts for missing members.
std::vector<HistoryMessage> history_messages(const wire::Json& messages);

// The local time as HH:MM:SS.
std::string local_time_stamp();

// A live line of the room: "[{timestamp}] " then a system line or the sender and the message,
// with the image links it asks to fetch.
struct RoomLine {
    ChatLine line;
    std::vector<std::string> image_links;
};
RoomLine room_line(const std::string& sender, const std::string& message,
                   const std::string& timestamp, UserColors& colors);
// What the log keeps for that line; the line of an ignored sender, which the room does not
// show, is kept as "[{timestamp}] [ignored] {sender}: {message}".
std::string room_log_text(const std::string& sender, const std::string& message,
                          const std::string& timestamp, bool ignored = false);
// Whose lines a room hides: the ignore list's, but never the own or the System's.
bool hidden_sender(const ClientState& state, const std::string& sender);
std::set<std::string> hidden_senders(const ClientState& state);
// A line of the server's history: own messages marked "You", others in their palette colour.
ChatLine history_line(const HistoryMessage& entry, const std::string& own_nickname,
                      UserColors& colors);

class ChatRoom : public QObject {
    Q_OBJECT
  public:
    ChatRoom(ClientState& state, const ClientPaths& paths, Desktop& desktop, ServerLink server,
             QObject* parent = nullptr);

    // Shows one line of the room and logs it; a sender of exactly "System" makes a system
    // line. A sender on the ignore list is not shown (nor its pictures fetched), only logged,
    // marked. Without a time stamp the local time is used. Its pictures are fetched when
    // show_chat_images is on as the line arrives and something receives image_arrived.
    void add_chat_message(const std::string& sender, const std::string& message,
                          const std::optional<std::string>& timestamp = std::nullopt);
    // Sends the text (trimmed) to the room. Returns true when it was sent, so the entry is
    // emptied; false leaves the text where it is.
    bool send_message(const std::string& text);
    // The history without the lines of ignored senders.
    void load_chat_history(const std::vector<HistoryMessage>& messages);
    void load_chat_from_file();
    void save_chat_to_file(const std::string& text);
    void clear_chat_history();
    const std::string& get_user_color(const std::string& username) {
        return colors_.get_user_color(username);
    }

    void set_server_link(ServerLink server) { server_ = std::move(server); }
    ImageFetcher& image_fetcher() { return images_; }
    std::string chat_log_path() const { return paths_.resolve(state_.chat_log_file); }

  Q_SIGNALS:
    void line_added(const zandrel::chat::ChatLine& line);
    // The whole content of the view is replaced by these lines.
    void history_loaded(const std::vector<zandrel::chat::ChatLine>& lines);
    // The log's text, shown unchanged at the end of the view.
    void log_loaded(const QString& text);
    void cleared();
    // A fetched picture, already scaled; shown at the end of the view.
    void image_arrived(const QImage& image);
    // The ignore list changed: lines of these senders already shown are hidden, the others
    // shown again.
    void hidden_senders_changed(const std::set<std::string>& senders);

  private:
    ClientState& state_;
    const ClientPaths& paths_;
    Desktop& desktop_;
    ServerLink server_;
    UserColors colors_;
    ImageFetcher images_;
};

}  // namespace zandrel::chat
