/*
 * Asks the server for one name over a separate connection and returns the addresses of the row
 * that carries both the wanted nickname and the wanted path. The work runs on the caller's thread,
 * which waits for it. A missing connection, an incomplete or unsuccessful reply, an exception and
 * an answer without a match come out alike, as no value.
 */
#include "search/peer_lookup.h"

#include "base/app_log.h"
#include "search/search_exchange.h"
#include "search/search_rows.h"
#include "server/server_stream.h"
#include "wire/message.h"
#include "wire/search_framing.h"

namespace zandrel::search {

std::optional<downloads::PeerAddresses> PeerLookup::find_peer(const std::string& nickname,
                                                              const std::string& remote_path,
                                                              const std::string& name) {
    // The callback is tested before it is called, so an unset one counts as not connected.
    if (!server_.is_connected || !server_.is_connected()) return std::nullopt;
    try {
        // The same connection as a user's search: TLS where the server speaks it, and the
        // same overall deadline.
        const auto deadline = std::chrono::steady_clock::now() +
                              std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                  std::chrono::duration<double>(default_search_deadline_s));
        auto socket = server::open_server_stream(state_, timeout_s_);
        socket->send_all(wire::dumps(wire::make_search(
            name, state_.peer_id, server_.session_token ? server_.session_token() : "")));
        const auto read = wire::read_search_reply(*socket, timeout_s_, deadline);
        if (read.outcome != wire::SearchReplyOutcome::complete) return std::nullopt;
        const wire::Json response = wire::parse(read.body);
        // The object test stands first because value() throws on other JSON types.
        if (!response.is_object() || response.value("status", "") != "success") return std::nullopt;
        const auto results = response.find("results");
        if (results == response.end() || !results->is_object()) return std::nullopt;
        // Both comparisons are exact and the first match wins; the same nickname with another path
        // is passed over.
        for (const auto& row : build_search_rows(*results, name).rows)
            if (row.file_data.nickname == nickname && row.file_data.path == remote_path)
                return downloads::PeerAddresses{row.file_data.host, row.file_data.port,
                                                row.file_data.host6, row.file_data.port6};
    } catch (const std::exception& e) {
        log::warning("Looking for {} failed: {}", nickname, e.what());
    }
    return std::nullopt;
}

}  // namespace zandrel::search
