#pragma once
// Where a peer is now: the engine asks when a download's peer no longer answers at the
// address its queue entry recorded. The search exchange implements it (search/peer_lookup.h)
// by searching the network; the engine never knows the server connection.
#include <optional>
#include <string>

#include "downloads/peer_addresses.h"

namespace zandrel::downloads {

class PeerFinder {
  public:
    virtual ~PeerFinder() = default;
    // Searches the network for `name` and returns the addresses of the result that `nickname`
    // shares at `remote_path`; nothing when none does now. Blocks; any thread.
    virtual std::optional<PeerAddresses> find_peer(const std::string& nickname,
                                                   const std::string& remote_path,
                                                   const std::string& name) = 0;
};

}  // namespace zandrel::downloads
