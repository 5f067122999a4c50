#pragma once
// The search exchange's side of finding a moved peer: one network search for a name, on a
// connection of its own to the server, read as the results view reads it, and the result
// with the wanted nickname and remote path picked out. Nothing reaches the results view.
#include <functional>

#include "core/client_state.h"
#include "downloads/peer_finder.h"

namespace zandrel::search {

class PeerLookup : public downloads::PeerFinder {
  public:
    // is_connected: registered with the server right now; a search needs it.
    PeerLookup(ClientState& state, std::function<bool()> is_connected, double timeout_s = 30.0)
        : state_(state), is_connected_(std::move(is_connected)), timeout_s_(timeout_s) {}

    std::optional<downloads::PeerAddress> find_peer(const std::string& nickname,
                                                    const std::string& remote_path,
                                                    const std::string& name) override;

  private:
    ClientState& state_;
    std::function<bool()> is_connected_;
    double timeout_s_;
};

}  // namespace zandrel::search
