#pragma once
// The download queue (downloads_queue.json) and the download history (download_history.json):
// the in-memory lists and their files. One lock guards the queue and its file, another the
// history and its file; no operation holds both. Every change is saved at once, through a
// temporary file renamed over the old one.
#include <QObject>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "downloads/download_records.h"

namespace zandrel::downloads {

// A queue entry with the identity the store gave it.
struct QueuedDownload {
    DownloadId id;
    Json entry;
};

// The files' exact text: two-space indentation; the queue with every non-ASCII character
// escaped, the history in plain UTF-8.
std::string queue_file_text(const std::vector<Json>& queue);
std::string history_file_text(const std::vector<Json>& history);

class DownloadStore : public QObject {
    Q_OBJECT
  public:
    DownloadStore(std::string queue_file, std::string history_file, QObject* parent = nullptr);

    std::size_t max_history_entries = 1000;

    // Queue. load_download_queue replaces the in-memory queue with the file's.
    void load_download_queue();
    void save_download_queue();
    DownloadId append_to_download_queue(Json entry);
    // Changes the entry of this download (not the first with its `file_id`: two downloads of
    // one name started in the same second share that).
    void update_download_queue_status(DownloadId id, const std::string& status,
                                      const std::string& error_msg = {});
    // Records the size the peer announced as this transfer began (`announced_size`, a member
    // of our own after the base format's), unless the entry holds it already.
    void set_announced_size(DownloadId id, std::uint64_t size);
    // What the peer announced as a transfer began from byte 0: `announced_size`, and
    // `announced_modified_ns` (after it) when the peer told it; without it, the member goes,
    // since the bytes that follow are of a version nobody named. For a file the time is a
    // number; for a folder an object (entry_times_record), or null.
    void set_announced(DownloadId id, std::uint64_t size, const Json& modified_ns);
    // A folder's entry fetched again from byte 0: its recorded time becomes the one the peer
    // told now, or goes when the peer tells none. An entry without a record stays without.
    void replace_entry_time(DownloadId id, const std::string& relative_path,
                            std::optional<std::int64_t> modified_ns);
    // Drops a finished folder's entry times, which no later transfer needs.
    void forget_entry_times(DownloadId id);
    // The peer's new addresses, in the entry's own peer_host and peer_port, and in
    // `peer_address6`, which goes when the peer has no IPv6 address now.
    void set_peer_address(DownloadId id, const PeerAddresses& peer);
    void remove_queue_entry(DownloadId id);
    std::optional<QueuedDownload> queue_entry(DownloadId id) const;
    // The newest entry that downloads to local_path under this name: what a history row of
    // an earlier run belongs to. Nothing when no entry does.
    DownloadId queue_entry_holding(const std::string& name, const std::string& local_path) const;
    std::vector<Json> download_queue() const;
    std::vector<QueuedDownload> queue_entries() const;

    // History, newest first.
    void load_download_history();
    void save_download_history();
    void add_to_download_history(const std::string& file_name, std::int64_t file_size,
                                 const std::string& status, const std::string& download_path,
                                 const Json& peer_info = Json::object());
    void remove_history_entries(const std::string& file_name, const std::string& download_path);
    std::vector<Json> download_history() const;

  Q_SIGNALS:
    // The history changed (loaded or a download added to it); emitted on the changing thread,
    // so views connect with a queued connection to refill on the UI thread.
    void history_changed();

  private:
    void save_queue_locked();
    QueuedDownload* find_locked(DownloadId id);
    void save_history_locked();

    const std::string queue_file_;
    const std::string history_file_;
    mutable std::mutex queue_mutex_;
    std::vector<QueuedDownload> queue_;
    std::uint64_t last_id_ = 0;
    mutable std::mutex history_mutex_;
    std::vector<Json> history_;
};

}  // namespace zandrel::downloads
