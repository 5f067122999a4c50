/*
 * Asks peers for their user info, one thread per request, and turns each reply into either a
 * UserInfo or a text that says why there is none. fetch starts the thread, run connects, sends and
 * receives, read_user_info_reply interprets the bytes, and the outcome is posted to the UI thread
 * if the receiver still exists. The request list and the stopping flag are shared under mutex_,
 * while sockets_ lets stop interrupt exchanges under way. Threads are joined by a later fetch or
 * by stop, which the destructor calls.
 */
#include "people/user_info_fetch.h"

#include <fmt/format.h>

#include "base/app_log.h"
#include "base/cut_text.h"
#include "base/visible_text.h"
#include "desktop/ui_dispatch.h"
#include "downloads/file_fetch.h"
#include "downloads/peer_route.h"
#include "settings/user_description.h"
#include "wire/message.h"
#include "wire/receive.h"

namespace zandrel::people {
namespace {

using wire::Json;

// A missing member, a string, a negative number or a fraction counts as 0, so one odd field does
// not spoil the whole reply.
std::uint64_t count_member(const Json& reply, const char* key) {
    const auto it = reply.find(key);
    return it != reply.end() && it->is_number_unsigned() ? it->get<std::uint64_t>() : 0;
}

std::string text_member(const Json& reply, const char* key) {
    const auto it = reply.find(key);
    return it != reply.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

std::string no_user_info_text(const std::string& nickname) {
    return fmt::format("{}'s client does not offer user info", nickname);
}

// The checks go from no reply, through a reply that is no JSON object and an error, to the status.
// Past those, missing or mistyped members merely become empty or 0.
UserInfoOutcome read_user_info_reply(const std::string& nickname, const std::string& reply) {
    if (reply.empty()) return {std::nullopt, no_user_info_text(nickname)};
    std::optional<Json> message;
    // Only a parse error is absorbed, leaving message empty for the next check. Other exceptions
    // pass to the caller; run catches those derived from std::exception.
    try {
        message = wire::decode_message(reply);
    } catch (const Json::parse_error&) {
    }
    if (!message || !message->is_object())
        return {std::nullopt, fmt::format("{} sent a reply that is not user info", nickname)};
    if (const auto error = message->find("error"); error != message->end()) {
        const std::string text = error->is_string() ? error->get<std::string>() : "";
        // A client that answers it does not know the command is reported just like one that sends
        // nothing.
        if (text == "Unknown command") return {std::nullopt, no_user_info_text(nickname)};
        return {std::nullopt, fmt::format("{} refused: {}", nickname, cut_text(text))};
    }
    if (text_member(*message, "status") != "success")
        return {std::nullopt, fmt::format("{} sent a reply that is not user info", nickname)};
    UserInfo info;
    info.description = cut_user_description(text_member(*message, "description"));
    info.shared_files = count_member(*message, "shared_files");
    info.shared_folders = count_member(*message, "shared_folders");
    info.shared_size = count_member(*message, "shared_size");
    info.uploads_running = count_member(*message, "uploads_running");
    info.client = text_member(*message, "client");
    info.version = text_member(*message, "version");
    return {std::move(info), {}};
}

UserInfoFetcher::UserInfoFetcher(downloads::PeerRoute* route, double timeout_s, QObject* parent)
    : QObject(parent), route_(route), timeout_s_(timeout_s) {}

// The threads use this object's mutex, sockets and route, so they have to be joined before its
// members go.
UserInfoFetcher::~UserInfoFetcher() { stop(); }

void UserInfoFetcher::fetch(const std::string& nickname, const downloads::PeerAddresses& peer,
                            QObject* receiver, std::function<void(const UserInfoOutcome&)> done) {
    // Finished requests would otherwise count towards the limit. It has to come before the lock,
    // as reap_finished takes mutex_ itself.
    reap_finished();
    std::unique_lock lock(mutex_);
    // Once stopping has begun, the request is dropped and done is not called.
    if (stopping_) return;
    if (requests_.size() >= max_running) {
        // Released first so that done, which runs right here on the caller's thread, may call
        // fetch again without blocking on mutex_.
        lock.unlock();
        done({std::nullopt, "Too many user info requests at once; try again shortly"});
        return;
    }
    auto request = std::make_unique<Request>();
    // The thread can use this pointer because a Request is destroyed only after its thread is
    // joined. Moving its owner between lists does not change its address.
    Request* r = request.get();
    QPointer<QObject> guard(receiver);
    r->thread = std::thread([this, r, nickname, peer, guard, done = std::move(done)] {
        UserInfoOutcome outcome = run(nickname, peer);
        {
            // fetch holds the mutex until the request is in the list, so done cannot be set before
            // r->thread is assigned and ready for joining.
            std::lock_guard done_lock(mutex_);
            r->done = true;
        }
        if (guard)
            ui_dispatch(guard.data(), [guard, done, outcome = std::move(outcome)] {
                // Checked again because the receiver may be destroyed while the call waits to run.
                if (guard) done(outcome);
            });
    });
    requests_.push_back(std::move(request));
}

UserInfoOutcome UserInfoFetcher::run(const std::string& nickname,
                                     const downloads::PeerAddresses& peer) {
    bool connected = false;
    try {
        net::TcpSocket socket =
            route_ ? route_->open({peer, nickname, {}}, sockets_, [](const std::string&) {})
                   : downloads::connect_to_peer(peer, downloads::ipv6_head_start, timeout_s_);
        const downloads::TransferSockets::Watch watch(sockets_, socket, {});
        // Checked once the socket is watched, so a stop that came during connecting ends the
        // exchange before anything is sent.
        if (sockets_.stopping_all()) return {std::nullopt, "Stopped"};
        // Divides the failures below: an exception before this point reads as a peer out of reach,
        // one after it as a client without user info, and that includes a timeout while waiting
        // for the reply.
        connected = true;
        socket.set_timeout(timeout_s_);
        socket.send_all(wire::dumps(Json{{"command", "user_info"}}));
        const std::string reply =
            wire::receive_complete_message(socket, timeout_s_, max_user_info_reply_bytes);
        return read_user_info_reply(nickname, reply);
    } catch (const std::exception& e) {
        log::warning("User info from {} failed: {}", visible_log_text(nickname),
                     visible_log_text(e.what()));
        // A peer that takes the connection and then drops it is one without the request.
        if (connected) return {std::nullopt, no_user_info_text(nickname)};
        return {std::nullopt, fmt::format("Could not reach {}: {}", nickname, e.what())};
    }
}

void UserInfoFetcher::reap_finished() {
    std::list<std::unique_ptr<Request>> finished;
    {
        std::lock_guard lock(mutex_);
        for (auto it = requests_.begin(); it != requests_.end();) {
            // Taken before the splice, after which the iterator belongs to the other list and
            // would lead the loop into it.
            auto next = std::next(it);
            if ((*it)->done) finished.splice(finished.end(), requests_, it);
            it = next;
        }
    }
    // Joined outside the lock. A thread marked done has at most its outcome left to post, so the
    // wait is short.
    for (auto& r : finished) r->thread.join();
}

void UserInfoFetcher::stop() {
    std::list<std::unique_ptr<Request>> running;
    {
        std::lock_guard lock(mutex_);
        // Set under the same lock that empties the list, so no request can slip in afterwards and
        // be left unjoined.
        stopping_ = true;
        running.swap(requests_);
    }
    // Has to precede the joins, which would otherwise wait for the exchanges to finish or time
    // out. The joins run without mutex_, since each thread needs it to mark itself done. A second
    // stop finds an empty list.
    sockets_.stop_all();
    for (auto& r : running) r->thread.join();
}

}  // namespace zandrel::people
