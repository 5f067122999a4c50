/*
 * Fetches the tree of files a peer shares, on a worker thread, and reports the outcome on the UI
 * thread. BrowseFetch::start gives each fetch its own Run and thread; the thread calls
 * fetch_share_tree, which connects, sends the request and has read_browse_reply take in the
 * answer. That answer is a decimal length, a colon, a JSON header of that length and a compressed
 * body. Failures on the way become BrowseFailed, whose text goes out through the failed signal.
 * Starting another fetch stops the previous one, whose results are then dropped.
 */
#include "people/browse_fetch.h"

#include <fmt/format.h>

#include <QCoreApplication>
#include <QPointer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "base/app_log.h"
#include "base/cut_text.h"
#include "base/format_file_size.h"
#include "base/utf8.h"
#include "base/visible_text.h"
#include "desktop/ui_dispatch.h"
#include "downloads/file_fetch.h"
#include "downloads/peer_reply.h"
#include "downloads/peer_route.h"
#include "downloads/transfer_sockets.h"
#include "wire/browse_reply.h"
#include "wire/message.h"
#include "wire/protocol_error.h"
#include "wire/receive.h"

namespace zandrel::people {
namespace {

using downloads::ReplyError;
using wire::Json;

// Longest text accepted before ":"; a real length has at most ten digits.
constexpr std::size_t max_length_prefix = 64;
constexpr std::size_t body_piece = 256 * 1024;

// Reads the reply within a deadline for the whole of it, so that a peer trickling bytes
// cannot hold the fetch open for ever.
class Receiver {
  public:
    // The deadline runs from construction, so a Receiver is made just before the reply is read. It
    // keeps references only: the socket, nickname and timeouts must outlive it.
    Receiver(net::TcpSocket& socket, const std::string& nickname, const BrowseTimeouts& timeouts)
        : socket_(socket),
          nickname_(nickname),
          timeouts_(timeouts),
          deadline_(Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                       std::chrono::duration<double>(timeouts.reply_s))) {}

    std::size_t recv_some(void* buffer, std::size_t len) {
        const double left = std::chrono::duration<double>(deadline_ - Clock::now()).count();
        if (left <= 0)
            throw BrowseFailed(fmt::format("Error: {} did not send the list within {} s",
                                           visible_text(nickname_), timeouts_.reply_s));
        // A single wait never reaches past the deadline: with 30 s allowed per receive and 4 s
        // left, it lasts 4 s at most.
        socket_.set_timeout(std::min(timeouts_.receive_s, left));
        try {
            return socket_.recv_some(buffer, len);
        } catch (const net::NetError&) {
            // A wait cut short by the deadline ends as a NetError. Calling again finds no time
            // left and throws the message about the whole list; an error before the deadline
            // passes through unchanged.
            if (Clock::now() >= deadline_) return recv_some(buffer, len);
            throw;
        }
    }

  private:
    using Clock = std::chrono::steady_clock;
    net::TcpSocket& socket_;
    const std::string& nickname_;
    const BrowseTimeouts& timeouts_;
    Clock::time_point deadline_;
};

BrowseFailed invalid() { return BrowseFailed(ReplyError::invalid_response().row_text()); }
BrowseFailed incomplete() { return BrowseFailed(ReplyError::incomplete_response().row_text()); }

// A bare {"error": TEXT}: a peer that does not know the request, or one that refuses it.
[[noreturn]] void fail_with_bare_reply(Receiver& socket, std::string text,
                                       const std::string& nickname) {
    char piece[4096];
    // text already holds what the caller read, so the message may be complete before the first
    // receive. The size is tested before each read, so text can pass the limit by less than one
    // piece. When the peer closes early, decoding decides whether what came is usable.
    while (!wire::is_complete_message(readable(text)) && text.size() < max_browse_header_bytes) {
        const std::size_t n = socket.recv_some(piece, sizeof piece);
        if (n == 0) break;
        text.append(piece, n);
    }
    std::optional<Json> reply;
    try {
        reply = wire::decode_message(text);
    } catch (const Json::exception&) {
        throw invalid();
    }
    if (!reply || !reply->is_object()) throw invalid();
    const auto it = reply->find("error");
    if (it == reply->end() || !it->is_string()) throw invalid();
    const std::string& error = it->get_ref<const std::string&>();
    // This answer means the same as a close without a word, so the user reads the same sentence
    // for both.
    if (error == "Unknown command") throw BrowseFailed(no_browsing_text(nickname));
    throw BrowseFailed(ReplyError::peer_error(visible_text(error)).row_text());
}

std::uint64_t count_member(const Json& header, const char* key, std::uint64_t limit) {
    const auto it = header.find(key);
    // A missing member, a fraction or a number in quotes makes the whole reply invalid; nothing is
    // converted or given a default.
    if (it == header.end() || !it->is_number_integer()) throw invalid();
    if (it->is_number_unsigned()) {
        const auto v = it->get<std::uint64_t>();
        if (v > limit) throw invalid();
        return v;
    }
    const auto v = it->get<std::int64_t>();
    // The sign is tested before the cast, which would turn -1 into 18446744073709551615.
    if (v < 0 || static_cast<std::uint64_t>(v) > limit) throw invalid();
    return static_cast<std::uint64_t>(v);
}

}  // namespace

