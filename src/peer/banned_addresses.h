#pragma once
// The addresses whose requests the peer file server refuses, and what keeps them: the banned
// nicknames followed through the hub's user lists.
//
// Threads: BannedAddresses is read by every connection's thread and replaced from the UI
// thread. The set is immutable and replaced whole under a mutex, so a reader holds one
// consistent set (as SharedFolders does). BanFollower lives on the UI thread.
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace zandrel::peer {

// An address in the one form addresses are compared in: an IPv4-mapped IPv6 address
// (::ffff:a.b.c.d) as the IPv4 address, IPv6 in its shortest lower-case text, brackets
// dropped, an IPv6 zone id dropped. Text that is no address comes back as it is.
std::string canonical_address(std::string_view address);

class BannedAddresses {
  public:
    // Whether the address, in any of its written forms, is banned.
    bool contains(std::string_view address) const;
    void replace(std::set<std::string> canonical_addresses);
    std::shared_ptr<const std::set<std::string>> snapshot() const;

  private:
    mutable std::mutex mutex_;
    std::shared_ptr<const std::set<std::string>> addresses_ =
        std::make_shared<const std::set<std::string>>();
};

// Every address the hub's user list gives for each nickname.
using AddressesByNickname = std::map<std::string, std::set<std::string>>;

// Keeps BannedAddresses to the addresses of the banned nicknames. A banned user in the latest
// user list is banned at the addresses it gives now; one who left is kept at the addresses last
// seen (they may still connect to us directly), unless the list now gives such an address to
// someone who is not banned. An address is freed once no banned nickname holds it. Nicknames
// match whatever their case.
class BanFollower {
  public:
    explicit BanFollower(BannedAddresses& target) : target_(target) {}
    void set_banned(const std::vector<std::string>& nicknames);
    void follow_user_list(const AddressesByNickname& present);

  private:
    void publish();

    BannedAddresses& target_;
    std::set<std::string> banned_;  // case-folded, as the maps' keys
    AddressesByNickname present_;
    AddressesByNickname last_seen_;  // canonical addresses of banned nicknames, kept while away
};

}  // namespace zandrel::peer
