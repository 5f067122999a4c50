#include "search_fanout.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "core/app_log.h"
#include "net/tcp_socket.h"
#include "wire/receive.h"

namespace zandrel::hub {
namespace {

// Shared with the per-peer threads, which may outlive the search when a peer is slow.
struct Gathered {
    std::mutex mutex;
    std::condition_variable done;
    std::size_t pending = 0;
    std::vector<std::optional<wire::Json>> files;  // one slot per target
};

std::optional<wire::Json> ask_peer(const SearchTarget& t, const std::string& query,
                                   double timeout) {
    try {
        auto socket = net::TcpSocket::connect(t.connect_host, t.port, timeout);
        socket.send_all(wire::dumps(wire::Json{{"command", "search_files"}, {"query", query}}));
        const std::string bytes = wire::receive_complete_message(socket, timeout);
        const auto reply = wire::decode_message(bytes);
        if (!reply || !reply->is_object()) return std::nullopt;
        const auto files = reply->find("files");
        if (reply->value("status", "") != "success" || files == reply->end() || !files->is_array())
            return std::nullopt;
        return *files;
    } catch (const std::exception& e) {
        log::info("Search on peer {} failed: {}", t.peer_id, e.what());
        return std::nullopt;
    }
}

}  // namespace

wire::Json search_peers(const std::vector<SearchTarget>& targets, const std::string& query,
                        double peer_timeout_s) {
    auto gathered = std::make_shared<Gathered>();
    gathered->pending = targets.size();
    gathered->files.resize(targets.size());
    for (std::size_t i = 0; i < targets.size(); ++i) {
        std::thread([gathered, target = targets[i], query, peer_timeout_s, i] {
            auto files = ask_peer(target, query, peer_timeout_s);
            std::lock_guard lock(gathered->mutex);
            gathered->files[i] = std::move(files);
            --gathered->pending;
            gathered->done.notify_all();
        }).detach();
    }
    // The completion routine may take up to about twice its time-out on a slow sender; the
    // search waits for no peer longer than the time-out itself.
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(peer_timeout_s));
    std::unique_lock lock(gathered->mutex);
    gathered->done.wait_until(lock, deadline, [&] { return gathered->pending == 0; });

    wire::Json results = wire::Json::object();
    for (std::size_t i = 0; i < targets.size(); ++i) {
        const auto& files = gathered->files[i];
        if (!files || files->empty()) continue;
        results[targets[i].peer_id] =
            wire::Json{{"address", wire::Json::array({targets[i].reported_host, targets[i].port})},
                       {"nickname", targets[i].nickname},
                       {"files", *files}};
    }
    return results;
}

std::string frame_search_reply(const wire::Json& reply) {
    const std::string body = wire::dumps(reply);
    const auto n = static_cast<std::uint32_t>(body.size());
    std::string out;
    out.push_back(static_cast<char>((n >> 24) & 0xFF));
    out.push_back(static_cast<char>((n >> 16) & 0xFF));
    out.push_back(static_cast<char>((n >> 8) & 0xFF));
    out.push_back(static_cast<char>(n & 0xFF));
    return out + body;
}

}  // namespace zandrel::hub