std::string no_browsing_text(const std::string& nickname) {
    return fmt::format("{}'s client does not offer browsing", visible_text(nickname));
}

std::string browse_request(const BrowseTarget& target) {
    Json request{{"command", "browse"}};
    // A member that is not set is left out of the request altogether, not sent as null.
    if (target.path) request["path"] = *target.path;
    if (target.depth) request["depth"] = *target.depth;
    return wire::dumps(request);
}

wire::ShareTree read_browse_reply(net::TcpSocket& connection, const std::string& nickname,
                                  const BrowseTimeouts& timeouts) {
    Receiver socket(connection, nickname, timeouts);
    std::string prefix;
    for (;;) {
        // One byte at a time, so that nothing after the colon is consumed: the next receive starts
        // exactly at the header, or at the rest of a bare JSON reply.
        char c = 0;
        if (socket.recv_some(&c, 1) == 0) {
            // A peer that closes without a word does not know the request.
            if (prefix.empty()) throw BrowseFailed(no_browsing_text(nickname));
            throw incomplete();
        }
        if (c == ':') break;
        // Tested before the character is added, so 64 characters pass and a 65th that is not a
        // colon fails.
        if (prefix.size() == max_length_prefix) throw invalid();
        prefix.push_back(c);
    }
    // A bare {"error": "..."} also contains a colon, so the loop above stops with {"error" in
    // prefix. The opening brace gives it away, and the colon is put back before the rest is read.
    const auto first = prefix.find_first_not_of(" \t\r\n");
    if (first != std::string::npos && prefix[first] == '{')
        fail_with_bare_reply(socket, prefix + ':', nickname);

    if (!is_valid_utf8(prefix)) throw invalid();
    const auto length = downloads::parse_reply_length(prefix);
    // Zero and negative lengths are ruled out before the cast to unsigned, and the limit holds
    // before the header's memory is allocated.
    if (!length || *length <= 0 || static_cast<std::uint64_t>(*length) > max_browse_header_bytes)
        throw invalid();
    std::string header_text(static_cast<std::size_t>(*length), '\0');
    // A receive may return less than asked for. Asking only for what the header still lacks leaves
    // the body's first bytes in the socket.
    for (std::size_t got = 0; got < header_text.size();) {
        const std::size_t n = socket.recv_some(header_text.data() + got, header_text.size() - got);
        if (n == 0) throw incomplete();
        got += n;
    }
    Json header;
    try {
        header = wire::parse(header_text);
    } catch (const Json::exception&) {
        throw invalid();
    }
    if (!header.is_object()) throw invalid();
    // An error that is empty or false counts as none. Any other value is shown to the user, as
    // JSON text when it is not a string.
    if (const auto it = header.find("error"); it != header.end() && !wire::is_empty_or_false(*it))
        throw BrowseFailed(
            ReplyError::peer_error(
                visible_text(it->is_string() ? it->get<std::string>() : wire::dumps(*it)))
                .row_text());
    if (header.value("type", "") != "browse" || header.value("encoding", "") != "zstd")
        throw invalid();
    // No limit is applied here, so that an oversized list gets its own message below and not the
    // general one for invalid replies.
    const std::uint64_t size = count_member(header, "size", UINT64_MAX);
    if (size > max_browse_body_bytes)
        throw BrowseFailed(fmt::format("Error: {}'s list of shared files is too large ({})",
                                       visible_text(nickname),
                                       format_file_size(static_cast<double>(size))));
    // Both counts are checked before the body is read, so a reply announcing too many ends without
    // the download.
    const std::uint64_t folders = count_member(header, "folders", wire::browse_max_folders);
    const std::uint64_t files = count_member(header, "files", wire::browse_max_files);

    // The buffer grows with what arrives, never with what was announced.
    std::string body;
    std::vector<char> piece(body_piece);
    while (body.size() < size) {
        // Never asks for more than is missing: of 614400 bytes, with 524288 received, the last
        // request is for 90112 at most.
        const auto want =
            static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), size - body.size()));
        const std::size_t n = socket.recv_some(piece.data(), want);
        if (n == 0) throw incomplete();
        body.append(piece.data(), n);
    }
    try {
        return wire::decode_browse_body(body, static_cast<std::size_t>(folders),
                                        static_cast<std::size_t>(files));
    } catch (const wire::ProtocolError& e) {
        // The decoder's reason goes to the log only; the user gets the general text for an invalid
        // reply.
        log::warning("Unusable browse reply from {}: {}", visible_log_text(nickname), e.what());
        throw invalid();
    }
}

