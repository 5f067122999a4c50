#include "search/peer_lookup.h"

#include "core/app_log.h"
#include "net/tcp_socket.h"
#include "search/search_rows.h"
#include "wire/message.h"
#include "wire/search_framing.h"

namespace zandrel::search {

std::optional<downloads::PeerAddress> PeerLookup::find_peer(const std::string& nickname,
                                                            const std::string& remote_path,
                                                            const std::string& name) {
    if (!is_connected_ || !is_connected_()) return std::nullopt;
    try {
        auto socket = net::TcpSocket::connect(state_.server_host, state_.server_port, timeout_s_);
        socket.send_all(wire::dumps(
            wire::Json{{"command", "search"}, {"query", name}, {"peer_id", state_.peer_id}}));
        const auto read = wire::read_search_reply(socket);
        if (read.outcome != wire::SearchReplyOutcome::complete) return std::nullopt;
        const wire::Json response = wire::parse(read.body);
        if (!response.is_object() || response.value("status", "") != "success") return std::nullopt;
        const auto results = response.find("results");
        if (results == response.end() || !results->is_object()) return std::nullopt;
        for (const auto& row : build_search_rows(*results, name).rows)
            if (row.file_data.nickname == nickname && row.file_data.path == remote_path)
                return downloads::PeerAddress{row.file_data.host, row.file_data.port};
    } catch (const std::exception& e) {
        log::warning("Looking for {} failed: {}", nickname, e.what());
    }
    return std::nullopt;
}

}  // namespace zandrel::search
