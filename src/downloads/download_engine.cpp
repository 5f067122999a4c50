#include "downloads/download_engine.h"

#include <fmt/format.h>

#include <QMetaObject>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>

#include "base/app_log.h"
#include "base/operation_guard.h"
#include "base/remote_path.h"
#include "base/visible_text.h"
#include "downloads/chosen_folder.h"
#include "downloads/download_paths.h"
#include "downloads/download_time.h"
#include "downloads/file_fetch.h"
#include "downloads/local_file.h"
#include "downloads/local_name.h"
#include "downloads/peer_reply.h"
#include "net/tcp_socket.h"
#include "base/utf8.h"

namespace zandrel::downloads {
namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }

double percent(std::uint64_t part, std::uint64_t whole) {
    return whole == 0 ? 100.0 : static_cast<double>(part) / static_cast<double>(whole) * 100.0;
}

// An entry not written: its bytes are taken and dropped, and the rest goes on.
void log_refused_entry(const std::string& why) { log::warning("Skipping folder entry: {}", why); }

// A header value for the log: 0 when missing, else its JSON text.
std::string logged_member(const Json& header, const char* key) {
    auto it = header.find(key);
    if (it == header.end()) return "0";
    return it->is_string() ? it->get<std::string>() : wire::dumps(*it);
}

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
                                readable(remote_name), ""});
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
    {
        std::lock_guard lock(rows_mutex_);
        auto it = std::find_if(session_.begin(), session_.end(),
                               [&](const SessionDownload& s) { return s.id == id; });
        if (it == session_.end()) {
            session_.insert(
                session_.begin(),
                {id,
                 {request->name, first_status, text_member(queued->entry, "peer_nickname"),
                  text_member(queued->entry, "timestamp"), request->local_path},
                 false});
        } else {
            it->row.status = first_status;
            it->in_history = false;
        }
    }
    update_download_status(id, first_status);
    start_transfer(*request);
    return true;
}

void DownloadEngine::show_paused_entry(DownloadId id, const Json& entry) {
    // Not resumed, but listed, so that Resume can reach it.
    std::lock_guard lock(rows_mutex_);
    session_.insert(session_.begin(),
                    {id,
                     {entry_name(entry), "Paused", text_member(entry, "peer_nickname"),
                      text_member(entry, "timestamp"), text_member(entry, "local_path")},
                     false});
}

void DownloadEngine::add_session_row(DownloadId id, const DownloadRow& row) {
    {
        std::lock_guard lock(rows_mutex_);
        session_.insert(session_.begin(), {id, row, false});
    }
    Q_EMIT download_row_added(id, row_bytes(row));
}

void DownloadEngine::mark_in_history(DownloadId id) {
    std::lock_guard lock(rows_mutex_);
    for (auto& s : session_)
        if (s.id == id) s.in_history = true;
}

std::vector<SessionDownload> DownloadEngine::session_downloads() const {
    std::lock_guard lock(rows_mutex_);
    return session_;
}

void DownloadEngine::start_transfer(const TransferRequest& r) {
    bool slot_free = false;
    {
        std::lock_guard lock(workers_mutex_);
        const std::size_t cap = slot_cap();
        slot_free = running_.size() < cap;
        if (slot_free) {
            running_.insert(r.id);
        } else {
            // Its queue entry keeps "pending": a restart resumes it too. The row's text is
            // set under the lock, before a freed slot can start it.
            waiting_.push_back(r);
            update_download_status(r.id, "Queued");
        }
    }
    if (slot_free) launch(r);
}

std::size_t DownloadEngine::slot_cap() const {
    return static_cast<std::size_t>(std::max(1, state_.concurrent_downloads.load()));
}

void DownloadEngine::launch(const TransferRequest& r) {
    start_worker([this, r] {
        if (r.folder)
            perform_folder_download(r);
        else
            perform_download(r);
        std::optional<StopReason> reason;
        std::optional<TransferRequest> next;
        {
            std::lock_guard lock(workers_mutex_);
            if (auto it = stop_reasons_.find(r.id); it != stop_reasons_.end()) {
                reason = it->second;
                stop_reasons_.erase(it);
            }
            running_.erase(r.id);
            if (!stopping_ && !waiting_.empty()) {
                next = waiting_.front();
                waiting_.pop_front();
                running_.insert(next->id);
            }
        }
        // The slot is free before the row shows "Paused", so a Resume then is not refused.
        if (reason) apply_stop(r.id, *reason);
        if (next) launch(*next);
    });
}

