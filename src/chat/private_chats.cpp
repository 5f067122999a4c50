/*
 * Sends and receives private messages over the server link and turns them into lines for a
 * conversation. The two directions differ: send_pm returns the line to its caller, while
 * handle_private_message emits it as a signal. No conversation is stored here.
 */
#include "chat/private_chats.h"

#include <fmt/format.h>

#include <QString>

#include "base/app_log.h"
#include "base/visible_text.h"
#include "chat/chat_room.h"
#include "chat/user_colors.h"

namespace zandrel::chat {

// With the own nickname "amy", the row "amy (You)" gives nothing, while "bob (You) (You)" gives
// "bob".
std::optional<std::string> private_chat_target(const std::string& row,
                                               const std::string& own_nickname) {
    if (row == own_nickname + own_entry_suffix) return std::nullopt;
    std::string name = row;
    const std::string suffix = own_entry_suffix;
    // The search goes on at the same position, since the erase has moved the rest of the text
    // there.
    for (auto at = name.find(suffix); at != std::string::npos; at = name.find(suffix, at))
        name.erase(at, suffix.size());
    return name;
}

ChatLine private_line(const std::string& raw_sender, const std::string& raw_message,
                      const std::string& timestamp) {
    const std::string sender = visible_text(raw_sender), message = visible_text(raw_message);
    // Tested on the raw name, not on its visible form.
    if (!is_admin_name(raw_sender))
        return {plain_span(fmt::format("[{}] {}: {}\n", timestamp, sender, message))};
    return {
        plain_span(fmt::format("[{}] ", timestamp)),
        ChatSpan{
            .text = sender + ": ", .tags = {"admin_nickname"}, .color = admin_color, .bold = true},
        plain_span(message + "\n")};
}

PrivateChats::PrivateChats(ClientState& state, ServerLink server, QObject* parent)
    : QObject(parent), state_(state), server_(std::move(server)) {}

std::optional<ChatLine> PrivateChats::send_pm(const std::string& username,
                                              const std::string& text) {
    const std::string message = QString::fromStdString(text).trimmed().toStdString();
    if (message.empty()) return std::nullopt;
    // Unlike the public room, this does not ask connected_to_server: a connection is enough.
    if (!server_.has_connection || !server_.has_connection()) return std::nullopt;
    // Copied once, so the message sent and the line shown carry the same name.
    const std::string sender = state_.nickname;
    try {
        wire::Json pm;
        pm["command"] = "private_message";
        pm["from"] = sender;
        pm["to"] = username;
        pm["message"] = message;
        server_.send_message(pm);
    } catch (const std::exception& e) {
        log::error("Error sending private message: {}", e.what());
        // The caller gets the same empty result as for a blank text; the reason is only in the
        // log.
        return std::nullopt;
    }
    // Built here rather than by private_line, so the own name stays plain even when it is an admin
    // name.
    return ChatLine{plain_span(fmt::format("[{}] {}: {}\n", local_time_stamp(),
                                           visible_text(sender), visible_text(message)))};
}

void PrivateChats::handle_private_message(const std::string& sender, const std::string& message,
                                          const std::optional<std::string>& timestamp) {
    // Returning before the signal is what keeps a conversation from opening.
    if (state_.ignored_users.contains(sender)) return;
    const std::string ts = timestamp && !timestamp->empty() ? *timestamp : local_time_stamp();
    // The signal carries the raw sender, while the line holds its visible form.
    Q_EMIT private_message_received(sender, private_line(sender, message, ts));
}

}  // namespace zandrel::chat
