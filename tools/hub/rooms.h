#pragma once
// The named rooms beside the public room: each by its folded name (one room for "Jazz" and
// "JAZZ"), shown as its creator spelled it, with its members in the order they joined and its
// own bounded history. A room ends with its last member. Bounded in rooms on the hub and rooms
// per member. Decides and records; the hub sends what follows. Owned by the hub's state strand.
#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "chat_history.h"
#include "session.h"

namespace zandrel::hub {

class Rooms {
  public:
    struct Limits {
        std::size_t rooms;
        std::size_t rooms_per_member;
        std::size_t history_lines;
        std::size_t history_bytes;
    };

    struct Room {
        Room(std::string folded, std::string shown, const Limits& limits)
            : key(std::move(folded)),
              name(std::move(shown)),
              history(limits.history_lines, limits.history_bytes) {}
        std::string key;                                // the name folded
        std::string name;                               // as its creator spelled it
        std::vector<std::shared_ptr<Session>> members;  // in the order they joined
        ChatHistory history;

        std::vector<std::string> nicknames() const;
        bool has(const Session& session) const;
    };

    // What a join or leave came to: the room (nothing when refused, or when a leave ended it),
    // the name to answer with, and the refusal, if any.
    struct Outcome {
        Room* room = nullptr;
        std::string name;
        std::string refusal;
        bool changed = false;  // the room's member list changed
    };

    explicit Rooms(Limits limits) : limits_(limits) {}

    // The name as a room is shown: trimmed, made visible and cut as our clients expect.
    static std::string shown_name(const std::string& requested);

    Outcome join(const std::shared_ptr<Session>& session, const std::string& requested);
    Outcome leave(const Session& session, const std::string& requested);
    // The room of this name that the member is in; the outcome's refusal tells why not.
    Outcome member_room(const Session& session, const std::string& requested);
    // The member's connection ended: out of every room, the rooms that remain returned.
    std::vector<Room*> leave_all(const Session& session);
    // A new connection took the member's session over: it holds the old one's rooms, as many
    // as a member may hold; the rooms the old one left without a taker are returned.
    std::vector<Room*> hand_over(const Session& old, const std::shared_ptr<Session>& taker);
    std::vector<Room*> rooms_of(const Session& session);
    // The room of this key (Room::key), if it still exists.
    Room* find(const std::string& key);

    // The room_list message, sorted by folded name, serialized once per change.
    std::shared_ptr<const std::string> list();
    std::size_t size() const { return rooms_.size(); }

  private:
    void remove_member(const std::string& key, const Session& session);

    Limits limits_;
    std::map<std::string, Room> rooms_;                                    // by folded name
    std::unordered_map<const Session*, std::vector<std::string>> joined_;  // folded names
    std::shared_ptr<const std::string> list_;
};

}  // namespace zandrel::hub