void DownloadEngine::start_waiting_transfers() {
    for (;;) {
        TransferRequest next;
        {
            std::lock_guard lock(workers_mutex_);
            const std::size_t cap = slot_cap();
            if (stopping_ || waiting_.empty() || running_.size() >= cap) return;
            next = waiting_.front();
            waiting_.pop_front();
            running_.insert(next.id);
        }
        launch(next);
    }
}

void DownloadEngine::hand_back(std::vector<ParkedTransfer> due) {
    std::vector<TransferRequest> start;
    {
        std::lock_guard lock(workers_mutex_);
        if (stopping_) return;
        const std::size_t cap = slot_cap();
        for (auto& parked : due) {
            resumed_searches_[parked.request.id] = parked.search;
            if (running_.size() < cap) {
                running_.insert(parked.request.id);
                start.push_back(std::move(parked.request));
            } else {
                // The row keeps "Waiting for {nickname}..." until a slot frees.
                waiting_.push_back(std::move(parked.request));
            }
        }
    }
    for (const auto& r : start) launch(r);
}

MovedPeerSearch DownloadEngine::take_resumed_search(DownloadId id) {
    std::lock_guard lock(workers_mutex_);
    const auto it = resumed_searches_.find(id);
    if (it == resumed_searches_.end()) return {false, first_peer_wait};
    const MovedPeerSearch search = it->second;
    resumed_searches_.erase(it);
    return search;
}

bool DownloadEngine::is_running(DownloadId id) const {
    std::lock_guard lock(workers_mutex_);
    return running_.contains(id) ||
           std::any_of(waiting_.begin(), waiting_.end(),
                       [&](const TransferRequest& w) { return w.id == id; }) ||
           parked_.contains(id);
}

void DownloadEngine::pause_download(DownloadId id) { stop_for(id, StopReason::pause); }
void DownloadEngine::cancel_download(DownloadId id) { stop_for(id, StopReason::cancel); }

void DownloadEngine::stop_for(DownloadId id, StopReason reason) {
    {
        std::lock_guard lock(workers_mutex_);
        if (running_.contains(id)) {
            // The transfer's thread carries it out once the transfer has ended.
            stop_reasons_[id] = reason;
            sockets_.stop(id);
            return;
        }
        std::erase_if(waiting_, [&](const TransferRequest& w) { return w.id == id; });
        resumed_searches_.erase(id);
        parked_.remove(id);
    }
    apply_stop(id, reason);
}

void DownloadEngine::apply_stop(DownloadId id, StopReason reason) {
    // The queue is written before the row shows the text, so whoever sees it finds it recorded.
    if (reason == StopReason::pause) {
        store_.update_download_queue_status(id, "paused");
        update_download_status(id, "Paused");
        return;
    }
    const auto queued = store_.queue_entry(id);
    std::optional<TransferRequest> request;
    if (queued) request = transfer_request_of(queued->entry, nullptr);
    store_.update_download_queue_status(id, "error", "Cancelled");
    update_download_status(id, "Cancelled");
    if (!request) return;
    if (request->folder) {
        remove_folder_download(take_folder_targets(id));
        return;
    }
    remove_partial_file(*request);
    std::int64_t size = queued->entry.value("size", std::int64_t{0});
    if (auto p = progress_of(id)) size = static_cast<std::int64_t>(p->size);
    mark_in_history(id);
    store_.add_to_download_history(
        request->name, size, "Cancelled", request->local_path,
        Json::object({{"host", request->peer_host}, {"port", request->peer_port}}));
}

void DownloadEngine::remove_partial_file(const TransferRequest& request) {
    try {
        const LocalTarget target = local_target_of(request.local_path, request.remote_path);
        const auto folder = ChosenFolder::existing(target.folder);
        if (folder && !folder->remove_file({target.name}))
            log::warning("Could not delete {}: {}", request.local_path, std::strerror(errno));
    } catch (const UnsafeName&) {
        // Nothing was written under such a name.
    }
}

std::optional<DownloadEngine::Progress> DownloadEngine::progress_of(DownloadId id) const {
    std::lock_guard lock(rows_mutex_);
    const auto it = progress_.find(id);
    if (it == progress_.end()) return std::nullopt;
    return it->second;
}

void DownloadEngine::start_worker(std::function<void()> body) {
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::lock_guard lock(workers_mutex_);
    // Finished threads are joined here, so a long session does not pile them up.
    std::erase_if(workers_, [](Worker& w) {
        if (!*w.done) return false;
        w.thread.join();
        return true;
    });
    workers_.push_back({std::thread([body = std::move(body), done] {
                            body();
                            *done = true;
                        }),
                        done});
}

