#pragma once
// The download engine: starts downloads chosen in the results view, runs each transfer on a
// thread of its own, and reports progress to the Downloads view and the queue.
//
// Threads: download_file, initiate_folder_download and the signals run on the UI thread;
// transfers run on their own threads and reach the view only through queued calls, coalesced
// so each row has at most one status update waiting (the newest text wins).
#include <QObject>
#include <QStringList>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/client_paths.h"
#include "core/client_state.h"
#include "core/desktop.h"
#include "core/shared_item.h"
#include "downloads/download_records.h"
#include "downloads/download_store.h"

namespace zandrel::net {
class TcpSocket;
}

namespace zandrel::downloads {

inline constexpr int default_peer_port = 9000;

// The results view's selection as the Download File and Download Folder commands see it.
struct ResultSelection {
    bool selected = false;
    std::string item_id;                 // the first selected row's identifier
    std::optional<SearchResult> record;  // its record, when the view still has one
    std::string available_keys;          // the identifiers that have records, for the log
};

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

    // Restarts the queue's "pending" and "downloading" entries, each on a thread of its own.
    void resume_downloads();
    // Starts a transfer thread for a queue entry (resumption and Retry).
    void start_transfer(const TransferRequest& request);

    // The transfers themselves; they run on the calling thread.
    void perform_download(const std::string& peer_host, int peer_port, const std::string& file_path,
                          const std::string& download_path, const std::string& file_name,
                          const std::string& file_id);
    void perform_folder_download(const std::string& peer_host, int peer_port,
                                 const std::string& folder_path, const std::string& download_path,
                                 const std::string& folder_name, const std::string& file_id);

    // Sets the Status column of the row showing file_name; any thread. Dropped while no
    // Downloads view exists.
    void update_download_status(const std::string& file_name, const std::string& status);
    void set_view_present(bool present) { view_present_ = present; }

    // Wakes every running transfer (its connection is shut down) and joins its thread.
    void stop();
    std::size_t running_transfers() const;

    // Bytes a transfer reads at once; the protocol does not see it.
    static constexpr std::size_t piece_size = 256 * 1024;

  Q_SIGNALS:
    // A download started by the user: File, Status, Peer, Time, Path.
    void download_row_added(const QStringList& values);
    void download_status_changed(const QString& file_name, const QString& status);

  private:
    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };

    void start_worker(std::function<void()> body);
    void deliver_status(const std::string& file_name);
    void show_completion(const std::string& text);
    // Keeps a transfer's socket where stop() can shut it down, while the transfer uses it.
    class SocketRegistration;

    ClientState& state_;
    const ClientPaths& paths_;
    Desktop& desktop_;
    DownloadStore& store_;
    std::function<void()> save_settings_;

    std::atomic<bool> view_present_{false};
    std::mutex pending_mutex_;
    std::map<std::string, std::string> pending_status_;

    mutable std::mutex workers_mutex_;
    std::vector<Worker> workers_;
    std::mutex sockets_mutex_;
    std::vector<net::TcpSocket*> sockets_;
    bool stopping_ = false;  // under sockets_mutex_
};

}  // namespace zandrel::downloads
