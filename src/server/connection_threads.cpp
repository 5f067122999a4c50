/*
 * Runs the threads of one server connection: one writes a keepalive at intervals, one reads, and
 * one answers searches when a callback for them is set. They share one mutex and one condition
 * variable, so each wait tests its own predicate. What is read is cut into JSON pieces, which go
 * to the thread waiting for a reply or to the pushed callback. A failed keepalive write leads to
 * lose(), which frees the waiting thread and then reports the loss. stop() must precede join(), as
 * the search worker waits without a time limit.
 */
#include "server/connection_threads.h"

#include <fmt/format.h>
#include <poll.h>
#include <sys/socket.h>

#include "base/app_log.h"
#include "base/visible_text.h"
#include "server/message_split.h"
#include "wire/receive.h"
#include "wire/server_messages.h"

namespace zandrel::server {

using wire::Json;

namespace {

// Searches the hub may have asked over the connection that wait for an answer; our hub asks
// one per search of another member, so more means a hub asking faster than we answer.
constexpr std::size_t max_waiting_server_searches = 16;

// The other side has closed: readable with nothing to read.
bool peer_has_closed(int fd) {
    // Neither waits nor consumes: poll() has a zero time-out and recv() only peeks, so bytes
    // already there stay for the next read. A recv() of 0 is the end of the stream; -1 counts as
    // still open.
    pollfd p{fd, POLLIN | POLLRDHUP, 0};
    if (::poll(&p, 1, 0) <= 0) return false;
    if (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) return true;
    char c;
    return ::recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

}  // namespace

ConnectionThreads::ConnectionThreads(unsigned long long id, std::shared_ptr<ServerSocket> socket,
                                     ConnectionEvents events, ConnectionTimings timings)
    : id_(id), socket_(std::move(socket)), events_(std::move(events)), timings_(timings) {}

void ConnectionThreads::start(const std::vector<std::string>& pushed_behind) {
    keepalive_ = std::thread([this] { keep_alive(); });
    if (events_.answer_search) search_answerer_ = std::thread([this] { answer_searches(); });
    for (const auto& piece : pushed_behind) {
        try {
            const Json message = wire::parse(piece);
            if (message.is_object()) events_.pushed(*this, message);
        } catch (const nlohmann::json::parse_error&) {
            // Dropped silently, as the listener drops a pushed text that is not JSON.
        }
    }
    listener_ = std::thread([this] { listen(); });
}

void ConnectionThreads::stop() {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    // Ends a wait_for_reply() in progress at once; its result is empty unless a reply had already
    // come.
    reply_done_ = true;
    wake_.notify_all();
}

void ConnectionThreads::join() {
    // joinable() is false for a search worker that was not started, and for a thread already
    // joined.
    if (keepalive_.joinable()) keepalive_.join();
    if (listener_.joinable()) listener_.join();
    if (search_answerer_.joinable()) search_answerer_.join();
}

bool ConnectionThreads::stopped() {
    std::lock_guard lock(mutex_);
    return stopping_;
}

bool ConnectionThreads::pause(std::chrono::milliseconds d) {
    std::unique_lock lock(mutex_);
    // The predicate keeps a notify meant for a reply or a queued search from cutting the pause
    // short.
    return wake_.wait_for(lock, d, [&] { return stopping_; });
}

// --- the keepalive -----------------------------------------------------------------------------

void ConnectionThreads::keep_alive() {
    while (events_.live()) {
        if (pause(timings_.keepalive_interval)) return;
        // A keepalive that wakes after a Disconnect and a new Connect belongs to nobody.
        if (!events_.live()) return;
        try {
            socket_->write(events_.keepalive, timings_.write_timeout_s);
        } catch (const std::exception& e) {
            // A write that fails because the connection was retired meanwhile is no loss to
            // report.
            if (!events_.live()) return;
            log::error("Keepalive failed: {}", e.what());
            lose();
            return;
        }
    }
}

bool ConnectionThreads::probe() {
    try {
        socket_->write(events_.keepalive, timings_.write_timeout_s);
        return true;
    } catch (const std::exception&) {
        lose();
        return false;
    }
}

void ConnectionThreads::lose() {
    // Frees the waiting announcement first, so that it need not sit out its reply wait while
    // lost() runs.
    end_wait_without_reply();
    events_.lost();
}

// --- the listener ------------------------------------------------------------------------------

void ConnectionThreads::listen() {
    auto& stream = socket_->stream();
    bool closed_by_server = false;
    // There are two layers: the inner try survives a bad read or message as long as a probe
    // succeeds, while the outer one takes what escapes from the probing itself and ends the
    // thread.
    try {
        while (events_.live() && !stopped()) {
            if (closed_by_server) {
                // Nothing more can arrive: probe once a second until a write fails.
                if (pause(timings_.probe_pause) || !probe()) return;
                continue;
            }
            try {
                const std::string bytes =
                    wire::receive_complete_message(stream, timings_.listener_read_s);
                if (stopped()) return;
                // Empty means either that nothing came within listener_read_s or that the server
                // closed; only the second changes the loop's mode.
                if (bytes.empty()) {
                    if (!peer_has_closed(stream.fd())) continue;
                    log::warning("Server closed the connection");
                    closed_by_server = true;
                    end_wait_without_reply();
                    // The first write after the other side's close can still succeed in TCP, so
                    // one good probe proves nothing and the loop goes on probing.
                    if (!probe()) return;
                    continue;
                }
                // Starts as the whole read. For {"a":1}{"b":2} the split replaces it with two
                // pieces, handled in the order they came.
                std::vector<std::string> pieces{bytes};
                if (auto split = split_concatenated_messages(wire::decode_text(bytes)))
                    pieces = std::move(*split);
                for (const auto& piece : pieces) {
                    Json message;
                    try {
                        message = wire::parse(wire::decode_text(piece));
                    } catch (const nlohmann::json::parse_error&) {
                        // Not JSON: an awaited reply that went wrong, or dropped silently.
                        deliver_reply(piece);
                        continue;
                    }
                    if (wire::is_empty_or_false(message)) {
                        log::error("Could not decode server message with any encoding");
                        continue;
                    }
                    if (!message.is_object())
                        throw std::runtime_error(
                            fmt::format("unexpected message: {}", wire::dumps(message)));
                    // With nobody waiting, or a first reply already taken, deliver_reply() returns
                    // false and the message goes on to pushed.
                    if (wire::is_awaited_reply(message) && deliver_reply(piece)) continue;
                    events_.pushed(*this, message);
                }
            } catch (const std::exception& e) {
                if (stopped()) return;
                log::error("Error receiving server message: {}", e.what());
                // The write tells a bad message from a dead connection. The pause after it keeps a
                // read that fails at once from spinning.
                if (!probe()) return;
                if (pause(timings_.probe_pause)) return;
            }
        }
    } catch (const std::exception& e) {
        log::error("Server message listener error: {}", e.what());
    }
}

// --- the awaited reply -------------------------------------------------------------------------

bool ConnectionThreads::await_reply() {
    std::lock_guard lock(mutex_);
    if (stopping_) return false;
    // Armed before the request is written, because the listener may read the reply before the
    // writer reaches wait_for_reply(); reply_done_ is then already set and that wait returns at
    // once. Clearing reply_ keeps an earlier answer from passing for this one.
    awaiting_reply_ = true;
    reply_done_ = false;
    reply_.clear();
    return true;
}

std::string ConnectionThreads::wait_for_reply(std::chrono::milliseconds wait) {
    std::unique_lock lock(mutex_);
    // The result of the wait is not needed: after a time-out, a stop or a loss without a reply,
    // reply_ is still empty.
    wake_.wait_for(lock, wait, [&] { return reply_done_; });
    awaiting_reply_ = false;
    return reply_;
}

void ConnectionThreads::forget_reply() {
    std::lock_guard lock(mutex_);
    awaiting_reply_ = false;
}

bool ConnectionThreads::deliver_reply(const std::string& bytes) {
    std::lock_guard lock(mutex_);
    if (!awaiting_reply_ || reply_done_) return false;
    reply_ = bytes;
    reply_done_ = true;
    wake_.notify_all();
    return true;
}

void ConnectionThreads::end_wait_without_reply() {
    std::lock_guard lock(mutex_);
    if (awaiting_reply_) reply_done_ = true;
    wake_.notify_all();
}

// --- the searches the hub asks -----------------------------------------------------------------

void ConnectionThreads::queue_server_search(wire::SearchRequest request) {
    // Without the callback start() creates no worker, so nothing would ever take the request out
    // of the queue.
    if (!events_.answer_search) return;
    {
        std::lock_guard lock(mutex_);
        if (server_searches_.size() < max_waiting_server_searches) {
            server_searches_.push_back(std::move(request));
            wake_.notify_all();
            return;
        }
        // The flag is tested and set under the lock, but the log line is written after its
        // release, so the other threads do not wait for it.
        if (dropped_server_search_) return;
        dropped_server_search_ = true;
    }
    log::warning("The server asks searches faster than they are answered; dropping those past {}",
                 max_waiting_server_searches);
}

std::optional<wire::SearchRequest> ConnectionThreads::next_server_search() {
    std::unique_lock lock(mutex_);
    wake_.wait(lock, [&] { return stopping_ || !server_searches_.empty(); });
    // Stopping wins over a filled queue: searches still waiting are left unanswered, so that
    // join() waits for at most the one in progress.
    if (stopping_) return std::nullopt;
    auto request = std::move(server_searches_.front());
    server_searches_.pop_front();
    return request;
}

void ConnectionThreads::answer_searches() {
    while (auto request = next_server_search()) {
        try {
            // The search and the write run without mutex_, so the listener can go on queuing
            // meanwhile.
            const Json answer = events_.answer_search(request->query);
            socket_->write(wire::make_search_reply(request->request_id, answer),
                           timings_.write_timeout_s);
            log::info("Answered the server's search for '{}' with {} items",
                      visible_text(request->query), answer.value("files", Json::array()).size());
        } catch (const std::exception& e) {
            if (stopped()) return;
            // The hub leaves this client out of that search; the connection goes on, and a
            // failed write shows in the keepalive.
            log::error("Could not answer the server's search: {}", e.what());
        }
    }
}

}  // namespace zandrel::server