wire::ShareTree fetch_share_tree(const BrowseTarget& target, downloads::PeerRoute* route,
                                 downloads::TransferSockets& sockets,
                                 const BrowseTimeouts& timeouts,
                                 const std::function<void(const std::string&)>& status) {
    try {
        // Without a route the peer is contacted directly at its addresses, and status is never
        // called.
        net::TcpSocket socket =
            route ? route->open({target.addresses, target.nickname, {}}, sockets, status)
                  : downloads::connect_to_peer(target.addresses, downloads::ipv6_head_start,
                                               timeouts.connect_s);
        downloads::TransferSockets::Watch watch(sockets, socket, {});
        // Asked only once the socket is being watched: a stop that came before that, while
        // connecting, is noticed here before the request goes out.
        if (sockets.stopping_all()) throw BrowseFailed("Stopped");
        socket.set_timeout(timeouts.receive_s);
        socket.send_all(browse_request(target));
        return read_browse_reply(socket, target.nickname, timeouts);
    } catch (const BrowseFailed&) {
        // Already worded for the user; the last handler would put another "Error: " in front.
        throw;
    } catch (const ReplyError& e) {
        throw BrowseFailed(e.row_text());
    } catch (const std::exception& e) {
        // A failed connection, a time-out, a hub that refused the reverse connection.
        throw BrowseFailed(fmt::format("Error: {}", e.what()));
    }
}

// Shared by the object and one worker, so it lasts as long as either needs it. Its address also
// tells one fetch from another. done is atomic because the worker sets it while the UI thread
// reads it.
struct BrowseFetch::Run {
    downloads::TransferSockets sockets;
    std::atomic<bool> done{false};
};

BrowseFetch::BrowseFetch(downloads::PeerRoute* route, QObject* parent)
    : QObject(parent), route_(route) {}

BrowseFetch::~BrowseFetch() {
    // The workers use the route, which outlives the fetch only while they are joined here.
    if (current_) current_->sockets.stop_all();
    // Runs that were replaced earlier had their sockets stopped by start, so every worker joined
    // here has been told to stop.
    for (Worker& w : workers_) w.thread.join();
}

void BrowseFetch::join_finished() {
    std::erase_if(workers_, [](Worker& w) {
        // A worker still winding down is kept for a later call, as joining it now would block the
        // UI thread.
        if (!w.run->done) return false;
        w.thread.join();
        return true;
    });
}

void BrowseFetch::start(BrowseTarget target) {
    // The earlier fetch is only told to stop. Its worker stays in workers_ until a later start or
    // the destructor joins it.
    if (current_) current_->sockets.stop_all();
    join_finished();
    auto run = std::make_shared<Run>();
    // Set before the thread exists, so that even its first delivery finds its own run to be the
    // current one.
    current_ = run;
    running_ = true;
    // The outcome is handed over on the UI thread, where this object may be gone by then or
    // have started another fetch: either way it is dropped.
    const QPointer<BrowseFetch> self(this);
    // Used on the worker thread, while fn itself runs on the UI thread. Holding run in the queued
    // call keeps its address from being reused, so the comparison with current_ cannot mistake a
    // newer fetch for this one.
    const auto deliver = [self, run](auto fn) {
        ui_dispatch([self, run, fn = std::move(fn)]() mutable {
            if (!self || self->current_ != run) return;
            fn(*self);
        });
    };
    // The route and timeouts are copied in and this is not captured: the worker reaches the object
    // only through deliver.
    std::thread worker([route = route_, timeouts = timeouts_, target = std::move(target), run,
                        deliver] {
        const auto status = [&](const std::string& text) {
            deliver([text](BrowseFetch& f) { Q_EMIT f.progress(QString::fromStdString(text)); });
        };
        try {
            // Held by shared pointer, so the queued call and the signal pass on one tree without
            // copying its contents.
            auto tree = std::make_shared<wire::ShareTree>(
                fetch_share_tree(target, route, run->sockets, timeouts, status));
            log::info("Browsed {}: {} folders, {} files", visible_log_text(target.nickname),
                      tree->folders.size(), tree->files.size());
            deliver([tree](BrowseFetch& f) {
                // Cleared before the signal, because a slot may call start again; clearing it
                // afterwards would mark that new fetch as not running.
                f.running_ = false;
                Q_EMIT f.finished(tree);
            });
        } catch (const BrowseFailed& e) {
            log::warning("Browsing {} failed: {}", visible_log_text(target.nickname),
                         visible_log_text(e.what()));
            deliver([text = std::string(e.what())](BrowseFetch& f) {
                f.running_ = false;
                Q_EMIT f.failed(QString::fromStdString(text));
            });
        } catch (const std::exception& e) {
            // Anything else (memory for a large tree, a failing thread start inside) is the
            // fetch's failure too, never the process's end.
            log::error("Error browsing {}: {}", visible_log_text(target.nickname),
                       visible_log_text(e.what()));
            deliver([text = fmt::format("Error: {}", e.what())](BrowseFetch& f) {
                f.running_ = false;
                Q_EMIT f.failed(QString::fromStdString(visible_text(cut_text(text))));
            });
        }
        // The worker's last step, reached after success and after either handler, so a join that
        // follows it has next to nothing to wait for.
        run->done = true;
    });
    workers_.push_back({run, std::move(worker)});
}

}  // namespace zandrel::people
