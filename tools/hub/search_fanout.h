#pragma once
// A network search: asks every peer, a bounded number at a time, and gathers the answers that
// come within the per-peer time-out, keyed by peer identity. A peer is asked with
// `search_files` at its file server, or, when others cannot reach that, over its own server
// connection.
#include <asio.hpp>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "connection_searches.h"
#include "session.h"
#include "wire/message.h"

namespace zandrel::hub {

struct SearchTarget {
    std::string peer_id;
    std::string nickname;
    std::string connect_host;   // where the hub reaches the peer's file server
    std::string reported_host;  // what searchers are told
    int port = 0;
    std::string reported_host6;  // the member's global IPv6 address, or ""
    // For a member whose file server others cannot reach and that takes searches over its
    // server connection: it is asked there instead (and not at all once that has ended).
    bool over_server_connection = false;
    std::weak_ptr<Session> server_connection;
};

// Records one search gathers at most, so one reply stays of a size a client can take.
inline constexpr std::size_t max_search_records = 100000;

// The `results` object of the search reply: one member per peer that answered with matches.
// Its peer connections run on strands of their own on `io`. Once `abandoned` (asked from those
// strands) is true, no further peer is asked.
asio::awaitable<wire::Json> search_peers(asio::io_context& io, std::vector<SearchTarget> targets,
                                         std::string query, double peer_timeout_s,
                                         std::function<bool()> abandoned,
                                         ConnectionSearches& over_connections);

}  // namespace zandrel::hub
