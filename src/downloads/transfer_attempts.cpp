#include "downloads/transfer_attempts.h"

#include <fmt/format.h>

#include "base/app_log.h"
#include "base/visible_text.h"
#include "downloads/chosen_folder.h"
#include "downloads/file_fetch.h"
#include "downloads/peer_reply.h"

namespace zandrel::downloads {
namespace {

void fail_transfer(const TransferSite& site, DownloadId id, const std::string& error,
                   const std::string& log_prefix) {
    if (!log_prefix.empty()) log::error("{}: {}", log_prefix, error);
    // The queue and the history are written before the row shows the final text, so whoever
    // sees that text finds them recorded.
    site.store.update_download_queue_status(id, "error", error);
    site.show_status(id, fmt::format("Error: {}", error));
}

// Searches once: true when the peer is found (r takes its address). Otherwise false, and the
// transfer is parked unless it was stopped or removed meanwhile.
bool find_moved_peer(const AttemptSite& at, TransferRequest& r, MovedPeerSearch& search) {
    const std::string nickname = peer_nickname_of(at.site.store, r.id);
    at.site.show_status(r.id, fmt::format("Waiting for {}...", nickname));
    if (!at.site.store.queue_entry(r.id)) return false;  // removed from the list meanwhile
    const unsigned joins = at.parked.joins_of(nickname);
    const std::chrono::milliseconds wait = search.wait;
    search.wait = at.moved.next_wait(wait);
    search.searched = true;
    if (const auto found = at.moved.look_for(nickname, r)) {
        log::info("Found {} at {}:{} for {}", nickname, found->host, found->port, r.remote_path);
        at.site.store.set_peer_address(r.id, *found);
        r.peer_host = found->host;
        r.peer_port = found->port;
        r.peer_host6 = found->host6;
        r.peer_port6 = found->port6;
        return true;
    }
    // Not found: the transfer gives up its thread and its slot until the back-off has passed
    // or the peer joins, unless it was paused, cancelled or the engine stopped meanwhile.
    at.slots.park({r, nickname, search}, wait, joins);
    return false;
}

}  // namespace

void run_attempts(const AttemptSite& at, TransferRequest r, const char* error_log,
                  const TransferAttempt& attempt) {
    const TransferSite& site = at.site;
    const DownloadId id = r.id;
    MovedPeerSearch search = at.slots.take_resumed_search(id, at.moved.waits().first);
    // Back from a wait for its moved peer, the transfer looks for it before it connects.
    bool look_first = search.searched;
    site.store.update_download_queue_status(id, "downloading");
    for (;;) {
        if (look_first && !find_moved_peer(at, r, search)) return;
        look_first = true;
        bool header_read = false;
        try {
            if (attempt(r, header_read) == Attempt::ended) return;
        } catch (const PeerUnreachable& e) {
            if (site.sockets.stopped(id)) return;
            if (!site.looks_for_moved_peer(id)) {
                fail_transfer(site, id, e.what(), header_read ? "" : error_log);
                return;
            }
        } catch (const ReplyError& e) {
            if (site.sockets.stopped(id)) return;
            site.store.update_download_queue_status(id, "error", e.queue_text());
            site.show_status(id, e.row_text());
            return;
        } catch (const LinkInTheWay& e) {
            if (site.sockets.stopped(id)) return;
            log::warning("{}: {}", visible_text(r.local_path), e.what());
            fail_transfer(site, id, e.what(), "");
            return;
        } catch (const std::exception& e) {
            if (site.sockets.stopped(id)) return;
            fail_transfer(site, id, e.what(), header_read ? "" : error_log);
            return;
        }
        // Cut short or not answering: the peer may have moved; found again, the transfer
        // runs on at its new address, resuming what it has.
    }
}

}  // namespace zandrel::downloads
