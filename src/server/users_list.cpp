/*
 * Turns the `users` array into the rows to draw and into lookup tables keyed by nickname or
 * address. Each function makes one pass and keeps no state between calls. Input that is not an
 * array gives an empty result, except that users_list_rows still adds the own row. The lookup
 * functions skip entries that are not objects, while the rows take every entry through
 * wire::user_entry_name.
 */
#include "server/users_list.h"

#include "net/global_ipv6.h"
#include "settings/peer_identity.h"
#include "wire/server_messages.h"

namespace zandrel::server {

std::string own_user_entry(const std::string& nickname) { return nickname + " (You)"; }

// For own nickname "bob", the entries "amy", "admin", "bob" become "admin", "bob (You)", "amy".
// The own row is built from the argument, so it appears even when the list lacks it.
std::vector<UserRow> users_list_rows(const wire::Json& users, const std::string& own_nickname) {
    std::vector<UserRow> admins, others;
    if (users.is_array())
        for (const auto& entry : users) {
            const std::string name = wire::user_entry_name(entry);
            // The reserved test comes first, so a user whose own nickname is reserved still
            // appears, as an admin row.
            if (is_reserved_nickname(name))
                admins.push_back({name, true, false});
            else if (name != own_nickname)
                others.push_back({name, false, false});
        }
    std::vector<UserRow> rows = std::move(admins);
    if (!is_reserved_nickname(own_nickname))
        rows.push_back({own_user_entry(own_nickname), false, true});
    rows.insert(rows.end(), others.begin(), others.end());
    return rows;
}

NicknamesByAddress nicknames_by_address(const wire::Json& users) {
    NicknamesByAddress named;
    std::map<std::string, int> count;
    if (!users.is_array()) return named;
    for (const auto& entry : users) {
        if (!entry.is_object()) continue;
        const auto it = entry.find("address");
        if (it == entry.end() || !it->is_string() || it->get_ref<const std::string&>().empty())
            continue;
        const std::string& address = it->get_ref<const std::string&>();
        // The count outlives the erase: a third entry with the same address counts 3 and cannot
        // bring the name back.
        if (++count[address] == 1)
            named[address] = wire::user_entry_name(entry);
        else
            named.erase(address);  // two users behind one address: name neither
    }
    return named;
}

AddressesByNickname addresses_by_nickname(const wire::Json& users) {
    AddressesByNickname addresses;
    if (!users.is_array()) return addresses;
    for (const auto& entry : users) {
        if (!entry.is_object()) continue;
        // The map is indexed only once a usable text is found, which keeps nicknames without an
        // address out of it.
        const auto add = [&](const wire::Json& text) {
            if (text.is_string() && !text.get_ref<const std::string&>().empty())
                addresses[wire::user_entry_name(entry)].insert(text.get<std::string>());
        };
        if (const auto it = entry.find("address"); it != entry.end()) add(*it);
        // A hub of ours gives `address6` as [address, port].
        if (const auto it = entry.find("address6");
            it != entry.end() && it->is_array() && !it->empty())
            add((*it)[0]);
    }
    return addresses;
}

std::set<std::string> unreachable_peer_ids(const wire::Json& users) {
    std::set<std::string> ids;
    if (!users.is_array()) return ids;
    for (const auto& entry : users) {
        if (!entry.is_object()) continue;
        const auto reachable = entry.find("reachable");
        const auto id = entry.find("peer_id");
        // Only a JSON `false` counts; a missing member, null or 0 does not mark the peer
        // unreachable.
        if (reachable != entry.end() && *reachable == false && id != entry.end() && id->is_string())
            ids.insert(id->get<std::string>());
    }
    return ids;
}

PeerIdsByNickname peer_ids_by_nickname(const wire::Json& users) {
    PeerIdsByNickname ids;
    if (!users.is_array()) return ids;
    for (const auto& entry : users) {
        if (!entry.is_object()) continue;
        const auto id = entry.find("peer_id");
        // When two entries share a nickname, the later one's id wins.
        if (id != entry.end() && id->is_string())
            ids[wire::user_entry_name(entry)] = id->get<std::string>();
    }
    return ids;
}

namespace {

// Takes JSON integers only, so "8888" and 8888.0 are refused. The range is checked on the 64-bit
// value, before narrowing could turn 4294967297 into 1.
std::optional<int> port_of(const wire::Json& value) {
    if (!value.is_number_integer()) return std::nullopt;
    const auto port = value.get<std::int64_t>();
    if (port < 1 || port > 65535) return std::nullopt;
    return static_cast<int>(port);
}

// The pointer refers into `entry` and is valid only while that entry lives unchanged.
const std::string* text_of(const wire::Json& entry, const char* key) {
    const auto it = entry.find(key);
    if (it == entry.end() || !it->is_string() || it->get_ref<const std::string&>().empty())
        return nullptr;
    return &it->get_ref<const std::string&>();
}

}  // namespace

MemberAddressesByNickname member_addresses_by_nickname(const wire::Json& users) {
    MemberAddressesByNickname addresses;
    if (!users.is_array()) return addresses;
    for (const auto& entry : users) {
        if (!entry.is_object()) continue;
        const std::string* host = text_of(entry, "file_address");
        if (!host) host = text_of(entry, "address");
        const auto port_it = entry.find("port");
        const auto port = port_it != entry.end() ? port_of(*port_it) : std::nullopt;
        // A host and a valid port are both required; an `address6` alone does not make a member
        // reachable here.
        if (!host || !port) continue;
        MemberAddress address{*host, *port, "", 0};
        // The IPv6 part is optional: if any test fails, host6 stays empty and port6 stays 0, and
        // the entry is still kept.
        if (const auto it = entry.find("address6"); it != entry.end()) {
            const auto& a = *it;
            if (a.is_array() && a.size() == 2 && a[0].is_string())
                if (const auto port6 = port_of(a[1]))
                    if (const auto host6 = net::global_ipv6(a[0].get<std::string>())) {
                        address.host6 = *host6;
                        address.port6 = *port6;
                    }
        }
        addresses[wire::user_entry_name(entry)] = std::move(address);
    }
    return addresses;
}

}  // namespace zandrel::server
