#include "downloads/file_transfer.h"

#include <fmt/format.h>

#include "base/app_log.h"
#include "downloads/download_paths.h"
#include "downloads/file_fetch.h"
#include "net/tcp_socket.h"

namespace zandrel::downloads {
namespace {

void finish_file_download(const TransferSite& site, const TransferRequest& request,
                          const FetchResult& result) {
    const DownloadId id = request.id;
    const Json peer_info = Json::object({{"host", request.peer_host}, {"port", request.peer_port}});
    const auto size_field = static_cast<std::int64_t>(result.size);
    site.rows.mark_in_history(id);
    // The queue and the history are written before the row shows the final text, so whoever
    // sees that text finds them recorded.
    if (result.complete()) {
        site.store.update_download_queue_status(id, "completed");
        log::info("Successfully downloaded: {}", request.local_path);
        site.store.add_to_download_history(request.name, size_field, "Completed",
                                           request.local_path, peer_info);
        site.show_status(id, "Completed");
        site.show_completion(fmt::format("Successfully downloaded: {}", request.name));
    } else {
        site.store.update_download_queue_status(id, "error", "Incomplete download");
        site.store.add_to_download_history(request.name, size_field, "Failed", request.local_path,
                                           peer_info);
        log::warning("Download incomplete: {}/{} bytes", result.have, result.size);
        site.show_status(id, "Incomplete");
    }
}

}  // namespace

Attempt attempt_file_download(const TransferSite& site, const TransferRequest& r,
                              bool& header_read) {
    const DownloadId id = r.id;
    const LocalTarget target = local_target_of(r.local_path, r.remote_path);
    log::info("Connecting to {} for file {}", net::endpoint_text(r.peer_host, r.peer_port),
              r.remote_path);
    std::string shown;
    const auto queued = site.store.queue_entry(id);
    const FetchResult result = fetch_file(
        {r.remote_path,
         target.folder,
         {target.name},
         queued ? announced_size(queued->entry) : std::nullopt,
         queued ? announced_modified_ns(queued->entry) : std::nullopt,
         id,
         [&] { return site.connect(r.peer(), id); }},
        site.sockets,
        {[&] { site.show_status(id, "Downloading..."); },
         [&](std::uint64_t size) {
             header_read = true;
             log::info("Downloading file of size: {} bytes", size);
         },
         [&](std::uint64_t size, std::optional<std::int64_t> modified_ns) {
             site.store.set_announced(id, size, modified_ns ? Json(*modified_ns) : Json());
         },
         [&](std::uint64_t have, std::uint64_t size) {
             site.rows.note_progress(id, have, size);
             // Only a changed text is worth a trip to the UI thread.
             auto text = fmt::format("Downloading... {:.1f}%", percent(have, size));
             if (text == shown) return;
             shown = std::move(text);
             site.show_status(id, shown);
         }});
    if (site.sockets.stopped(id)) return Attempt::ended;
    if (!result.complete() && site.looks_for_moved_peer(id)) return Attempt::cut_short;
    finish_file_download(site, r, result);
    return Attempt::ended;
}

}  // namespace zandrel::downloads
