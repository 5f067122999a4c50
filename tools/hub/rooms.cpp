/*
 * Keeps two maps in agreement: rooms_, with each room and its members under the folded name, and
 * joined_, with the keys of the rooms each session is in. A room lasts while it has members, and a
 * session has an entry in joined_ while it is in a room. Nothing is sent from here: the methods
 * return the room or rooms concerned, and the caller tells the members. Changes to the rooms or
 * their sizes drop the cached list, which is built again when next asked for.
 */
#include "rooms.h"

#include <algorithm>

#include "nickname_rules.h"
#include "wire/room_messages.h"

namespace zandrel::hub {

std::vector<std::string> Rooms::Room::nicknames() const {
    std::vector<std::string> out;
    out.reserve(members.size());
    for (const auto& m : members) out.push_back(m->nickname);
    return out;
}

// Matches the session object, not its nickname or identity.
bool Rooms::Room::has(const Session& session) const {
    return std::any_of(members.begin(), members.end(),
                       [&](const auto& m) { return m.get() == &session; });
}

std::string Rooms::shown_name(const std::string& requested) {
    return visible_name(requested, wire::max_room_name_characters);
}

Rooms::Outcome Rooms::join(const std::shared_ptr<Session>& session, const std::string& requested) {
    Outcome out;
    out.name = shown_name(requested);
    if (out.name.empty()) {
        out.refusal = wire::invalid_room_name_refusal;
        return out;
    }
    // Made from the shown name, already cleaned and cut, so two requests that differ only past the
    // cut lead to the same room.
    const std::string key = folded_nickname(out.name);
    auto it = rooms_.find(key);
    // Joining again succeeds without a second seat. As changed stays unset, the caller can tell it
    // from a real join.
    if (it != rooms_.end() && it->second.has(*session)) {
        out.room = &it->second;
        out.name = it->second.name;
        return out;
    }
    // This may add an empty entry, which the refusal path below takes out again.
    auto& own = joined_[session.get()];
    // The limit on rooms counts only when a new one would be made, so an existing room can still
    // be joined when the hub is full of them.
    if (own.size() >= limits_.rooms_per_member) {
        out.refusal = wire::too_many_own_rooms_refusal;
    } else if (it == rooms_.end() && rooms_.size() >= limits_.rooms) {
        out.refusal = wire::too_many_rooms_refusal;
    }
    if (!out.refusal.empty()) {
        if (own.empty()) joined_.erase(session.get());
        return out;
    }
    if (it == rooms_.end()) it = rooms_.try_emplace(key, key, out.name, limits_).first;
    it->second.members.push_back(session);
    own.push_back(key);
    // The list holds member counts as well as names, so a join makes it stale even when the room
    // is not new.
    list_.reset();
    out.room = &it->second;
    // The first joiner's spelling stands: whoever asks for "LOBBY" after "Lobby" was made is told
    // "Lobby".
    out.name = it->second.name;
    out.changed = true;
    return out;
}

Rooms::Outcome Rooms::member_room(const Session& session, const std::string& requested) {
    Outcome out;
    out.name = shown_name(requested);
    const auto it = rooms_.find(folded_nickname(out.name));
    // A room that does not exist and one the session is not in get the same refusal.
    if (out.name.empty())
        out.refusal = wire::invalid_room_name_refusal;
    else if (it == rooms_.end() || !it->second.has(session))
        out.refusal = wire::not_in_room_refusal;
    else {
        out.room = &it->second;
        out.name = it->second.name;
    }
    return out;
}

Rooms::Outcome Rooms::leave(const Session& session, const std::string& requested) {
    Outcome out = member_room(session, requested);
    if (!out.room) return out;
    // A copy, as remove_member may destroy the room that out.room points to.
    const std::string key = folded_nickname(out.room->name);
    auto& own = joined_[&session];
    own.erase(std::remove(own.begin(), own.end(), key), own.end());
    if (own.empty()) joined_.erase(&session);
    remove_member(key, session);
    // Looked up afresh: a successful leave returns a null room when the last member went, so
    // changed is what tells it from a refusal.
    const auto it = rooms_.find(key);
    out.room = it == rooms_.end() ? nullptr : &it->second;
    out.changed = true;
    return out;
}

// Touches only rooms_ and the list; each caller brings joined_ up to date itself.
void Rooms::remove_member(const std::string& key, const Session& session) {
    const auto it = rooms_.find(key);
    if (it == rooms_.end()) return;
    auto& members = it->second.members;
    members.erase(std::remove_if(members.begin(), members.end(),
                                 [&](const auto& m) { return m.get() == &session; }),
                  members.end());
    // The room, and its history, end with its last member.
    if (members.empty()) rooms_.erase(it);
    list_.reset();
}

std::vector<Rooms::Room*> Rooms::leave_all(const Session& session) {
    std::vector<Room*> remaining;
    const auto own = joined_.find(&session);
    if (own == joined_.end()) return remaining;
    // Moved out first, since the entry that holds the keys is erased before they are walked.
    const std::vector<std::string> keys = std::move(own->second);
    joined_.erase(own);
    for (const auto& key : keys) {
        remove_member(key, session);
        if (const auto it = rooms_.find(key); it != rooms_.end()) remaining.push_back(&it->second);
    }
    return remaining;
}

std::vector<Rooms::Room*> Rooms::hand_over(const Session& old,
                                           const std::shared_ptr<Session>& taker) {
    std::vector<Room*> left;
    const auto own = joined_.find(&old);
    if (own == joined_.end()) return left;
    // A taker in rooms of its own already (it registered again on this connection) keeps
    // those; the old session's are added without a second seat in any, and only up to the
    // rooms a member may hold.
    auto keys = std::move(own->second);
    // Done before the taker's entry is looked up, as that may add to the map.
    joined_.erase(own);
    auto& taker_keys = joined_[taker.get()];
    std::vector<std::string> dropped;
    for (const auto& key : keys) {
        auto& members = rooms_.at(key).members;
        // With a limit of 3 and a taker in A and B, old rooms B, C and D go as follows: B is
        // dropped as already held, C is taken and fills the limit, D is dropped.
        if (std::find(taker_keys.begin(), taker_keys.end(), key) != taker_keys.end() ||
            taker_keys.size() >= limits_.rooms_per_member) {
            remove_member(key, old);
            dropped.push_back(key);
            continue;
        }
        // The taker gets the old session's place in the member order. The count does not change,
        // so the cached list stays valid.
        std::replace_if(
            members.begin(), members.end(), [&](const auto& m) { return m.get() == &old; }, taker);
        taker_keys.push_back(key);
    }
    if (taker_keys.empty()) joined_.erase(taker.get());
    // Returns only the rooms the old session left without the taker stepping in, and of those only
    // the ones that still have members.
    for (const auto& key : dropped)
        if (Room* room = find(key)) left.push_back(room);
    return left;
}

std::vector<Rooms::Room*> Rooms::rooms_of(const Session& session) {
    std::vector<Room*> out;
    // The at() relies on each key in joined_ naming a live room; it would throw if the two maps
    // disagreed.
    if (const auto own = joined_.find(&session); own != joined_.end())
        for (const auto& key : own->second) out.push_back(&rooms_.at(key));
    return out;
}

Rooms::Room* Rooms::find(const std::string& key) {
    const auto it = rooms_.find(key);
    return it == rooms_.end() ? nullptr : &it->second;
}

// Callers share one string. Dropping the cache leaves copies of the pointer already given out
// intact, with the list as it was then.
std::shared_ptr<const std::string> Rooms::list() {
    if (!list_) {
        std::vector<wire::RoomListEntry> entries;
        entries.reserve(rooms_.size());
        for (const auto& [key, room] : rooms_) entries.push_back({room.name, room.members.size()});
        list_ = std::make_shared<const std::string>(wire::dumps(wire::make_room_list(entries)));
    }
    return list_;
}

}  // namespace zandrel::hub
