/*
 * Turns room messages into coloured spans for the view and plain text for the log, and ties both
 * to the server link, the image fetcher and the log file. A live line enters through
 * add_chat_message, which settles the time stamp, asks the ignore rule, then emits the spans,
 * queues pictures and writes the log. A sent message takes the same way once the server link has
 * accepted it. The server's history goes straight to the view and is not logged. The free
 * functions hold the formatting and ignore rules without touching a ChatRoom, and NamedRoom builds
 * on them too, so a change to them shows in both kinds of room.
 */
#include "chat/chat_room.h"

#include <fmt/format.h>

#include <QDateTime>
#include <QMetaMethod>
#include <algorithm>

#include "base/app_log.h"
#include "base/visible_text.h"
#include "chat/chat_log.h"
#include "chat/message_content.h"
#include "wire/server_messages.h"

namespace zandrel::chat {

namespace {

// Going through QString makes Unicode spaces count as white space too, such as a no-break space; a
// text of nothing but spaces comes back empty.
std::string trimmed(const std::string& text) {
    return QString::fromStdString(text).trimmed().toStdString();
}

// The hub writes the time stamps; a line break or a bidirectional override in one would forge
// a line or turn the rest of it around.
ChatSpan stamp_span(const std::string& timestamp) {
    return plain_span(fmt::format("[{}] ", visible_text(timestamp)));
}

}  // namespace

// Keeps the order of the array. Anything but an array gives an empty list, and an entry that is
// not an object is skipped, so the result can be shorter than the input.
std::vector<HistoryMessage> history_messages(const wire::Json& messages) {
    std::vector<HistoryMessage> out;
    if (!messages.is_array()) return out;
    out.reserve(messages.size());
    for (const auto& m : messages) {
        if (!m.is_object()) continue;
        out.push_back({wire::text_member(m, "nickname", "Unknown"),
                       wire::text_member(m, "message", ""), wire::text_member(m, "timestamp", "")});
    }
    return out;
}

std::string local_time_stamp() {
    return QTime::currentTime().toString(QStringLiteral("HH:mm:ss")).toStdString();
}

// The text of the spans goes through visible_text, while the tag and the nickname field keep the
// sender as received. For sender "bob" the name span reads "bob: " and carries the tag
// "nickname_bob".
RoomLine room_line(const std::string& sender, const std::string& message,
                   const std::string& timestamp, UserColors& colors) {
    RoomLine room{{stamp_span(timestamp)}, {}};
    ChatLine& line = room.line;
    // The comparison is exact: "system" or "System " gets an ordinary nickname line.
    if (sender == "System") {
        line.push_back(ChatSpan{.text = fmt::format("*** {} ***\n", visible_text(message)),
                                .tags = {"system"},
                                .color = system_color});
        // Returning here leaves image_links empty, so a link inside a system line is never
        // fetched.
        return room;
    }
    // An admin name does not reach the palette, so its colour stays fixed whatever the palette
    // hands out.
    const std::string color = is_admin_name(sender) ? admin_color : colors.get_user_color(sender);
    line.push_back(ChatSpan{.text = visible_text(sender) + ": ",
                            .tags = {"nickname_" + sender},
                            .color = color,
                            .bold = true,
                            .nickname = sender});
    // Links are looked for in the visible form of the message, so the link that is tagged or
    // fetched comes from the text the user sees, not from the raw message.
    auto content = process_message_content(visible_text(message));
    line.insert(line.end(), content.spans.begin(), content.spans.end());
    line.push_back(plain_span("\n"));
    room.image_links = std::move(content.image_links);
    return room;
}

// Adds no line break, unlike the spans of room_line. An ignored "bob" saying "hi" at 12:00:00
// gives "[12:00:00] [ignored] bob: hi". The system case is decided first, so the ignored flag has
// no effect on it.
std::string room_log_text(const std::string& sender, const std::string& message,
                          const std::string& timestamp, bool ignored) {
    const std::string stamp = visible_text(timestamp);
    if (sender == "System") return fmt::format("[{}] *** {} ***", stamp, visible_text(message));
    return fmt::format("[{}] {}{}: {}", stamp, ignored ? "[ignored] " : "", visible_text(sender),
                       visible_text(message));
}

// The message becomes one plain span without a search for links, so loading history fetches no
// pictures. Own lines are told by the nickname passed in: messages sent under an earlier nickname
// appear as another user's.
ChatLine history_line(const HistoryMessage& entry, const std::string& own_nickname,
                      UserColors& colors) {
    ChatLine line{stamp_span(entry.timestamp)};
    if (entry.nickname == own_nickname)
        line.push_back(
            ChatSpan{.text = "You", .tags = {"own_nickname"}, .color = own_nickname_color});
    else
        line.push_back(ChatSpan{.text = visible_text(entry.nickname),
                                .tags = {"user_" + entry.nickname},
                                .color = colors.get_user_color(entry.nickname),
                                .nickname = entry.nickname});
    line.push_back(plain_span(fmt::format(": {}\n", visible_text(entry.message))));
    return line;
}

bool hidden_sender(const ClientState& state, const std::string& sender) {
    // The own lines always show, whatever the list holds.
    return sender != "System" && sender != state.nickname && state.ignored_users.contains(sender);
}

// The same list as a set, for a view that must hide or show lines it already holds. Taking out the
// own nickname matches hidden_sender; the erase does nothing when it is not on the list.
std::set<std::string> hidden_senders(const ClientState& state) {
    const auto nicknames = state.ignored_users.nicknames();
    std::set<std::string> senders(nicknames.begin(), nicknames.end());
    senders.erase(state.nickname);
    return senders;
}

ChatRoom::ChatRoom(ClientState& state, const ClientPaths& paths, Desktop& desktop,
                   ServerLink server, QObject* parent)
    : QObject(parent), state_(state), paths_(paths), desktop_(desktop), server_(std::move(server)) {
    // image_ready is emitted on a worker thread. The queued connection passes the picture through
    // the event loop, so image_arrived is emitted on the thread this room lives in.
    QObject::connect(&images_, &ImageFetcher::image_ready, this, &ChatRoom::image_arrived,
                     Qt::QueuedConnection);
    // Each change sends the whole current set, not the difference, so a receiver needs no earlier
    // state. With this as context object the connection ends with the room, and the lambda cannot
    // run on a destroyed one.
    QObject::connect(&state_.ignored_users, &NicknameList::changed, this,
                     [this] { Q_EMIT hidden_senders_changed(hidden_senders(state_)); });
}

void ChatRoom::add_chat_message(const std::string& sender, const std::string& message,
                                const std::optional<std::string>& timestamp) {
    // An empty time stamp counts as a missing one. It is settled once, so the view and the log
    // carry the same time even when the clock ticks in between.
    const std::string ts = timestamp && !timestamp->empty() ? *timestamp : local_time_stamp();
    // Leaving before room_line also means that an ignored sender takes no palette colour and no
    // link is looked at.
    if (hidden_sender(state_, sender)) {
        save_chat_to_file(room_log_text(sender, message, ts, true));
        return;
    }
    RoomLine room = room_line(sender, message, ts, colors_);
    // The line is emitted before its pictures are queued, because a picture is shown at the end of
    // the view and must not come ahead of its message.
    Q_EMIT line_added(room.line);
    // A few pictures per message; the other links stay links. Each fetch tells the link's owner
    // who reads the room, so none with show_chat_images off, nor where no view shows pictures
    // (the headless client).
    if (state_.show_chat_images &&
        isSignalConnected(QMetaMethod::fromSignal(&ChatRoom::image_arrived)))
        images_.start_message_images(room.image_links);
    save_chat_to_file(room_log_text(sender, message, ts));
}

// Needs a text that is not blank, a server that counts as connected and an existing connection, or
// it returns false without a word. Only a failed send is reported to the user.
bool ChatRoom::send_message(const std::string& text) {
    const std::string message = trimmed(text);
    // The callbacks of the link may be unset, so each is tested before it is called.
    if (message.empty() || !server_.connected_to_server || !server_.connected_to_server())
        return false;
    if (!server_.has_connection || !server_.has_connection()) return false;
    try {
        wire::Json chat;
        chat["command"] = "send_chat";
        chat["peer_id"] = state_.peer_id;
        chat["nickname"] = state_.nickname;
        chat["message"] = message;
        server_.send_message(chat);
    } catch (const std::exception& e) {
        log::error("Error sending chat message: {}", e.what());
        // Goes through add_chat_message, so the failure is also kept in the room's log file.
        add_chat_message("System", fmt::format("Failed to send message: {}", e.what()));
        return false;
    }
    // Shown at once with the local time, without waiting for the server. It comes after the try
    // block, so a message that failed to send does not appear as sent.
    add_chat_message(state_.nickname, message);
    return true;
}

// Emits even when no line is left: since the signal replaces the whole view, an empty history
// empties it.
void ChatRoom::load_chat_history(const std::vector<HistoryMessage>& messages) {
    std::vector<ChatLine> lines;
    lines.reserve(messages.size());
    for (const auto& m : messages)
        if (!hidden_sender(state_, m.nickname))
            lines.push_back(history_line(m, state_.nickname, colors_));
    Q_EMIT history_loaded(lines);
}

// Without a log text, or with nothing in it to show, no signal is sent and the view stays as it
// is. A read error is only logged, so it does not reach the caller.
void ChatRoom::load_chat_from_file() {
    try {
        const auto text = read_chat_log(chat_log_path());
        if (!text) return;
        const std::string shown = shown_chat_log(*text);
        if (!shown.empty()) Q_EMIT log_loaded(QString::fromStdString(shown));
    } catch (const std::exception& e) {
        log::error("Error loading chat history: {}", e.what());
    }
}

// A failed write ends here in the application log. add_chat_message relies on that: the line is
// already shown, and its caller gets no exception from the file.
void ChatRoom::save_chat_to_file(const std::string& text) {
    try {
        append_chat_log(chat_log_path(), text);
    } catch (const std::exception& e) {
        log::error("Error saving chat message: {}", e.what());
    }
}

void ChatRoom::clear_chat_history() {
    // Without a yes neither the view nor the file is touched.
    if (!desktop_.ask_yes_no("Confirm", "Are you sure you want to clear the chat history?")) return;
    Q_EMIT cleared();
    // The view is cleared whatever happens to the file; a file that cannot be written is
    // left as it is without a word.
    truncate_chat_log(chat_log_path());
}

}  // namespace zandrel::chat