std::size_t DownloadEngine::running_transfers() const {
    // The slots taken, not the threads alive: a finishing thread starts the next transfer
    // before it has ended itself.
    std::lock_guard lock(workers_mutex_);
    return running_.size();
}

void DownloadEngine::stop() {
    sockets_.stop_all();
    {
        std::lock_guard lock(workers_mutex_);
        stopping_ = true;
        waiting_.clear();
        resumed_searches_.clear();
    }
    // Parked entries keep their queue status, so the next start resumes them.
    parked_.clear();
    std::vector<Worker> workers;
    {
        std::lock_guard lock(workers_mutex_);
        workers.swap(workers_);
    }
    for (auto& w : workers) w.thread.join();
    std::lock_guard lock(workers_mutex_);
    stopping_ = false;
    sockets_.resume_all();
}

void DownloadEngine::stop_download(DownloadId id) {
    std::lock_guard lock(workers_mutex_);
    sockets_.stop(id);
    parked_.remove(id);
}

void DownloadEngine::update_download_status(DownloadId id, const std::string& status) {
    std::lock_guard lock(rows_mutex_);
    for (auto& s : session_)
        if (s.id == id) s.row.status = status;
    if (!view_present_) return;
    const bool queued = pending_status_.contains(id);
    pending_status_[id] = status;
    if (queued) return;  // the update already waiting will carry the newest text
    QMetaObject::invokeMethod(this,
                              guarded("update_download_status", [this, id] { deliver_status(id); }),
                              Qt::QueuedConnection);
}

void DownloadEngine::deliver_status(DownloadId id) {
    std::string status;
    {
        std::lock_guard lock(rows_mutex_);
        auto it = pending_status_.find(id);
        if (it == pending_status_.end()) return;
        status = std::move(it->second);
        pending_status_.erase(it);
    }
    Q_EMIT download_status_changed(id, qs(status));
}

