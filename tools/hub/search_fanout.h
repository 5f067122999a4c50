#pragma once
// A network search: asks every peer with `search_files` at once and gathers the answers that
// come within the time-out, keyed by peer identity.
#include <string>
#include <vector>

#include "wire/message.h"

namespace zandrel::hub {

struct SearchTarget {
    std::string peer_id;
    std::string nickname;
    std::string connect_host;   // where the hub reaches the peer's file server
    std::string reported_host;  // what searchers are told
    int port = 0;
};

// The `results` object of the search reply: one member per peer that answered with matches.
wire::Json search_peers(const std::vector<SearchTarget>& targets, const std::string& query,
                        double peer_timeout_s);

// The reply as it goes on the search connection: 4-byte big-endian length, then the text.
std::string frame_search_reply(const wire::Json& reply);

}  // namespace zandrel::hub
