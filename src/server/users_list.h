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

// Where a member's file server answers, as our hub's user list names it: the address a search
// reply gives (`file_address`, else `address`) and `port`, and `address6` when the member
// announced a usable one.
struct MemberAddress {
    std::string host;
    int port = 0;
    std::string host6;  // a global IPv6 address, or ""
    int port6 = 0;
    bool operator==(const MemberAddress&) const = default;
};
using MemberAddressesByNickname = std::map<std::string, MemberAddress>;
// The entries that name an address and a port from 1 to 65535; a hub built to the base
// protocol names none, and its members are reached only through a search result.
MemberAddressesByNickname member_addresses_by_nickname(const wire::Json& users);

}  // namespace zandrel::server
