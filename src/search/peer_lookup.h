#pragma once
// The search exchange's side of finding a moved peer: one network search for a name, on a
// connection of its own to the server, read as the results view reads it, and the result
// with the wanted nickname and remote path picked out. Nothing reaches the results view.
#include <functional>

#include "downloads/peer_finder.h"
#include "search/server_session.h"
#include "settings/client_state.h"

namespace zandrel::search {

class PeerLookup : public downloads::PeerFinder {
  public:
    // A search needs the client registered with the server right now.
    PeerLookup(ClientState& state, ServerSession server, double timeout_s = 30.0)
        : state_(state), server_(std::move(server)), timeout_s_(timeout_s) {}

    std::optional<downloads::PeerAddresses> find_peer(const std::string& nickname,
                                                      const std::string& remote_path,
                                                      const std::string& name) override;

  private:
    ClientState& state_;
    ServerSession server_;
    double timeout_s_;
};

}  // namespace zandrel::search
