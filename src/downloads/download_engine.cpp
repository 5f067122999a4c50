#include "downloads/download_engine.h"

#include <fmt/format.h>

#include <QMetaObject>
#include <optional>

#include "base/app_log.h"
#include "base/operation_guard.h"
#include "downloads/download_stops.h"
#include "downloads/file_transfer.h"
#include "downloads/folder_transfer.h"
#include "downloads/new_download.h"
#include "downloads/transfer_attempts.h"
#include "net/tcp_socket.h"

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

// The transfer threads use this object, and a std::thread destroyed while joinable ends the
// program, so they are joined before the members go.
DownloadEngine::~DownloadEngine() { stop(); }

void DownloadEngine::download_selected_file(const ResultSelection& selection) {
    try {
        if (const auto record = selected_file(desktop_, selection)) download_file(*record);
    } catch (const std::exception& e) {
        log::error("Error downloading file: {}", e.what());
        desktop_.show_error("Download",
                            fmt::format("Could not retrieve file information: {}", e.what()));
    }
}

void DownloadEngine::download_selected_folder(const ResultSelection& selection) {
    try {
        if (const auto record = selected_folder(desktop_, selection))
            initiate_folder_download(*record);
    } catch (const std::exception& e) {
        log::error("Error downloading folder: {}", e.what());
        desktop_.show_error("Download",
                            fmt::format("Could not retrieve folder information: {}", e.what()));
    }
}

void DownloadEngine::download_file(const SearchResult& file_info) {
    start_new(new_file_download({desktop_, paths_, state_, save_settings_}, file_info));
}

void DownloadEngine::initiate_folder_download(const SearchResult& folder_info) {
    start_new(new_folder_download({desktop_, paths_, state_, save_settings_}, folder_info));
}

void DownloadEngine::start_new(std::optional<NewDownload> download) {
    if (!download) return;
    const DownloadId id = store_.append_to_download_queue(std::move(download->entry));
    add_session_row(id, download->row);
    if (!download->request) return;
    download->request->id = id;
    start_transfer(*download->request);
}

// Brings the saved queue back to life: paused entries are only listed, and entries left "pending"
// or "downloading" run again. Rows are inserted at the front, so entries A, B end up listed as B,
// A.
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
        // Entries that completed or failed stay as they are, as do entries whose type is neither
        // file nor folder.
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

// Called from transfer threads; the box is shown from the engine's thread through a queued call
// that carries its own copy of the text.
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
