#pragma once
// The download engine: starts downloads chosen in the results view, runs each transfer on a
// thread of its own, and reports progress to the Downloads view and the queue.
//
// Threads: download_file, initiate_folder_download and the signals run on the UI thread;
// transfers run on their own threads and reach the view only through queued calls, coalesced
// so each row has at most one status update waiting (the newest text wins).
//
// The engine composes its pieces: the selection's checks (result_selection.h), what a new
// download records (new_download.h), the rows of this session (session_rows.h), the slots
// (transfer_slots.h) and the threads (transfer_threads.h) transfers run on, the file and the
// folder transfer (file_transfer.h, folder_transfer.h) and their attempts across a peer's
// moves (transfer_attempts.h, moved_peers.h, parked_transfers.h), and what a pause or a cancel
// does (download_stops.h, written_folders.h).
#include <QByteArrayList>
#include <QObject>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/client_paths.h"
#include "desktop/desktop.h"
#include "downloads/chosen_folder.h"
#include "downloads/download_id.h"
#include "downloads/download_paths.h"
#include "downloads/download_records.h"
#include "downloads/download_rows.h"
#include "downloads/download_store.h"
#include "downloads/file_fetch.h"
#include "downloads/moved_peers.h"
#include "downloads/new_download.h"
#include "downloads/parked_transfers.h"
#include "downloads/peer_finder.h"
#include "downloads/peer_route.h"
#include "downloads/result_selection.h"
#include "downloads/session_rows.h"
#include "downloads/transfer_attempts.h"
#include "downloads/transfer_site.h"
#include "downloads/transfer_slots.h"
#include "downloads/transfer_sockets.h"
#include "downloads/transfer_threads.h"
#include "downloads/written_folders.h"
#include "settings/client_state.h"
#include "shares/shared_item.h"

namespace zandrel::net {
class TcpSocket;
}

namespace zandrel::downloads {

class DownloadEngine : public QObject {
    Q_OBJECT
  public:
    DownloadEngine(ClientState& state, const ClientPaths& paths, Desktop& desktop,
                   DownloadStore& store, std::function<void()> save_settings,
                   QObject* parent = nullptr);
    ~DownloadEngine() override;

    // The results view's pop-up commands: check the selection and its record's kind, then
    // download_file or initiate_folder_download. UI thread.
    void download_selected_file(const ResultSelection& selection);
    void download_selected_folder(const ResultSelection& selection);

    // Ask where to save the result, record it in the queue and start its transfer. UI thread.
    void download_file(const SearchResult& file_info);
    void initiate_folder_download(const SearchResult& folder_info);

    // Restarts the queue's "pending" and "downloading" entries, each on a thread of its own,
    // each with a row that the Downloads view shows as soon as it exists.
    void resume_downloads();
    // Runs a queue entry again: resumption, Retry, and Resume after a pause all come here.
    // The row of the download takes first_status. Refused (false, the reason in *refusal)
    // when the entry is gone, lacks what a transfer needs, or is running already.
    bool run_download(DownloadId id, const std::string& first_status,
                      std::string* refusal = nullptr);
    // Starts a transfer thread for a request whose row exists.
    // At most "Concurrent downloads" run at once; the others wait, their rows "Queued".
    void start_transfer(const TransferRequest& request);
    // Running, or waiting for a slot.
    bool is_running(DownloadId id) const;

    // The transfers themselves; they run on the calling thread and report to request.id.
    void perform_download(const TransferRequest& request);
    void perform_folder_download(const TransferRequest& request);

    // Sets the Status text of the download's row; any thread. The text is kept for the
    // session's rows and reaches the view only while one exists.
    void update_download_status(DownloadId id, const std::string& status);
    void set_view_present(bool present) { rows_.set_view_present(present); }
    // This session's downloads, newest first, with their latest texts.
    std::vector<SessionDownload> session_downloads() const;

