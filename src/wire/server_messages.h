#pragma once
// The messages of the server connection: builders for what the client sends and what a
// server pushes, and readers that apply the defaults the client assumes for missing fields.
// Members are built in their wire order. The search connection has its own module.
#include <string>
#include <vector>

#include "wire/message.h"

namespace zandrel::wire {

// --- client to server -------------------------------------------------------------------
// A non-empty session_token (the hub's, from an earlier success reply) follows the base
// protocol's members, so the hub can hand this client its half-open old session (docs/protocol.md).
// A non-empty external_ip6 (this machine's global IPv6 address) comes last.
Json make_register(const std::string& peer_id, const std::string& nickname, int port,
                   const std::string& external_ip, const std::vector<std::string>& folders,
                   const std::string& security_key, const std::string& session_token = {},
                   const std::string& external_ip6 = {});
Json make_keepalive(const std::string& peer_id);
Json make_disconnect(const std::string& peer_id);
Json make_get_chat_history();
Json make_get_user_list();
Json make_update_nickname(const std::string& peer_id, const std::string& nickname);
Json make_send_chat(const std::string& peer_id, const std::string& nickname,
                    const std::string& message);
Json make_private_message(const std::string& from, const std::string& to,
                          const std::string& message);
Json make_update_folders(const std::string& peer_id, const std::vector<std::string>& folders);

// --- server to client -------------------------------------------------------------------
struct ChatEntry {
    std::string nickname;
    std::string message;
    std::string timestamp;
};

// The registration reply and the folder update reply: a status and, on failure, a reason.
Json make_status_reply(const std::string& status, const std::string& message);
Json make_chat_message(const ChatEntry& entry);
Json make_nickname_update_response(const std::string& status, const std::string& new_nickname,
                                   const std::string& old_nickname, const std::string& message);
// users: one object per user online, each naming the user in `nickname`.
Json make_user_list(const Json& users);
Json make_chat_history(const std::vector<ChatEntry>& messages);
Json make_user_joined(const std::string& nickname);
Json make_user_left(const std::string& nickname);
Json make_incoming_private_message(const std::string& from, const std::string& to,
                                   const std::string& message, const std::string& timestamp);

// --- reading what the server pushes -------------------------------------------------------
enum class PushedKind {
    chat_message,
    nickname_update_response,
    user_list,
    chat_history,
    user_joined,
    user_left,
    private_message,
    other,
};

// The dispatch order of the listener: the first test that holds names the message.
PushedKind classify_pushed(const Json& message);

// A reply awaited by its sender: carries `status` and neither `type` nor `command`.
bool is_awaited_reply(const Json& message);

// The local time as HH:MM:SS, the time stamp used when a message carries none.
std::string local_timestamp();

// A member as text: strings as they are, other values in their JSON form, absent or null
// as the fallback.
std::string text_member(const Json& object, const char* key, const std::string& fallback);

ChatEntry read_chat_message(const Json& message);     // "Unknown", "", local time
ChatEntry read_private_message(const Json& message);  // `from` as nickname; same defaults

struct NicknameUpdateResponse {
    std::string status;
    std::string new_nickname;
    std::string old_nickname;
    std::string message;  // "Nickname change failed" when absent
};
NicknameUpdateResponse read_nickname_update_response(const Json& message);

// The `users` array of a user_list (empty when absent or not an array).
Json read_users(const Json& message);
// One entry's name: an object's `nickname` ("Unknown" when absent) or the text itself.
std::string user_entry_name(const Json& entry);

// The `messages` of a chat_history; per entry "Unknown", "", "".
std::vector<ChatEntry> read_chat_history(const Json& message);

// The `nickname` of user_joined / user_left ("Unknown" when absent).
std::string read_user_event_nickname(const Json& message);

struct StatusReply {
    std::string status;
    std::string message;  // empty when absent; the caller picks the default for its case
    bool has_message = false;
};
StatusReply read_status_reply(const Json& reply);

}  // namespace zandrel::wire
