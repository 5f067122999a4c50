#include "search_fanout.h"

#include <memory>
#include <mutex>
#include <optional>

#include "base/app_log.h"
#include "timed_attempt.h"
#include "wire/receive.h"

namespace zandrel::hub {
namespace {

using tcp = asio::ip::tcp;

// Peer connections open at once for one search: enough that 10,000 peers answering at once
// take a handful of waves, few enough that one search never takes the descriptors of many.
constexpr std::size_t max_outstanding = 1024;
constexpr std::size_t read_piece = 16384;
// What one peer's answer may hold; an honest one is far smaller.
constexpr std::size_t max_answer_bytes = 8u * 1024u * 1024u;

// Shared by the askers, each on a strand of its own.
struct Gathered {
    Gathered(asio::io_context& io_context, const asio::any_io_executor& caller)
        : io(io_context), done(caller) {}
    asio::io_context& io;
    std::vector<SearchTarget> targets;
    std::string query;
    std::string request;
    ConnectionSearches* over_connections = nullptr;
    std::chrono::steady_clock::duration timeout{};
    std::function<bool()> abandoned;
    std::mutex mutex;                              // guards what follows
    std::vector<std::optional<wire::Json>> files;  // one slot per target
    std::size_t next = 0;
    std::size_t running = 0;
    std::size_t records = 0;
    asio::steady_timer done;  // on the caller's executor; cancelled when the last asker ends
};

// One peer's answer, within the time-out: connecting, asking and reading all count.
asio::awaitable<std::optional<wire::Json>> ask_peer(const SearchTarget& t,
                                                    const std::string& request,
                                                    std::chrono::steady_clock::duration timeout) {
    const auto ex = co_await asio::this_coro::executor;
    const auto attempt = start_timed_attempt(ex, timeout);
    tcp::socket& socket = attempt->socket;
    std::string failure;
    std::string data;
    try {
        const tcp::endpoint endpoint(asio::ip::make_address(t.connect_host),
                                     static_cast<unsigned short>(t.port));
        co_await socket.async_connect(endpoint, asio::use_awaitable);
        co_await asio::async_write(socket, asio::buffer(request), asio::use_awaitable);
        char buffer[read_piece];
        for (;;) {
            std::error_code error;
            const std::size_t n = co_await socket.async_read_some(
                asio::buffer(buffer), asio::redirect_error(asio::use_awaitable, error));
            data.append(buffer, n);
            if (error == asio::error::eof) break;
            if (error) throw std::system_error(error);
            if (data.size() >= max_answer_bytes ||
                wire::is_complete_message(wire::decode_text(data)))
                break;
        }
    } catch (const std::exception& e) {
        failure = attempt->timed_out ? std::string("timed out") : e.what();
    }
    attempt->end();
    if (!failure.empty()) {
        log::info("Search on peer {} failed: {}", t.peer_id, failure);
        co_return std::nullopt;
    }
    try {
        const auto reply = wire::decode_message(data);
        if (!reply || !reply->is_object()) co_return std::nullopt;
        // Compared as values: a `status` that is no text is no success, and must not throw out
        // of the asker, which would then never report that it has finished.
        const auto status = reply->find("status");
        const auto files = reply->find("files");
        if (status == reply->end() || *status != "success" || files == reply->end() ||
            !files->is_array())
            co_return std::nullopt;
        co_return *files;
    } catch (const wire::Json::parse_error& e) {
        log::info("Search on peer {} failed: {}", t.peer_id, wire::parse_error_text(e));
        co_return std::nullopt;
    }
}

asio::awaitable<void> asker(std::shared_ptr<Gathered> g) {
    for (;;) {
        if (g->abandoned()) break;
        std::size_t i;
        {
            std::lock_guard lock(g->mutex);
            if (g->next == g->targets.size() || g->records >= max_search_records) break;
            i = g->next++;
        }
        const SearchTarget& target = g->targets[i];
        std::optional<wire::Json> files;
        if (!target.over_server_connection)
            files = co_await ask_peer(target, g->request, g->timeout);
        else if (auto member = target.server_connection.lock())
            files = co_await g->over_connections->ask(std::move(member), target.peer_id, g->query,
                                                      g->timeout);
        std::lock_guard lock(g->mutex);
        if (files) g->records += files->size();
        g->files[i] = std::move(files);
    }
    std::lock_guard lock(g->mutex);
    if (--g->running == 0) asio::post(g->done.get_executor(), [g] { g->done.cancel(); });
}

}  // namespace

asio::awaitable<wire::Json> search_peers(asio::io_context& io, std::vector<SearchTarget> targets,
                                         std::string query, double peer_timeout_s,
                                         std::function<bool()> abandoned,
                                         ConnectionSearches& over_connections) {
    auto g = std::make_shared<Gathered>(io, co_await asio::this_coro::executor);
    g->targets = std::move(targets);
    g->query = query;
    g->request = wire::dumps(wire::Json{{"command", "search_files"}, {"query", query}});
    g->over_connections = &over_connections;
    g->timeout = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(peer_timeout_s));
    g->abandoned = std::move(abandoned);
    g->files.resize(g->targets.size());
    const std::size_t askers = std::min(max_outstanding, g->targets.size());
    if (askers > 0) {
        g->running = askers;
        g->done.expires_at(asio::steady_timer::time_point::max());
        for (std::size_t i = 0; i < askers; ++i)
            asio::co_spawn(asio::make_strand(io), asker(g), [](std::exception_ptr e) {
                if (!e) return;
                try {
                    std::rethrow_exception(e);
                } catch (const std::exception& x) {
                    log::error("Search failed: {}", x.what());
                }
            });
        std::error_code ignored;
        co_await g->done.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    }

    wire::Json results = wire::Json::object();
    // Each target is a different peer: append the members instead of looking each key up
    // in the ordered object, which would cost a scan per peer.
    auto& members =
        static_cast<wire::Json::object_t::Container&>(results.get_ref<wire::Json::object_t&>());
    std::size_t room = max_search_records;
    for (std::size_t i = 0; i < g->targets.size() && room > 0; ++i) {
        auto& files = g->files[i];
        if (!files || files->empty()) continue;
        if (files->size() > room)
            files->erase(files->begin() + static_cast<std::ptrdiff_t>(room), files->end());
        room -= files->size();
        const auto& t = g->targets[i];
        wire::Json entry{{"address", wire::Json::array({t.reported_host, t.port})},
                         {"nickname", t.nickname},
                         {"files", std::move(*files)}};
        // After the base members, so a client that knows only `address` reads what it did.
        if (!t.reported_host6.empty())
            entry["address6"] = wire::Json::array({t.reported_host6, t.port});
        members.emplace_back(t.peer_id, std::move(entry));
    }
    if (room == 0)
        log::warning("Search '{}' reached {} records; the rest are left out", query,
                     max_search_records);
    co_return results;
}

}  // namespace zandrel::hub