void DownloadEngine::note_progress(DownloadId id, std::uint64_t have, std::uint64_t size) {
    std::lock_guard lock(rows_mutex_);
    progress_[id] = {have, size};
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

void DownloadEngine::perform_download(const TransferRequest& request) {
    run_attempts(request, "Download error", [this](const TransferRequest& r, bool& header_read) {
        const DownloadId id = r.id;
        const LocalTarget target = local_target_of(r.local_path, r.remote_path);
        log::info("Connecting to {} for file {}", net::endpoint_text(r.peer_host, r.peer_port),
                  r.remote_path);
        std::string shown;
        const auto queued = store_.queue_entry(id);
        const FetchResult result = fetch_file(
            {r.remote_path,
             target.folder,
             {target.name},
             queued ? announced_size(queued->entry) : std::nullopt,
             queued ? announced_modified_ns(queued->entry) : std::nullopt,
             id,
             [&] { return open_connection(r.peer(), id); }},
            sockets_,
            {[&] { update_download_status(id, "Downloading..."); },
             [&](std::uint64_t size) {
                 header_read = true;
                 log::info("Downloading file of size: {} bytes", size);
             },
             [&](std::uint64_t size, std::optional<std::int64_t> modified_ns) {
                 store_.set_announced(id, size, modified_ns ? Json(*modified_ns) : Json());
             },
             [&](std::uint64_t have, std::uint64_t size) {
                 note_progress(id, have, size);
                 // Only a changed text is worth a trip to the UI thread.
                 auto text = fmt::format("Downloading... {:.1f}%", percent(have, size));
                 if (text == shown) return;
                 shown = std::move(text);
                 update_download_status(id, shown);
             }});
        if (sockets_.stopped(id)) return Attempt::ended;
        if (!result.complete() && looks_for_moved_peers(id)) return Attempt::cut_short;
        finish_file_download(r, result);
        return Attempt::ended;
    });
}

void DownloadEngine::run_attempts(
    TransferRequest r, const char* error_log,
    const std::function<Attempt(const TransferRequest&, bool&)>& attempt) {
    const DownloadId id = r.id;
    MovedPeerSearch search = take_resumed_search(id);
    // Back from a wait for its moved peer, the transfer looks for it before it connects.
    bool look_first = search.searched;
    store_.update_download_queue_status(id, "downloading");
    for (;;) {
        if (look_first && !find_moved_peer(r, search)) return;
        look_first = true;
        bool header_read = false;
        try {
            if (attempt(r, header_read) == Attempt::ended) return;
        } catch (const PeerUnreachable& e) {
            if (sockets_.stopped(id)) return;
            if (!looks_for_moved_peers(id)) {
                fail_transfer(id, e.what(), header_read ? "" : error_log);
                return;
            }
        } catch (const ReplyError& e) {
            if (sockets_.stopped(id)) return;
            store_.update_download_queue_status(id, "error", e.queue_text());
            update_download_status(id, e.row_text());
            return;
        } catch (const LinkInTheWay& e) {
            if (sockets_.stopped(id)) return;
            log::warning("{}: {}", visible_text(r.local_path), e.what());
            fail_transfer(id, e.what(), "");
            return;
        } catch (const std::exception& e) {
            if (sockets_.stopped(id)) return;
            fail_transfer(id, e.what(), header_read ? "" : error_log);
            return;
        }
        // Cut short or not answering: the peer may have moved; found again, the transfer
        // runs on at its new address, resuming what it has.
    }
}

void DownloadEngine::fail_transfer(DownloadId id, const std::string& error,
                                   const std::string& log_prefix) {
    if (!log_prefix.empty()) log::error("{}: {}", log_prefix, error);
    // The queue and the history are written before the row shows the final text, so whoever
    // sees that text finds them recorded.
    store_.update_download_queue_status(id, "error", error);
    update_download_status(id, fmt::format("Error: {}", error));
}

void DownloadEngine::finish_file_download(const TransferRequest& request,
                                          const FetchResult& result) {
    const DownloadId id = request.id;
    const Json peer_info = Json::object({{"host", request.peer_host}, {"port", request.peer_port}});
    const auto size_field = static_cast<std::int64_t>(result.size);
    mark_in_history(id);
    // The queue and the history are written before the row shows the final text, so whoever
    // sees that text finds them recorded.
    if (result.complete()) {
        store_.update_download_queue_status(id, "completed");
        log::info("Successfully downloaded: {}", request.local_path);
        store_.add_to_download_history(request.name, size_field, "Completed", request.local_path,
                                       peer_info);
        update_download_status(id, "Completed");
        show_completion(fmt::format("Successfully downloaded: {}", request.name));
    } else {
        store_.update_download_queue_status(id, "error", "Incomplete download");
        store_.add_to_download_history(request.name, size_field, "Failed", request.local_path,
                                       peer_info);
        log::warning("Download incomplete: {}/{} bytes", result.have, result.size);
        update_download_status(id, "Incomplete");
    }
}

std::optional<std::uint64_t> DownloadEngine::announced_size_of(DownloadId id) const {
    const auto queued = store_.queue_entry(id);
    return queued ? announced_size(queued->entry) : std::nullopt;
}

void DownloadEngine::perform_folder_download(const TransferRequest& request) {
    run_attempts(
        request, "Folder download error", [this](const TransferRequest& r, bool& header_read) {
            const DownloadId id = r.id;
            const LocalTarget target = local_target_of(r.local_path, r.remote_path);
            log::info("Connecting to {} for folder {}",
                      net::endpoint_text(r.peer_host, r.peer_port), r.remote_path);
            net::TcpSocket socket = open_connection(r.peer(), id);
            TransferSockets::Watch watch(sockets_, socket, id);
            // Asks for each entry's modification time, which a resume compares with the peer's.
            socket.send_all(wire::dumps(Json::object({{"command", "download_folder"},
                                                      {"folder_path", r.remote_path},
                                                      {"modified_ns", true}})));
            update_download_status(id, "Downloading...");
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
            const bool resumed =
                announced_size_of(id) && existed &&
                std::all_of(manifest.files.begin(), manifest.files.end(),
                            [](const ManifestEntry& e) { return !e.path.empty(); });
            if (resumed)
                store_.set_announced_size(id, manifest.total_bytes);
            else
                // The entries' times speak only for a folder that this reply fills from empty:
                // files already there are of versions nobody recorded.
                store_.set_announced(id, manifest.total_bytes,
                                     existed ? Json() : entry_times_record(manifest));
            remember_folder_targets(id, target, manifest);
            chosen.make_folders(own);
            if (resumed) socket.close();
            const FolderOutcome outcome =
                resumed ? fetch_folder_entries(r, target, manifest)
                        : receive_folder_entries(socket, r, chosen, own, manifest);
            if (sockets_.stopped(id)) return Attempt::ended;
            if (!outcome.complete && looks_for_moved_peers(id)) return Attempt::cut_short;
            finish_folder_download(r, outcome, manifest.total_bytes);
            return Attempt::ended;
        });
}

void DownloadEngine::remember_folder_targets(DownloadId id, const LocalTarget& target,
                                             const FolderManifest& manifest) {
    FolderTargets targets{target.folder, {target.name}, {}};
    for (const auto& entry : manifest.files)
        if (auto place = entry_place(targets.own, entry.relative_path))
            targets.files.push_back(std::move(*place));
    std::lock_guard lock(workers_mutex_);
    folder_targets_[id] = std::move(targets);
}

bool DownloadEngine::cancel_deletes_what_arrived(DownloadId id) const {
    const auto queued = store_.queue_entry(id);
    if (!queued || text_member(queued->entry, "type") != "folder") return true;
    std::lock_guard lock(workers_mutex_);
    return folder_targets_.contains(id);
}

FolderTargets DownloadEngine::take_folder_targets(DownloadId id) {
    std::lock_guard lock(workers_mutex_);
    const auto it = folder_targets_.find(id);
    if (it == folder_targets_.end()) return {};
    auto targets = std::move(it->second);
    folder_targets_.erase(it);
    return targets;
}

bool DownloadEngine::looks_for_moved_peers(DownloadId id) const {
    return finder_ && !peer_nickname_of(id).empty();
}

std::string DownloadEngine::peer_nickname_of(DownloadId id) const {
    const auto queued = store_.queue_entry(id);
    return queued ? text_member(queued->entry, "peer_nickname") : std::string();
}

void DownloadEngine::set_peer_finder(PeerFinder* finder) { finder_ = finder; }

net::TcpSocket DownloadEngine::open_connection(const PeerAddresses& peer, DownloadId id) {
    if (!route_) return connect_to_peer(peer);
    return route_->open({peer, peer_nickname_of(id), id}, sockets_,
                        [this, id](const std::string& text) { update_download_status(id, text); });
}

void DownloadEngine::peer_joined(const std::string& nickname) {
    {
        std::lock_guard lock(missing_mutex_);
        missing_until_.erase(nickname);
        found_at_.erase(nickname);  // back, perhaps at yet another address
    }
    parked_.joined(nickname);
}

bool DownloadEngine::find_moved_peer(TransferRequest& r, MovedPeerSearch& search) {
    const std::string nickname = peer_nickname_of(r.id);
    update_download_status(r.id, fmt::format("Waiting for {}...", nickname));
    if (!store_.queue_entry(r.id)) return false;  // removed from the list meanwhile
    const unsigned joins = parked_.joins_of(nickname);
    const std::chrono::milliseconds wait = search.wait;
    search.wait = std::min(wait * 2, longest_peer_wait);
    search.searched = true;
    if (const auto found = look_for_peer(nickname, r)) {
        log::info("Found {} at {}:{} for {}", nickname, found->host, found->port, r.remote_path);
        store_.set_peer_address(r.id, *found);
        r.peer_host = found->host;
        r.peer_port = found->port;
        r.peer_host6 = found->host6;
        r.peer_port6 = found->port6;
        return true;
    }
    // Not found: the transfer gives up its thread and its slot until the back-off has passed
    // or the peer joins, unless it was paused, cancelled or the engine stopped meanwhile.
    std::lock_guard lock(workers_mutex_);
    if (stopping_ || stop_reasons_.contains(r.id) || sockets_.stopped(r.id)) return false;
    parked_.park({r, nickname, search}, wait, joins);
    return false;
}

std::optional<PeerAddresses> DownloadEngine::look_for_peer(const std::string& nickname,
                                                           const TransferRequest& r) {
    // One search at a time; after a search that did not find the peer, the others waiting
    // for it wait too, until it joins or the first wait has passed. After one that found it,
    // the others of that peer take the same address, unless that is where they just failed.
    std::lock_guard search_lock(search_mutex_);
    const auto now = std::chrono::steady_clock::now();
    {
        std::lock_guard lock(missing_mutex_);
        auto it = missing_until_.find(nickname);
        if (it != missing_until_.end() && it->second > now) return std::nullopt;
        if (auto at = found_at_.find(nickname); at != found_at_.end() && at->second.until > now) {
            const PeerAddresses& a = at->second.address;
            if (a.host != r.peer_host || a.port != r.peer_port) return a;
        }
    }
    auto found = finder_->find_peer(nickname, r.remote_path, last_path_component(r.remote_path));
    if (found) {
        std::lock_guard lock(missing_mutex_);
        found_at_[nickname] = {*found, now + first_peer_wait};
    } else {
        std::lock_guard lock(missing_mutex_);
        found_at_.erase(nickname);
        missing_until_[nickname] = now + first_peer_wait;
    }
    return found;
}

void DownloadEngine::show_folder_progress(DownloadId id, std::size_t finished, std::size_t total) {
    update_download_status(id, fmt::format("Downloading... {:.1f}% ({}/{})",
                                           percent(finished, total), finished, total));
}

void DownloadEngine::FolderOutcome::refuse(const std::string& why) {
    log_refused_entry(why);
    if (refused++ == 0) first_refusal = why;
}

std::string DownloadEngine::FolderOutcome::refusal_text() const {
    if (refused <= 1) return first_refusal;
    return fmt::format("{} (and {} more)", first_refusal, refused - 1);
}

DownloadEngine::FolderOutcome DownloadEngine::receive_folder_entries(
    net::TcpSocket& socket, const TransferRequest& request, const ChosenFolder& chosen,
    const LocalPlace& own, const FolderManifest& manifest) {
    std::vector<char> buffer(piece_size);
    FolderOutcome outcome;
    std::size_t finished = 0;
    note_progress(request.id, 0, manifest.total_bytes);
    for (const auto& entry : manifest.files) {
        const auto on_piece = [&](std::uint64_t n) {
            note_progress(request.id, outcome.taken + n, manifest.total_bytes);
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
        show_folder_progress(request.id, ++finished, manifest.files.size());
        if (got < entry.size) break;  // the stream ended inside this entry
    }
    outcome.complete = outcome.taken == manifest.total_bytes;
    return outcome;
}

DownloadEngine::FolderOutcome DownloadEngine::fetch_folder_entries(const TransferRequest& request,
                                                                   const LocalTarget& target,
                                                                   const FolderManifest& manifest) {
    const LocalPlace own{target.name};
    const auto queued = store_.queue_entry(request.id);
    const auto times =
        queued ? announced_entry_times(queued->entry) : std::map<std::string, std::int64_t>();
    FolderOutcome outcome;
    std::size_t finished = 0;
    note_progress(request.id, 0, manifest.total_bytes);
    for (const auto& entry : manifest.files) {
        if (const auto place = entry_place(own, entry.relative_path)) {
            try {
                // Each entry lies in a shared folder, so a plain "download" of its path is
                // granted; a local file of the entry's whole length is kept once its overlap
                // agrees, and while the peer tells the time recorded for it.
                const auto time = times.find(entry.relative_path);
                const auto recorded =
                    time == times.end() ? std::nullopt : std::optional<std::int64_t>(time->second);
                const FetchResult got = fetch_file(
                    {entry.path, target.folder, *place, entry.size, recorded, request.id,
                     [&] { return open_connection(request.peer(), request.id); }},
                    sockets_,
                    {{},
                     {},
                     [&](std::uint64_t, std::optional<std::int64_t> modified_ns) {
                         if (recorded)
                             store_.replace_entry_time(request.id, entry.relative_path,
                                                       modified_ns);
                     },
                     [&](std::uint64_t have, std::uint64_t) {
                         note_progress(request.id, outcome.taken + std::min(have, entry.size),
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
        note_progress(request.id, outcome.taken, manifest.total_bytes);
        show_folder_progress(request.id, ++finished, manifest.files.size());
    }
    outcome.complete = true;
    return outcome;
}

void DownloadEngine::finish_folder_download(const TransferRequest& request,
                                            const FolderOutcome& outcome, std::uint64_t total) {
    const DownloadId id = request.id;
    if (!outcome.complete) {
        store_.update_download_queue_status(id, "error", "Incomplete download");
        log::warning("Download incomplete: {}/{} bytes", outcome.taken, total);
        update_download_status(id, "Incomplete");
        return;
    }
    take_folder_targets(id);  // nothing left to cancel
    if (outcome.refused > 0) {
        // Everything else arrived, but the folder is not what the peer listed: the row says
        // which entry was not written and why.
        const std::string why = outcome.refusal_text();
        store_.update_download_queue_status(id, "error", why);
        update_download_status(id, "Error: " + why);
        return;
    }
    store_.forget_entry_times(id);
    store_.update_download_queue_status(id, "completed");
    log::info("Successfully downloaded folder: {}", request.local_path);
    update_download_status(id, "Completed");
    show_completion(fmt::format("Successfully downloaded folder: {}\nSaved to: {}", request.name,
                                request.local_path));
}

}  // namespace zandrel::downloads