    // Wakes every running transfer (its connection is shut down) and joins its thread.
    void stop();
    // Stops one download's transfer (a pause): its connection is shut down, and the transfer
    // ends keeping the partial file, changing neither its row, its queue entry nor the
    // history; the caller says what the row shows. run_download resumes it later.
    void stop_download(DownloadId id);
    std::size_t running_transfers() const;

    // A download whose peer no longer answers at the recorded address looks for it through
    // the finder, by the nickname its queue entry recorded: "Waiting for {nickname}..." until
    // it is found (the entry then takes the new address), after a back-off of 15 s doubling
    // to 10 minutes, or at once when that nickname joins. Meanwhile it holds neither a thread
    // nor a slot. Without a finder it fails as a peer that does not answer always did.
    void set_peer_finder(PeerFinder* finder);
    // Decides for every connection of a transfer whether it is made directly or asked of the
    // peer as a reverse connection; without a route every connection is direct.
    void set_peer_route(PeerRoute* route) { route_ = route; }
    void peer_joined(const std::string& nickname);
    // Pause: the transfer ends keeping its partial file; the row shows "Paused" and the queue
    // entry "paused", which start-up leaves alone. A download waiting for a slot leaves the
    // line. Resume is run_download, which goes on at the byte offset. UI thread.
    void pause_download(DownloadId id);
    // Cancel: the transfer ends, a file download's partial file or the files a folder download
    // wrote this session are deleted, the row shows
    // "Cancelled", the queue entry "error" ("Cancelled"), and a file download's history gets a
    // "Cancelled" entry. The caller has asked the user. UI thread.
    void cancel_download(DownloadId id);
    // A file download's partial file always; a folder's files when this session wrote them.
    bool cancel_deletes_what_arrived(DownloadId id) const;
    // Starts waiting transfers while fewer than the "Concurrent downloads" run.
    void start_waiting_transfers();

    using Progress = TransferProgress;
    // The latest progress of a file transfer of this session.
    std::optional<Progress> progress_of(DownloadId id) const;

  Q_SIGNALS:
    // A download started by the user: File, Status, Peer, Time, Path, as their bytes, which
    // need not be UTF-8.
    void download_row_added(zandrel::downloads::DownloadId id, const QByteArrayList& values);
    void download_status_changed(zandrel::downloads::DownloadId id, const QString& status);

  private:
    // Records a download the user started, shows its row and starts its transfer.
    void start_new(std::optional<NewDownload> download);
    // Runs the transfer on a thread; when it ends, carries out a pause or cancel asked for
    // meanwhile and hands the freed slot to the next waiting transfer.
    void launch(const TransferRequest& request);
    void stop_for(DownloadId id, StopReason reason);
    void show_paused_entry(DownloadId id, const Json& entry);
    void deliver_status(DownloadId id);
    void add_session_row(DownloadId id, const DownloadRow& row);
    AttemptSite attempt_site();
    bool looks_for_moved_peers(DownloadId id) const;
    // A connection to the transfer's peer, through the route when there is one.
    net::TcpSocket open_connection(const PeerAddresses& peer, DownloadId id);
    // Parked transfers whose wait has passed take a free slot, or wait in line for one.
    void hand_back(std::vector<ParkedTransfer> due);
    void show_completion(const std::string& text);

    ClientState& state_;
    const ClientPaths& paths_;
    Desktop& desktop_;
    DownloadStore& store_;
    std::function<void()> save_settings_;

    // Each piece locks its own state. When two locks are held, slots_ is taken first, then
    // rows_, parked_ or sockets_ (transfer_slots.h); parked_ hands due transfers back holding
    // only its hand-back lock, which comes before slots_. The other locks are taken alone.
    SessionRows rows_;
    TransferSockets sockets_;
    MovedPeers moved_;
    WrittenFolders written_;
    PeerRoute* route_ = nullptr;
    TransferSite site_;
    TransferSlots slots_;
    TransferThreads threads_;
    // Last, so that its thread has ended before the members it hands back to are gone.
    ParkedTransfers parked_;
};

}  // namespace zandrel::downloads
