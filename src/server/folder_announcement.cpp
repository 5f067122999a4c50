/*
 * Sends the shared folder list to the server and turns the reply, or the lack of one, into an
 * outcome. The call blocks its thread: it arms the generation's reply slot, writes, then sleeps
 * until the listener thread fills the slot or the wait ends. Called on the listener's own thread,
 * it would wait for a reply that nobody reads.
 */
#include "server/folder_announcement.h"

#include "base/app_log.h"
#include "base/utf8.h"
#include "net/net_error.h"
#include "wire/server_messages.h"

namespace zandrel::server {

namespace {

AnnouncementOutcome read_confirmation(const std::string& reply, std::size_t folders) {
    // wait_for_reply() gives an empty text for a time-out, a stop and a lost connection alike, so
    // they are not told apart here.
    if (reply.empty()) {
        log::error("No response from server for folder update");
        return AnnouncementOutcome::not_confirmed;
    }
    wire::Json parsed;
    try {
        // Thrown only to reach the catch below, so that bad UTF-8 and bad JSON end the same way.
        if (!is_valid_utf8(reply)) throw std::runtime_error("not UTF-8");
        parsed = wire::parse(reply);
    } catch (const std::exception&) {
        log::error("Invalid response from server for folder update");
        return AnnouncementOutcome::not_confirmed;
    }
    try {
        if (!parsed.is_object()) throw std::runtime_error("the reply is not a JSON object");
        const auto status = wire::read_status_reply(parsed);
        if (status.status == "success") {
            log::info("Server confirmed folder update: {} folders registered", folders);
            return AnnouncementOutcome::confirmed;
        }
        log::error("Server folder update failed: {}",
                   status.has_message ? status.message : "Unknown error");
    } catch (const std::exception& e) {
        log::error("Error updating server folders: {}", e.what());
    }
    return AnnouncementOutcome::not_confirmed;
}

}  // namespace

Announcement FolderAnnouncement::announce(ConnectionThreads& generation, const std::string& peer_id,
                                          const SharedFolders& shared_folders) {
    std::lock_guard lock(one_at_a_time_);
    const auto folders = shared_folders.snapshot();
    const std::size_t n = folders->size();
    // Must come before the write, or a quick reply would find nobody waiting and be handed on as
    // an ordinary push.
    if (!generation.await_reply()) return {AnnouncementOutcome::stopped, n};
    try {
        generation.socket().write(wire::make_update_folders(peer_id, *folders), write_timeout_s_);
    } catch (const net::NetError& e) {
        // Disarms the slot, so that a later message of the reply's kind is not kept for a wait
        // that will not happen.
        generation.forget_reply();
        if (e.kind() == net::ErrorKind::timeout) {
            log::error("Server folder update timed out");
            return {AnnouncementOutcome::write_timed_out, n};
        }
        log::error("Error updating server folders: {}", e.what());
        return {AnnouncementOutcome::not_confirmed, n};
    } catch (const std::exception& e) {
        generation.forget_reply();
        log::error("Error updating server folders: {}", e.what());
        return {AnnouncementOutcome::not_confirmed, n};
    }
    return {read_confirmation(generation.wait_for_reply(reply_wait_), n), n};
}

}  // namespace zandrel::server
