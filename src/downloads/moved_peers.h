#pragma once
// Where the peers of this session's downloads went: searched through the finder by the
// nickname a queue entry recorded, one search at a time. After a search that did not find a
// peer, the others waiting for it wait too, until it joins or the first wait has passed; after
// one that found it, the others of that peer take the same address, unless that is where they
// just failed.
//
// Locks: search_mutex_ is held through a whole search, and missing_mutex_ (missing_until_,
// found_at_) only briefly, inside it or alone. Nothing else is locked or called under either,
// except the finder under search_mutex_.
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "downloads/download_id.h"
#include "downloads/download_records.h"
#include "downloads/download_store.h"
#include "downloads/peer_addresses.h"
#include "downloads/peer_finder.h"

namespace zandrel::downloads {

class MovedPeers {
  public:
    // first: the back-off after a search that fails, and how long a search's answer stands
    // for the others; it doubles for each search that fails again, up to longest.
    struct Waits {
        std::chrono::milliseconds first{15'000};
        std::chrono::milliseconds longest{600'000};
    };

    // Without a finder nobody is searched for.
    void set_finder(PeerFinder* finder) { finder_ = finder; }
    bool searches() const { return finder_ != nullptr; }
    const Waits& waits() const { return waits_; }
    // The back-off after the one that has just begun.
    std::chrono::milliseconds next_wait(std::chrono::milliseconds wait) const;

    // Where `nickname` shares the request's remote path now; nothing when the peer was not found
    // (now, or by a search that still stands). Blocks.
    std::optional<PeerAddresses> look_for(const std::string& nickname, const TransferRequest& r);
    // The nickname is back, perhaps at yet another address: what was known of it is forgotten.
    void joined(const std::string& nickname);

  private:
    struct FoundPeer {
        PeerAddresses address;
        std::chrono::steady_clock::time_point until;
    };

    PeerFinder* finder_ = nullptr;
    const Waits waits_;
    std::mutex search_mutex_;
    std::mutex missing_mutex_;
    std::map<std::string, std::chrono::steady_clock::time_point> missing_until_;
    std::map<std::string, FoundPeer> found_at_;
};

// The nickname a download's peer is searched by: the one its queue entry recorded, or "" for
// an entry that recorded none (or is gone).
std::string peer_nickname_of(const DownloadStore& store, DownloadId id);

}  // namespace zandrel::downloads
