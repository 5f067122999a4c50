#pragma once
// What the online users list shows for a user_list message: admin entries first in red, then
// the own entry, then everyone else in the order received.
#include <map>
#include <set>
#include <string>
#include <vector>

#include "wire/message.h"

namespace zandrel::server {

struct UserRow {
    std::string text;
    bool admin = false;  // drawn in red
    bool own = false;    // the "{nickname} (You)" entry
    bool operator==(const UserRow&) const = default;
};

// The own entry's text; private chat refuses a conversation with it.
std::string own_user_entry(const std::string& nickname);

// Rows from the `users` array of a user_list, for the given own nickname. Entries equal to
// the own nickname (exactly) are left out; no own entry when the own nickname is reserved.
std::vector<UserRow> users_list_rows(const wire::Json& users, const std::string& own_nickname);

using NicknamesByAddress = std::map<std::string, std::string>;
// The nickname of each address that exactly one entry names in an `address` member (a hub of
// ours adds it; a hub without it gives an empty map).
NicknamesByAddress nicknames_by_address(const wire::Json& users);

using AddressesByNickname = std::map<std::string, std::set<std::string>>;
// Every address that the entries of each nickname name (`address`, and `address6` where a hub
// of ours gives one), as the hub wrote them; a nickname without any has no entry.
AddressesByNickname addresses_by_nickname(const wire::Json& users);

// The peer identities of the entries that a hub of ours marks `"reachable": false`: others
// could not connect to their file servers when it last checked.
std::set<std::string> unreachable_peer_ids(const wire::Json& users);

using PeerIdsByNickname = std::map<std::string, std::string>;
// The peer identity of each nickname whose entry names one (a hub of ours does).
PeerIdsByNickname peer_ids_by_nickname(const wire::Json& users);

}  // namespace zandrel::server
