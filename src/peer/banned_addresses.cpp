/*
 * Reduces addresses to one text form and keeps the set of banned ones. The banned nicknames and
 * the latest user list arrive separately, are stored under folded nicknames, and each arrival ends
 * in publish(), which rebuilds the whole set from both and from the addresses last seen. The
 * finished set is swapped in under a mutex; a lookup takes a snapshot under the same mutex and
 * searches it without the lock.
 */
#include "peer/banned_addresses.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <QString>
#include <algorithm>

#include "settings/nickname_key.h"

namespace zandrel::peer {

std::string canonical_address(std::string_view address) {
    std::string text(address);
    if (text.size() >= 2 && text.front() == '[' && text.back() == ']')
        text = text.substr(1, text.size() - 2);
    // A zone id names our own interface, not the peer: the socket's text and the hub's have none.
    if (text.find(':') != std::string::npos) text = text.substr(0, text.find('%'));
    char out[INET6_ADDRSTRLEN] = {};
    in_addr v4{};
    if (::inet_pton(AF_INET, text.c_str(), &v4) == 1) {
        ::inet_ntop(AF_INET, &v4, out, sizeof out);
        return out;
    }
    in6_addr v6{};
    if (::inet_pton(AF_INET6, text.c_str(), &v6) != 1) return std::string(address);
    if (IN6_IS_ADDR_V4MAPPED(&v6)) {
        std::copy_n(v6.s6_addr + 12, 4, reinterpret_cast<unsigned char*>(&v4.s_addr));
        ::inet_ntop(AF_INET, &v4, out, sizeof out);
    } else {
        ::inet_ntop(AF_INET6, &v6, out, sizeof out);
    }
    return out;
}

bool BannedAddresses::contains(std::string_view address) const {
    const auto addresses = snapshot();
    return !addresses->empty() && addresses->count(canonical_address(address)) > 0;
}

void BannedAddresses::replace(std::set<std::string> canonical_addresses) {
    // Built before the lock is taken, so readers wait only for a pointer swap; one that still
    // holds the old set keeps it alive.
    auto next = std::make_shared<const std::set<std::string>>(std::move(canonical_addresses));
    std::lock_guard lock(mutex_);
    addresses_ = std::move(next);
}

std::shared_ptr<const std::set<std::string>> BannedAddresses::snapshot() const {
    std::lock_guard lock(mutex_);
    return addresses_;
}

namespace {

// Our hub takes nicknames that differ only in case for one; a banned pest that comes back as
// "PEST" stays banned.
std::string folded(const std::string& nickname) { return nickname_key(nickname); }

std::set<std::string> canonical_set(const std::set<std::string>& addresses) {
    std::set<std::string> out;
    for (const auto& a : addresses)
        if (!a.empty()) out.insert(canonical_address(a));
    return out;
}

}  // namespace

void BanFollower::set_banned(const std::vector<std::string>& nicknames) {
    banned_.clear();
    for (const auto& nickname : nicknames) banned_.insert(folded(nickname));
    // Lifting a ban also forgets the addresses remembered for it, so a later ban of the same
    // nickname does not revive old ones.
    std::erase_if(last_seen_, [this](const auto& entry) { return !banned_.count(entry.first); });
    publish();
}

void BanFollower::follow_user_list(const AddressesByNickname& present) {
    present_.clear();
    // Listed nicknames that differ only in case share one key, so their addresses are merged
    // rather than overwritten.
    for (const auto& [nickname, addresses] : present)
        present_[folded(nickname)].merge(canonical_set(addresses));
    publish();
}

void BanFollower::publish() {
    std::set<std::string> held_by_others;
    for (const auto& [nickname, addresses] : present_)
        if (!banned_.count(nickname)) held_by_others.insert(addresses.begin(), addresses.end());
    std::set<std::string> banned_addresses;
    for (const auto& nickname : banned_) {
        if (const auto now = present_.find(nickname); now != present_.end()) {
            last_seen_[nickname] = now->second;
            banned_addresses.insert(now->second.begin(), now->second.end());
        } else if (const auto seen = last_seen_.find(nickname); seen != last_seen_.end()) {
            for (const auto& address : seen->second)
                if (!held_by_others.count(address)) banned_addresses.insert(address);
        }
    }
    target_.replace(std::move(banned_addresses));
}

}  // namespace zandrel::peer
