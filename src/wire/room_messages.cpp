/*
 * Turns room requests and room pushes into JSON and back, for both the client and the hub. On the
 * hub, read_room_request sorts and reads a client's message in one step. On the client,
 * classify_room_push names the kind first and the matching reader then takes the fields; those
 * readers do not look at the command again, so calling one on an unclassified message yields
 * defaults rather than an error. No state is kept between calls.
 */
#include "wire/room_messages.h"

namespace zandrel::wire {
namespace {

// The pointer leads into the message itself, so it holds only while that message lives and is not
// changed. A message that is no object gives null like a missing key, but a key whose value is
// JSON null gives a real pointer, so callers still test the type.
const Json* member(const Json& message, const char* key) {
    if (!message.is_object()) return nullptr;
    const auto it = message.find(key);
    return it == message.end() ? nullptr : &*it;
}

bool text_is(const Json& message, const char* key, const char* value) {
    const Json* m = member(message, key);
    // get_ref throws on a value of another type, so the string test has to come first.
    return m && m->is_string() && m->get_ref<const std::string&>() == value;
}

std::string text_or_empty(const Json& message, const char* key) {
    const Json* m = member(message, key);
    return m && m->is_string() ? m->get<std::string>() : std::string();
}

Json nickname_array(const std::vector<std::string>& nicknames) {
    // Starting from an explicit array makes an empty list go out as `[]`; a default Json would go
    // out as `null`.
    Json out = Json::array();
    for (const auto& n : nicknames) out.push_back(n);
    return out;
}

std::vector<std::string> read_nicknames(const Json& message) {
    std::vector<std::string> out;
    const Json* list = member(message, "members");
    if (!list || !list->is_array()) return out;
    for (const auto& n : *list)
        if (n.is_string()) out.push_back(n.get<std::string>());
    return out;
}

Json chat_entry(const ChatEntry& e) {
    return Json{{"nickname", e.nickname}, {"message", e.message}, {"timestamp", e.timestamp}};
}

}  // namespace

bool offers_rooms(const Json& registration_reply) {
    const Json* flag = member(registration_reply, "rooms");
    // Only the JSON boolean counts; 1 or "true" does not compare equal to it.
    return flag && *flag == true;
}

Json make_room_list_request(const std::string& peer_id) {
    return Json{{"command", "room_list"}, {"peer_id", peer_id}};
}

Json make_join_room(const std::string& peer_id, const std::string& room) {
    return Json{{"command", "join_room"}, {"peer_id", peer_id}, {"room", room}};
}

Json make_leave_room(const std::string& peer_id, const std::string& room) {
    return Json{{"command", "leave_room"}, {"peer_id", peer_id}, {"room", room}};
}

Json make_room_message(const std::string& peer_id, const std::string& room,
                       const std::string& message) {
    return Json{
        {"command", "room_message"}, {"peer_id", peer_id}, {"room", room}, {"message", message}};
}

std::optional<RoomRequest> read_room_request(const Json& m) {
    RoomRequest request;
    if (text_is(m, "command", "room_list"))
        request.kind = RoomRequestKind::list;
    else if (text_is(m, "command", "join_room"))
        request.kind = RoomRequestKind::join;
    else if (text_is(m, "command", "leave_room"))
        request.kind = RoomRequestKind::leave;
    else if (text_is(m, "command", "room_message"))
        request.kind = RoomRequestKind::message;
    else
        return std::nullopt;
    request.room = text_or_empty(m, "room");
    // A `message` member on a list, join or leave request is ignored, and the field stays empty.
    if (request.kind == RoomRequestKind::message) request.message = text_or_empty(m, "message");
    return request;
}

Json make_room_list(const std::vector<RoomListEntry>& rooms) {
    Json list = Json::array();
    for (const auto& r : rooms) list.push_back(Json{{"room", r.room}, {"members", r.members}});
    return Json{{"command", "room_list"}, {"rooms", std::move(list)}};
}

Json make_room_joined(const RoomJoined& joined) {
    Json history = Json::array();
    for (const auto& e : joined.history) history.push_back(chat_entry(e));
    return Json{{"command", "room_joined"},
                {"room", joined.room},
                {"members", nickname_array(joined.members)},
                {"history", std::move(history)}};
}

Json make_room_refused(const RoomRefused& refused) {
    return Json{{"command", "room_refused"}, {"room", refused.room}, {"message", refused.message}};
}

Json make_room_left(const std::string& room) {
    return Json{{"command", "room_left"}, {"room", room}};
}

Json make_room_members(const RoomMembers& members) {
    return Json{{"command", "room_members"},
                {"room", members.room},
                {"members", nickname_array(members.members)}};
}

Json make_room_line(const RoomLine& line) {
    // This push shares its command with the client's request and is told apart by having no
    // `peer_id`. Adding that member here would make classify_room_push return nothing for it.
    return Json{{"command", "room_message"},
                {"room", line.room},
                {"nickname", line.line.nickname},
                {"message", line.line.message},
                {"timestamp", line.line.timestamp}};
}

std::optional<RoomPushKind> classify_room_push(const Json& m) {
    // Presence of `rooms` is enough, whatever its type: with `"rooms": null` the message still
    // counts as a push, and read_room_list then returns an empty list. A request holding just the
    // command and `peer_id` falls through to nothing.
    if (text_is(m, "command", "room_list") && member(m, "rooms")) return RoomPushKind::room_list;
    if (text_is(m, "command", "room_joined")) return RoomPushKind::room_joined;
    if (text_is(m, "command", "room_refused")) return RoomPushKind::room_refused;
    if (text_is(m, "command", "room_left")) return RoomPushKind::room_left;
    if (text_is(m, "command", "room_members")) return RoomPushKind::room_members;
    if (text_is(m, "command", "room_message") && !member(m, "peer_id"))
        return RoomPushKind::room_message;
    return std::nullopt;
}

std::vector<RoomListEntry> read_room_list(const Json& m) {
    std::vector<RoomListEntry> out;
    const Json* rooms = member(m, "rooms");
    if (!rooms || !rooms->is_array()) return out;
    for (const auto& r : *rooms) {
        if (!r.is_object()) continue;
        RoomListEntry entry{text_member(r, "room", ""), 0};
        // The count stays at the 0 set above unless the value is stored as unsigned, as parsed
        // whole numbers of zero or more are. So 12 is taken, while -3, 2.5 and "12" leave 0.
        if (const Json* n = member(r, "members"); n && n->is_number_unsigned())
            entry.members = n->get<std::size_t>();
        out.push_back(std::move(entry));
    }
    return out;
}

RoomJoined read_room_joined(const Json& m) {
    RoomJoined out{text_member(m, "room", ""), read_nicknames(m), {}};
    if (const Json* history = member(m, "history"); history && history->is_array())
        for (const auto& e : *history)
            out.history.push_back({text_member(e, "nickname", "Unknown"),
                                   text_member(e, "message", ""), text_member(e, "timestamp", "")});
    return out;
}

RoomRefused read_room_refused(const Json& m) {
    return {text_member(m, "room", ""), text_member(m, "message", "")};
}

std::string read_room_left(const Json& m) { return text_member(m, "room", ""); }

RoomMembers read_room_members(const Json& m) {
    return {text_member(m, "room", ""), read_nicknames(m)};
}

RoomLine read_room_line(const Json& m) {
    return {text_member(m, "room", ""),
            {text_member(m, "nickname", "Unknown"), text_member(m, "message", ""),
             text_member(m, "timestamp", local_timestamp())}};
}

}  // namespace zandrel::wire
