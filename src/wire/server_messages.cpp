/*
 * Turns connection events into JSON messages and turns received JSON back into plain structs.
 * Client requests are tagged by `command`; pushes are tagged by `type`, except the user list and
 * chat history, which use `command` too, and a status reply has neither tag. A receiver picks the
 * kind with classify_pushed or is_awaited_reply and then calls the matching reader, which does not
 * check the kind again. The readers get their text through text_member, so a missing or oddly
 * typed field becomes a default or JSON text instead of an error.
 */
#include "wire/server_messages.h"

#include <ctime>

namespace zandrel::wire {
namespace {

// Starts from an explicit array so that no folders gives `[]`; a default-constructed value would
// go out as null.
Json folder_array(const std::vector<std::string>& folders) {
    Json out = Json::array();
    for (const auto& f : folders) out.push_back(f);
    return out;
}

// The string test must come before get_ref, which throws on another type; a numeric `type`
// therefore simply does not match.
bool member_is(const Json& message, const char* key, const char* value) {
    const auto it = message.find(key);
    return it != message.end() && it->is_string() && it->get_ref<const std::string&>() == value;
}

}  // namespace

Json make_register(const std::string& peer_id, const std::string& nickname, int port,
                   const std::string& external_ip, const std::vector<std::string>& folders,
                   const std::string& security_key, const std::string& session_token,
                   const std::string& external_ip6) {
    Json message{{"command", "register"},       {"peer_id", peer_id},
                 {"nickname", nickname},        {"port", port},
                 {"external_ip", external_ip},  {"folders", folder_array(folders)},
                 {"security_key", security_key}};
    // Optional members are left out when empty, not sent as "". With both empty the message ends
    // at `security_key`; with only an IPv6 address, that address directly follows the key.
    if (!session_token.empty()) message["session_token"] = session_token;
    if (!external_ip6.empty()) message["external_ip6"] = external_ip6;
    return message;
}

Json make_keepalive(const std::string& peer_id) {
    return Json{{"command", "keepalive"}, {"peer_id", peer_id}};
}

Json make_disconnect(const std::string& peer_id) {
    return Json{{"command", "disconnect"}, {"peer_id", peer_id}};
}

Json make_get_chat_history() { return Json{{"command", "get_chat_history"}}; }

Json make_get_user_list() { return Json{{"command", "get_user_list"}}; }

Json make_update_nickname(const std::string& peer_id, const std::string& nickname) {
    return Json{{"command", "update_nickname"}, {"peer_id", peer_id}, {"nickname", nickname}};
}

Json make_send_chat(const std::string& peer_id, const std::string& nickname,
                    const std::string& message) {
    return Json{{"command", "send_chat"},
                {"peer_id", peer_id},
                {"nickname", nickname},
                {"message", message}};
}

Json make_private_message(const std::string& from, const std::string& to,
                          const std::string& message) {
    return Json{{"command", "private_message"}, {"from", from}, {"to", to}, {"message", message}};
}

Json make_update_folders(const std::string& peer_id, const std::vector<std::string>& folders) {
    return Json{
        {"command", "update_folders"}, {"peer_id", peer_id}, {"folders", folder_array(folders)}};
}

// Writes `message` even when it is empty, so read_status_reply then reports has_message as true
// with an empty text.
Json make_status_reply(const std::string& status, const std::string& message) {
    return Json{{"status", status}, {"message", message}};
}

Json make_chat_message(const ChatEntry& e) {
    return Json{{"type", "chat_message"},
                {"nickname", e.nickname},
                {"message", e.message},
                {"timestamp", e.timestamp}};
}

Json make_nickname_update_response(const std::string& status, const std::string& new_nickname,
                                   const std::string& old_nickname, const std::string& message) {
    Json out{{"type", "nickname_update_response"},
             {"status", status},
             {"new_nickname", new_nickname},
             {"old_nickname", old_nickname}};
    // An omitted reason is read back by read_nickname_update_response as its failure text, even
    // beside a success status, so a caller has to look at `status` first.
    if (!message.empty()) out["message"] = message;
    return out;
}

Json make_user_list(const Json& users) { return Json{{"command", "user_list"}, {"users", users}}; }

Json make_chat_history(const std::vector<ChatEntry>& messages) {
    Json list = Json::array();
    for (const auto& e : messages)
        list.push_back(
            Json{{"nickname", e.nickname}, {"message", e.message}, {"timestamp", e.timestamp}});
    return Json{{"command", "chat_history"}, {"messages", std::move(list)}};
}

Json make_user_joined(const std::string& nickname) {
    return Json{{"type", "user_joined"}, {"nickname", nickname}};
}

Json make_user_left(const std::string& nickname) {
    return Json{{"type", "user_left"}, {"nickname", nickname}};
}

// Differs from make_private_message in its tag, `type` instead of `command`, and in the added
// time; classify_pushed recognises only this form.
Json make_incoming_private_message(const std::string& from, const std::string& to,
                                   const std::string& message, const std::string& timestamp) {
    return Json{{"type", "private_message"},
                {"from", from},
                {"to", to},
                {"message", message},
                {"timestamp", timestamp}};
}

// Compares values, not mere presence. A message with command "user_list" and type "user_joined"
// counts as user_list, because that test comes earlier. A bare status reply matches nothing and
// ends as other.
PushedKind classify_pushed(const Json& m) {
    if (!m.is_object()) return PushedKind::other;
    if (member_is(m, "type", "chat_message")) return PushedKind::chat_message;
    if (member_is(m, "type", "nickname_update_response"))
        return PushedKind::nickname_update_response;
    if (member_is(m, "command", "user_list")) return PushedKind::user_list;
    if (member_is(m, "command", "chat_history")) return PushedKind::chat_history;
    if (member_is(m, "type", "user_joined")) return PushedKind::user_joined;
    if (member_is(m, "type", "user_left")) return PushedKind::user_left;
    if (member_is(m, "type", "private_message")) return PushedKind::private_message;
    return PushedKind::other;
}

// The absence of `type` matters: a nickname_update_response also carries `status`, and without
// that test it would be taken for the awaited reply.
bool is_awaited_reply(const Json& m) {
    return m.is_object() && m.contains("status") && !m.contains("type") && !m.contains("command");
}

std::string local_timestamp() {
    const std::time_t t = std::time(nullptr);
    std::tm local{};
    localtime_r(&t, &local);
    // HH:MM:SS needs 8 characters and the terminating NUL, 9 in all, so 16 leaves room.
    char stamp[16];
    std::strftime(stamp, sizeof stamp, "%H:%M:%S", &local);
    return stamp;
}

// An empty string counts as present and is returned as it is. The number 5 becomes "5", while null
// or a non-object gives the fallback.
std::string text_member(const Json& object, const char* key, const std::string& fallback) {
    if (!object.is_object()) return fallback;
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return fallback;
    if (it->is_string()) return it->get<std::string>();
    return dumps(*it);
}

ChatEntry read_chat_message(const Json& m) {
    return {text_member(m, "nickname", "Unknown"), text_member(m, "message", ""),
            text_member(m, "timestamp", local_timestamp())};
}

// Puts the sender where a chat line has its nickname, so both kinds share ChatEntry; `to` is not
// kept.
ChatEntry read_private_message(const Json& m) {
    return {text_member(m, "from", "Unknown"), text_member(m, "message", ""),
            text_member(m, "timestamp", local_timestamp())};
}

NicknameUpdateResponse read_nickname_update_response(const Json& m) {
    return {text_member(m, "status", ""), text_member(m, "new_nickname", ""),
            text_member(m, "old_nickname", ""),
            text_member(m, "message", "Nickname change failed")};
}

Json read_users(const Json& m) {
    const auto it = m.find("users");
    if (it == m.end() || !it->is_array()) return Json::array();
    return *it;
}

// Accepts both shapes of entry: {"nickname": "bob"} and plain "bob" both give "bob", and a number
// gives its digits.
std::string user_entry_name(const Json& entry) {
    if (entry.is_object()) return text_member(entry, "nickname", "Unknown");
    if (entry.is_string()) return entry.get<std::string>();
    return dumps(entry);
}

std::vector<ChatEntry> read_chat_history(const Json& m) {
    std::vector<ChatEntry> out;
    const auto it = m.find("messages");
    if (it == m.end() || !it->is_array()) return out;
    // An entry that is not an object still yields a line of defaults, so the count matches the
    // array. A missing time stays empty, since the time of reading would say nothing about an old
    // message.
    for (const auto& e : *it)
        out.push_back({text_member(e, "nickname", "Unknown"), text_member(e, "message", ""),
                       text_member(e, "timestamp", "")});
    return out;
}

std::string read_user_event_nickname(const Json& m) {
    return text_member(m, "nickname", "Unknown");
}

StatusReply read_status_reply(const Json& reply) {
    StatusReply out;
    out.status = text_member(reply, "status", "");
    // The order of the tests matters: operator[] on a const value requires the key to exist.
    // Absent and null both leave has_message false.
    if (reply.is_object() && reply.contains("message") && !reply["message"].is_null()) {
        out.has_message = true;
        out.message = text_member(reply, "message", "");
    }
    return out;
}

}  // namespace zandrel::wire
