#include "downloads/folder_transfer.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <optional>

#include "base/app_log.h"
#include "base/utf8.h"
#include "downloads/chosen_folder.h"
#include "downloads/download_paths.h"
#include "downloads/file_fetch.h"
#include "downloads/local_file.h"
#include "downloads/local_name.h"
#include "downloads/peer_reply.h"
#include "net/tcp_socket.h"

namespace zandrel::downloads {
namespace {

// A header value for the log: 0 when missing, else its JSON text.
std::string logged_member(const Json& header, const char* key) {
    auto it = header.find(key);
    if (it == header.end()) return "0";
    return it->is_string() ? it->get<std::string>() : wire::dumps(*it);
}

struct FolderOutcome {
    std::uint64_t taken = 0;  // bytes taken from the stream, or in agreement with the peer
    bool complete = false;
    // Entries not written (an unsafe name, a link in the way): how many, and why the first.
    std::size_t refused = 0;
    std::string first_refusal;

    // An entry not written: its bytes are taken and dropped, and the rest goes on.
    void refuse(const std::string& why) {
        log::warning("Skipping folder entry: {}", why);
        if (refused++ == 0) first_refusal = why;
    }
    std::string refusal_text() const {
        if (refused <= 1) return first_refusal;
        return fmt::format("{} (and {} more)", first_refusal, refused - 1);
    }
};

void show_folder_progress(const TransferSite& site, DownloadId id, std::size_t finished,
                          std::size_t total) {
    site.show_status(id, fmt::format("Downloading... {:.1f}% ({}/{})", percent(finished, total),
                                     finished, total));
}

// The folder's entries from the reply's body, beneath the download's own folder.
FolderOutcome receive_folder_entries(const TransferSite& site, net::TcpSocket& socket,
                                     const TransferRequest& request, const ChosenFolder& chosen,
                                     const LocalPlace& own, const FolderManifest& manifest) {
    std::vector<char> buffer(piece_size);
    FolderOutcome outcome;
    std::size_t finished = 0;
    site.rows.note_progress(request.id, 0, manifest.total_bytes);
    for (const auto& entry : manifest.files) {
        const auto on_piece = [&](std::uint64_t n) {
            site.rows.note_progress(request.id, outcome.taken + n, manifest.total_bytes);
        };
        std::optional<LocalFile> out;
        if (const auto place = entry_place(own, entry.relative_path)) {
            try {
                out.emplace(chosen, *place);
            } catch (const LinkInTheWay& e) {
                outcome.refuse(e.what());
            }
        } else {
            outcome.refuse(UnsafeName(entry.relative_path).what());
        }
        const std::uint64_t got =
            receive_body(socket, entry.size, buffer, out ? &*out : nullptr, on_piece);
        if (out) out->close();
        outcome.taken += got;
        show_folder_progress(site, request.id, ++finished, manifest.files.size());
        if (got < entry.size) break;  // the stream ended inside this entry
    }
    outcome.complete = outcome.taken == manifest.total_bytes;
    return outcome;
}

// The entries one by one, each resumed or verified against the peer.
FolderOutcome fetch_folder_entries(const TransferSite& site, const TransferRequest& request,
                                   const LocalTarget& target, const FolderManifest& manifest) {
    const LocalPlace own{target.name};
    const auto queued = site.store.queue_entry(request.id);
    const auto times =
        queued ? announced_entry_times(queued->entry) : std::map<std::string, std::int64_t>();
    FolderOutcome outcome;
    std::size_t finished = 0;
    site.rows.note_progress(request.id, 0, manifest.total_bytes);
    for (const auto& entry : manifest.files) {
        if (const auto place = entry_place(own, entry.relative_path)) {
            try {
                // Each entry lies in a shared folder, so a plain "download" of its path is
                // granted; a local file of the entry's whole length is kept once its overlap
                // agrees, and while the peer tells the time recorded for it.
                const auto time = times.find(entry.relative_path);
                const auto recorded =
                    time == times.end() ? std::nullopt : std::optional<std::int64_t>(time->second);
                const FetchResult got =
                    fetch_file({entry.path, target.folder, *place, entry.size, recorded, request.id,
                                [&] { return site.connect(request.peer(), request.id); }},
                               site.sockets,
                               {{},
                                {},
                                [&](std::uint64_t, std::optional<std::int64_t> modified_ns) {
                                    if (recorded)
                                        site.store.replace_entry_time(
                                            request.id, entry.relative_path, modified_ns);
                                },
                                [&](std::uint64_t have, std::uint64_t) {
                                    site.rows.note_progress(
                                        request.id, outcome.taken + std::min(have, entry.size),
                                        manifest.total_bytes);
                                }});
                if (!got.complete() || got.size != entry.size) {
                    // Cut short, or the file changed since the manifest: the folder is not whole.
                    outcome.taken += std::min(got.have, entry.size);
                    return outcome;
                }
            } catch (const LinkInTheWay& e) {
                outcome.refuse(e.what());
            }
        } else {
            outcome.refuse(UnsafeName(entry.relative_path).what());
        }
        outcome.taken += entry.size;
        site.rows.note_progress(request.id, outcome.taken, manifest.total_bytes);
        show_folder_progress(site, request.id, ++finished, manifest.files.size());
    }
    outcome.complete = true;
    return outcome;
}

void finish_folder_download(const TransferSite& site, WrittenFolders& written,
                            const TransferRequest& request, const FolderOutcome& outcome,
                            std::uint64_t total) {
    const DownloadId id = request.id;
    if (!outcome.complete) {
        site.store.update_download_queue_status(id, "error", "Incomplete download");
        log::warning("Download incomplete: {}/{} bytes", outcome.taken, total);
        site.show_status(id, "Incomplete");
        return;
    }
    written.take(id);  // nothing left to cancel
    if (outcome.refused > 0) {
        // Everything else arrived, but the folder is not what the peer listed: the row says
        // which entry was not written and why.
        const std::string why = outcome.refusal_text();
        site.store.update_download_queue_status(id, "error", why);
        site.show_status(id, "Error: " + why);
        return;
    }
    site.store.forget_entry_times(id);
    site.store.update_download_queue_status(id, "completed");
    log::info("Successfully downloaded folder: {}", request.local_path);
    site.show_status(id, "Completed");
    site.show_completion(fmt::format("Successfully downloaded folder: {}\nSaved to: {}",
                                     request.name, request.local_path));
}

}  // namespace

Attempt attempt_folder_download(const TransferSite& site, WrittenFolders& written,
                                const TransferRequest& r, bool& header_read) {
    const DownloadId id = r.id;
    const LocalTarget target = local_target_of(r.local_path, r.remote_path);
    log::info("Connecting to {} for folder {}", net::endpoint_text(r.peer_host, r.peer_port),
              r.remote_path);
    net::TcpSocket socket = site.connect(r.peer(), id);
    TransferSockets::Watch watch(site.sockets, socket, id);
    // Asks for each entry's modification time, which a resume compares with the peer's.
    socket.send_all(wire::dumps(Json::object(
        {{"command", "download_folder"}, {"folder_path", r.remote_path}, {"modified_ns", true}})));
    site.show_status(id, "Downloading...");
    const Json header = read_reply_header(socket);
    const FolderManifest manifest = folder_manifest_of(header);
    log::info("Downloading folder with {} files, total size: {}",
              logged_member(header, "total_files"), logged_member(header, "total_size"));
    header_read = true;

    const ChosenFolder chosen(target.folder);
    const LocalPlace own{target.name};
    // An earlier attempt of this entry left the folder: fetch only what it lacks, file by
    // file, and leave the rest of this reply unread.
    const bool existed = chosen.holds_folder(own);
    const auto queued = site.store.queue_entry(id);
    const bool resumed = queued && announced_size(queued->entry) && existed &&
                         std::all_of(manifest.files.begin(), manifest.files.end(),
                                     [](const ManifestEntry& e) { return !e.path.empty(); });
    if (resumed)
        site.store.set_announced_size(id, manifest.total_bytes);
    else
        // The entries' times speak only for a folder that this reply fills from empty: files
        // already there are of versions nobody recorded.
        site.store.set_announced(id, manifest.total_bytes,
                                 existed ? Json() : entry_times_record(manifest));
    written.remember(id, target, manifest);
    chosen.make_folders(own);
    if (resumed) socket.close();
    const FolderOutcome outcome =
        resumed ? fetch_folder_entries(site, r, target, manifest)
                : receive_folder_entries(site, socket, r, chosen, own, manifest);
    if (site.sockets.stopped(id)) return Attempt::ended;
    if (!outcome.complete && site.looks_for_moved_peer(id)) return Attempt::cut_short;
    finish_folder_download(site, written, r, outcome, manifest.total_bytes);
    return Attempt::ended;
}

}  // namespace zandrel::downloads
