/*
 * Carries out the pause or cancellation of a transfer in the queue, the view, the disk and the
 * history. A pause changes only the status and keeps what was written. A cancel marks the queue
 * entry, then removes the partial data, and for a single file also adds a history entry.
 */
#include "downloads/download_stops.h"

#include <cerrno>
#include <cstring>
#include <optional>

#include "base/app_log.h"
#include "downloads/chosen_folder.h"
#include "downloads/download_paths.h"
#include "downloads/local_file.h"
#include "downloads/local_name.h"

namespace zandrel::downloads {
namespace {

// A cancelled file download's partial file, deleted beneath the folder chosen for it.
void remove_partial_file(const TransferRequest& request) {
    try {
        const LocalTarget target = local_target_of(request.local_path, request.remote_path);
        const auto folder = ChosenFolder::existing(target.folder);
        // No folder means nothing to delete. errno must be read before another call can change it.
        if (folder && !folder->remove_file({target.name}))
            log::warning("Could not delete {}: {}", request.local_path, std::strerror(errno));
    } catch (const UnsafeName&) {
        // Nothing was written under such a name.
    }
}

}  // namespace

void carry_out_stop(const TransferSite& site, WrittenFolders& written, DownloadId id,
                    StopReason reason) {
    if (reason == StopReason::pause) {
        site.store.update_download_queue_status(id, "paused");
        site.show_status(id, "Paused");
        return;
    }
    const auto queued = site.store.queue_entry(id);
    std::optional<TransferRequest> request;
    if (queued) request = transfer_request_of(queued->entry, nullptr);
    site.store.update_download_queue_status(id, "error", "Cancelled");
    site.show_status(id, "Cancelled");
    // Without a usable request the status has changed, but there is no path to clean up.
    if (!request) return;
    if (request->folder) {
        remove_folder_download(written.take(id));
        return;
    }
    remove_partial_file(*request);
    std::int64_t size = queued->entry.value("size", std::int64_t{0});
    // The transfer's own size, if it has progress, replaces the queued one.
    if (auto p = site.rows.progress_of(id)) size = static_cast<std::int64_t>(p->size);
    // Marked before the entry is added, because shown_download_rows hides a history entry while an
    // unmarked session row has its name and path.
    site.rows.mark_in_history(id);
    site.store.add_to_download_history(
        request->name, size, "Cancelled", request->local_path,
        Json::object({{"host", request->peer_host}, {"port", request->peer_port}}));
}

}  // namespace zandrel::downloads
