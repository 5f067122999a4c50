#include "downloads/download_engine.h"

#include <fmt/format.h>

#include <QMetaObject>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>

#include "core/app_log.h"
#include "core/operation_guard.h"
#include "core/remote_path.h"
#include "core/visible_text.h"
#include "downloads/download_paths.h"
#include "downloads/download_stops.h"
#include "downloads/download_time.h"
#include "downloads/file_transfer.h"
#include "downloads/folder_transfer.h"
#include "downloads/local_name.h"
#include "downloads/peer_reply.h"
#include "downloads/transfer_attempts.h"
#include "net/tcp_socket.h"
#include "wire/utf8.h"

namespace zandrel::downloads {
namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

DownloadEngine::DownloadEngine(ClientState& state, const ClientPaths& paths, Desktop& desktop,
                               DownloadStore& store, std::function<void()> save_settings,
                               QObject* parent)
    : QObject(parent),
      state_(state),
      paths_(paths),
      desktop_(desktop),
      store_(store),
      save_settings_(std::move(save_settings)),
      site_{store_,
            sockets_,
            rows_,
            [this](DownloadId id, const std::string& text) { update_download_status(id, text); },
            [this](const PeerAddresses& peer, DownloadId id) { return open_connection(peer, id); },
            [this](DownloadId id) { return looks_for_moved_peers(id); },
            [this](const std::string& text) { show_completion(text); }},
      slots_([&state] { return state.concurrent_downloads.load(); }, sockets_, parked_),
      parked_([this](std::vector<ParkedTransfer> due) { hand_back(std::move(due)); }) {}

DownloadEngine::~DownloadEngine() { stop(); }

namespace {

Json record_json(const SearchResult& r) {
    return Json::object({{"path", r.path},
                         {"size", r.size},
                         {"relative_path", r.relative_path},
                         {"type", r.type},
                         {"host", r.host},
                         {"port", r.port},
                         {"nickname", r.nickname}});
}

}  // namespace

void DownloadEngine::download_selected_file(const ResultSelection& selection) {
    if (!selection.selected) {
        desktop_.show_warning("Download", "Please select a file to download");
        return;
    }
    try {
        log::info("Attempting to download file with item ID: {}", selection.item_id);
        if (!selection.record) {
            log::error("No file data found for item ID: {}", selection.item_id);
            log::error("Available data store keys: {}", selection.available_keys);
            desktop_.show_error("Download", "Could not retrieve file information");
            return;
        }
        log::info("Found file data: {}", wire::dumps(record_json(*selection.record)));
        if (selection.record->type == "folder") {
            desktop_.show_info("Info",
                               "This is a folder. Use 'Download Folder' instead or double-click "
                               "to download the folder.");
            return;
        }
        download_file(*selection.record);
    } catch (const std::exception& e) {
        log::error("Error downloading file: {}", e.what());
        desktop_.show_error("Download",
                            fmt::format("Could not retrieve file information: {}", e.what()));
    }
}

void DownloadEngine::download_selected_folder(const ResultSelection& selection) {
    if (!selection.selected) {
        desktop_.show_warning("Download", "Please select a folder to download");
        return;
    }
    try {
        log::info("Attempting to download folder with item ID: {}", selection.item_id);
        if (!selection.record) {
            log::error("No folder data found for item ID: {}", selection.item_id);
            desktop_.show_error("Download", "Could not retrieve folder information");
            return;
        }
        log::info("Found folder data: {}", wire::dumps(record_json(*selection.record)));
        if (selection.record->type != "folder") {
            desktop_.show_info("Info", "This is a file. Use 'Download File' instead.");
            return;
        }
        initiate_folder_download(*selection.record);
    } catch (const std::exception& e) {
        log::error("Error downloading folder: {}", e.what());
        desktop_.show_error("Download",
                            fmt::format("Could not retrieve folder information: {}", e.what()));
    }
}

void DownloadEngine::download_file(const SearchResult& file_info) {
    if (file_info.host.empty()) {
        desktop_.show_error("Download Error", "Invalid peer information");
        return;
    }
    const int port = file_info.port > 0 ? file_info.port : default_peer_port;
    const std::string remote_name = last_path_component(file_info.path);
    if (!is_safe_component(remote_name)) {
        refuse_unsafe_name(file_info, "file", port, remote_name);
        return;
    }
    const auto answer =
        desktop_.ask_save_file({"Save File As", paths_.resolve(state_.download_directory),
                                wire::readable(remote_name), ""});
    if (!answer) return;
    const std::string chosen = save_path_keeping_remote_name(*answer, remote_name);
    state_.download_directory = std::filesystem::path(chosen).parent_path().string();
    save_settings_();

    const auto now = Clock::now();
    const std::string timestamp = local_timestamp(now);
    const std::string file_id = fmt::format("{}_{}", remote_name, epoch_seconds(now));
    const std::string file_name = base_name(chosen);
    const std::string nickname = file_info.nickname.empty() ? "Unknown" : file_info.nickname;
    const DownloadId id = store_.append_to_download_queue(make_queue_entry(
        {file_id, "file", file_name, file_info.path, chosen, file_info.host, port, timestamp,
         file_info.size, file_info.nickname, file_info.host6, file_info.port6}));
    add_session_row(id, {file_name, "Starting...", nickname, timestamp, chosen});
    start_transfer({false, file_info.host, port, file_info.path, chosen, file_name, file_id, id,
                    file_info.host6, file_info.port6});
}

void DownloadEngine::initiate_folder_download(const SearchResult& folder_info) {
    if (folder_info.host.empty()) {
        desktop_.show_error("Download Error", "Invalid peer information");
        return;
    }
    const int port = folder_info.port > 0 ? folder_info.port : default_peer_port;
    const std::string folder_name = last_path_component(folder_info.path);
    if (!is_safe_component(folder_name)) {
        refuse_unsafe_name(folder_info, "folder", port, folder_name);
        return;
    }
    const auto chosen = desktop_.ask_directory("Select Destination for Folder",
                                               paths_.resolve(state_.download_directory));
    if (!chosen) return;
    state_.download_directory = *chosen;
    save_settings_();

    const auto now = Clock::now();
    const std::string timestamp = local_timestamp(now);
    const std::string file_id = fmt::format("{}_{}", folder_name, epoch_seconds(now));
    const std::string local_path = (std::filesystem::path(*chosen) / folder_name).string();
    const std::string nickname = folder_info.nickname.empty() ? "Unknown" : folder_info.nickname;
    const DownloadId id = store_.append_to_download_queue(make_queue_entry(
        {file_id, "folder", folder_name, folder_info.path, local_path, folder_info.host, port,
         timestamp, folder_info.size, folder_info.nickname, folder_info.host6, folder_info.port6}));
    add_session_row(id, {folder_name, "Starting...", nickname, timestamp, local_path});
    start_transfer({true, folder_info.host, port, folder_info.path, local_path, folder_name,
                    file_id, id, folder_info.host6, folder_info.port6});
}

void DownloadEngine::refuse_unsafe_name(const SearchResult& info, const char* type, int port,
                                        const std::string& name) {
    // Nothing is asked and nothing is written; the queue entry and the row say why, under the
    // name made visible, and the entry has no local path for anything to resume into.
    const std::string why = UnsafeName(name).what();
    const std::string shown = visible_text(name);
    log::warning("Not downloading {}: {}", visible_text(info.path), why);
    const auto now = Clock::now();
    const std::string timestamp = local_timestamp(now);
    Json entry =
        make_queue_entry({fmt::format("{}_{}", shown, epoch_seconds(now)), type, shown, info.path,
                          "", info.host, port, timestamp, info.size, info.nickname});
    entry["status"] = "error";
    entry["error"] = why;
    const DownloadId id = store_.append_to_download_queue(std::move(entry));
    add_session_row(id, {shown, "Error: " + why, info.nickname.empty() ? "Unknown" : info.nickname,
                         timestamp, ""});
}

void DownloadEngine::resume_downloads() {
    const auto queue = store_.queue_entries();
    for (std::size_t i = 0; i < queue.size(); ++i) {
        const Json& entry = queue[i].entry;
        const std::string status = text_member(entry, "status");
        const std::string type = text_member(entry, "type");
        if (status == "paused") {
            show_paused_entry(queue[i].id, entry);
            continue;
        }
        if ((status != "pending" && status != "downloading") ||
            (type != "file" && type != "folder"))
            continue;
        std::string refusal;
        if (!run_download(queue[i].id, "Starting...", &refusal))
            // Kept in the file as it is; only this start skips it.
            log::warning("Download queue entry {} {}; not resumed", i + 1, refusal);
    }
}

bool DownloadEngine::run_download(DownloadId id, const std::string& first_status,
                                  std::string* refusal) {
    auto refuse = [&](std::string why) {
        if (refusal) *refusal = std::move(why);
        return false;
    };
    const auto queued = store_.queue_entry(id);
    if (!queued) return refuse("is no longer in the download queue");
    std::string missing;
    auto request = transfer_request_of(queued->entry, &missing);
    if (!request) return refuse("has no usable " + missing);
    request->id = id;
    if (is_running(id)) return refuse("is running already");
    sockets_.clear_stop(id);
    rows_.restart(id, {request->name, first_status, text_member(queued->entry, "peer_nickname"),
                       text_member(queued->entry, "timestamp"), request->local_path});
    update_download_status(id, first_status);
    start_transfer(*request);
    return true;
}

void DownloadEngine::show_paused_entry(DownloadId id, const Json& entry) {
    // Not resumed, but listed, so that Resume can reach it.
    rows_.add(id, {entry_name(entry), "Paused", text_member(entry, "peer_nickname"),
                   text_member(entry, "timestamp"), text_member(entry, "local_path")});
}

void DownloadEngine::add_session_row(DownloadId id, const DownloadRow& row) {
    rows_.add(id, row);
    Q_EMIT download_row_added(id, row_bytes(row));
}

std::vector<SessionDownload> DownloadEngine::session_downloads() const { return rows_.all(); }

std::optional<DownloadEngine::Progress> DownloadEngine::progress_of(DownloadId id) const {
    return rows_.progress_of(id);
}

void DownloadEngine::start_transfer(const TransferRequest& r) {
    if (slots_.take_or_wait(r, [&] { update_download_status(r.id, "Queued"); })) launch(r);
}

void DownloadEngine::launch(const TransferRequest& r) {
    threads_.start([this, r] {
        if (r.folder)
            perform_folder_download(r);
        else
            perform_download(r);
        const TransferSlots::Freed freed = slots_.release(r.id);
        // The slot is free before the row shows "Paused", so a Resume then is not refused.
        if (freed.stop) carry_out_stop(site_, written_, r.id, *freed.stop);
        if (freed.next) launch(*freed.next);
    });
}

void DownloadEngine::start_waiting_transfers() {
    while (const auto next = slots_.take_free()) launch(*next);
}

void DownloadEngine::hand_back(std::vector<ParkedTransfer> due) {
    for (const auto& r : slots_.hand_back(std::move(due))) launch(r);
}

bool DownloadEngine::is_running(DownloadId id) const { return slots_.holds(id); }

std::size_t DownloadEngine::running_transfers() const {
    // The slots taken, not the threads alive: a finishing thread starts the next transfer
    // before it has ended itself.
    return slots_.running();
}

void DownloadEngine::pause_download(DownloadId id) { stop_for(id, StopReason::pause); }
void DownloadEngine::cancel_download(DownloadId id) { stop_for(id, StopReason::cancel); }

void DownloadEngine::stop_for(DownloadId id, StopReason reason) {
    // A running transfer's thread carries the stop out once the transfer has ended.
    if (!slots_.ask_stop(id, reason)) carry_out_stop(site_, written_, id, reason);
}

bool DownloadEngine::cancel_deletes_what_arrived(DownloadId id) const {
    const auto queued = store_.queue_entry(id);
    if (!queued || text_member(queued->entry, "type") != "folder") return true;
    return written_.contains(id);
}

void DownloadEngine::stop() {
    sockets_.stop_all();
    slots_.begin_stop_all();
    // Parked entries keep their queue status, so the next start resumes them.
    parked_.clear();
    threads_.join_all();
    slots_.end_stop_all();
}

void DownloadEngine::stop_download(DownloadId id) { slots_.stop_quietly(id); }

void DownloadEngine::update_download_status(DownloadId id, const std::string& status) {
    if (!rows_.set_status(id, status)) return;
    QMetaObject::invokeMethod(this,
                              guarded("update_download_status", [this, id] { deliver_status(id); }),
                              Qt::QueuedConnection);
}

void DownloadEngine::deliver_status(DownloadId id) {
    if (auto status = rows_.take_pending(id)) Q_EMIT download_status_changed(id, qs(*status));
}

void DownloadEngine::show_completion(const std::string& text) {
    QMetaObject::invokeMethod(this,
                              guarded("the completion box",
                                      [this, text] {
                                          show_completion_notice(desktop_, state_.completion_notice,
                                                                 "Download Complete", text);
                                      }),
                              Qt::QueuedConnection);
}

AttemptSite DownloadEngine::attempt_site() { return {site_, moved_, slots_, parked_}; }

void DownloadEngine::perform_download(const TransferRequest& request) {
    run_attempts(attempt_site(), request, "Download error",
                 [this](const TransferRequest& r, bool& header_read) {
                     return attempt_file_download(site_, r, header_read);
                 });
}

void DownloadEngine::perform_folder_download(const TransferRequest& request) {
    run_attempts(attempt_site(), request, "Folder download error",
                 [this](const TransferRequest& r, bool& header_read) {
                     return attempt_folder_download(site_, written_, r, header_read);
                 });
}

bool DownloadEngine::looks_for_moved_peers(DownloadId id) const {
    return moved_.searches() && !peer_nickname_of(store_, id).empty();
}

void DownloadEngine::set_peer_finder(PeerFinder* finder) { moved_.set_finder(finder); }

net::TcpSocket DownloadEngine::open_connection(const PeerAddresses& peer, DownloadId id) {
    if (!route_) return connect_to_peer(peer);
    return route_->open({peer, peer_nickname_of(store_, id), id}, sockets_,
                        [this, id](const std::string& text) { update_download_status(id, text); });
}

void DownloadEngine::peer_joined(const std::string& nickname) {
    moved_.joined(nickname);
    parked_.joined(nickname);
}

}  // namespace zandrel::downloads
