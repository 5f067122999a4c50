#pragma once
// The rows of this session's downloads with their latest texts and progress, as the Downloads
// view and the queue's commands read them. Any thread.
//
// Lock: mutex_ guards rows_, pending_ and progress_. It is taken alone, or while
// TransferSlots' lock is held (a download that must wait for a slot shows "Queued" before a
// freed slot can start it); nothing else is locked or called while it is held.
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "downloads/download_id.h"
#include "downloads/download_records.h"
#include "downloads/download_rows.h"

namespace zandrel::downloads {

struct TransferProgress {
    std::uint64_t have = 0;  // bytes of the file on disk
    std::uint64_t size = 0;  // the size the peer announced
};

// How much of whole part is, as the rows show it; all of nothing is done.
inline double percent(std::uint64_t part, std::uint64_t whole) {
    return whole == 0 ? 100.0 : static_cast<double>(part) / static_cast<double>(whole) * 100.0;
}

class SessionRows {
  public:
    // A new row, above the others.
    void add(DownloadId id, const DownloadRow& row);
    // A download run again: its row takes `row.status` and stands for it again rather than
    // its history entry; a download without a row gets `row`.
    void restart(DownloadId id, const DownloadRow& row);
    // Its history entry now stands for the download.
    void mark_in_history(DownloadId id);
    // Newest first.
    std::vector<SessionDownload> all() const;

    // Sets the row's Status text. True when the view must be sent an update for it: the view
    // exists and no update of that row waits already (the waiting one will carry the newest).
    bool set_status(DownloadId id, const std::string& status);
    // The newest text not yet delivered to the view.
    std::optional<std::string> take_pending(DownloadId id);
    void set_view_present(bool present) { view_present_ = present; }

    void note_progress(DownloadId id, std::uint64_t have, std::uint64_t size);
    std::optional<TransferProgress> progress_of(DownloadId id) const;

  private:
    std::atomic<bool> view_present_{false};
    mutable std::mutex mutex_;
    std::vector<SessionDownload> rows_;  // newest first
    std::map<DownloadId, std::string> pending_;
    std::map<DownloadId, TransferProgress> progress_;
};

}  // namespace zandrel::downloads
