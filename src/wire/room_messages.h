#pragma once
// Named rooms, an extension of our hub beside the public room: what a client sends to join,
// leave, list and talk in them, what the hub sends back, and readers for each side. A hub
// offers rooms by `"rooms": true` in its registration reply; a client sends none of these to
// a hub that did not say so, and a client that never joins a room is sent none of them.
// docs/protocol.md ("Rooms") tells the exchange.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "wire/message.h"
#include "wire/server_messages.h"

namespace zandrel::wire {

// The bounds of our hub and its refusals, in its own words.
inline constexpr std::size_t max_room_name_characters = 32;
inline constexpr std::size_t max_rooms = 500;
inline constexpr std::size_t max_rooms_per_member = 64;
inline constexpr std::size_t max_room_history_lines = 100;
inline constexpr const char* invalid_room_name_refusal = "Invalid room name";
inline constexpr const char* too_many_rooms_refusal = "Too many rooms";
inline constexpr const char* too_many_own_rooms_refusal = "You are in too many rooms";
inline constexpr const char* not_in_room_refusal = "You are not in this room";

// Whether a registration reply says the hub takes room requests (`"rooms": true`).
bool offers_rooms(const Json& registration_reply);

// --- client to hub --------------------------------------------------------------------------
Json make_room_list_request(const std::string& peer_id);
Json make_join_room(const std::string& peer_id, const std::string& room);
Json make_leave_room(const std::string& peer_id, const std::string& room);
Json make_room_message(const std::string& peer_id, const std::string& room,
                       const std::string& message);

enum class RoomRequestKind { list, join, leave, message };
struct RoomRequest {
    RoomRequestKind kind = RoomRequestKind::list;
    std::string room;     // as sent; "" when absent or not text (the hub refuses it as a name)
    std::string message;  // room_message only; "" when absent or not text
};
// The request a client message is, by its command alone, or nothing when it is no room
// request. A `nickname` it may name, as send_chat does, is no part of it: the hub relays a
// line under the sender's own nickname.
std::optional<RoomRequest> read_room_request(const Json& message);

// --- hub to client --------------------------------------------------------------------------
struct RoomListEntry {
    std::string room;
    std::size_t members = 0;
};
struct RoomLine {
    std::string room;
    ChatEntry line;
};
struct RoomJoined {
    std::string room;
    std::vector<std::string> members;
    std::vector<ChatEntry> history;
};
struct RoomRefused {
    std::string room;
    std::string message;
};
struct RoomMembers {
    std::string room;
    std::vector<std::string> members;
};

Json make_room_list(const std::vector<RoomListEntry>& rooms);
Json make_room_joined(const RoomJoined& joined);
Json make_room_refused(const RoomRefused& refused);
Json make_room_left(const std::string& room);
Json make_room_members(const RoomMembers& members);
// Relayed to the room's members but its sender.
Json make_room_line(const RoomLine& line);

enum class RoomPushKind {
    room_list,
    room_joined,
    room_refused,
    room_left,
    room_members,
    room_message
};
// The push a hub message is, or nothing when it is no room push: a room_list push carries
// `rooms` and a room_message push no `peer_id`, which the requests of those names do.
std::optional<RoomPushKind> classify_room_push(const Json& message);

// The readers take what the message holds with the defaults of the public room's messages:
// a missing text as "", a missing nickname as "Unknown", a member count that is no whole
// number of zero or more as 0; entries that are not objects (room list) or text (members)
// are skipped.
std::vector<RoomListEntry> read_room_list(const Json& message);
RoomJoined read_room_joined(const Json& message);
RoomRefused read_room_refused(const Json& message);
std::string read_room_left(const Json& message);
RoomMembers read_room_members(const Json& message);
RoomLine read_room_line(const Json& message);  // timestamp: the local time when absent

}  // namespace zandrel::wire
