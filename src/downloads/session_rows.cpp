/*
 * Keeps the session's rows in a list and, beside it, two maps by download id: texts waiting for
 * the view and the latest progress. set_status writes to both the row and the waiting text, and
 * take_pending removes that text when the view collects it. Values are copied or moved in and out
 * under the mutex, so no caller holds a reference into the list.
 */
#include "downloads/session_rows.h"

#include <algorithm>

namespace zandrel::downloads {

void SessionRows::add(DownloadId id, const DownloadRow& row) {
    std::lock_guard lock(mutex_);
    rows_.insert(rows_.begin(), {id, row, false});
}

void SessionRows::restart(DownloadId id, const DownloadRow& row) {
    std::lock_guard lock(mutex_);
    auto it = std::find_if(rows_.begin(), rows_.end(),
                           [&](const SessionDownload& s) { return s.id == id; });
    if (it == rows_.end()) {
        rows_.insert(rows_.begin(), {id, row, false});
        return;
    }
    // Only the status is taken over; the row keeps its place and its other fields.
    it->row.status = row.status;
    it->in_history = false;
}

void SessionRows::mark_in_history(DownloadId id) {
    std::lock_guard lock(mutex_);
    for (auto& s : rows_)
        if (s.id == id) s.in_history = true;
}

std::vector<SessionDownload> SessionRows::all() const {
    std::lock_guard lock(mutex_);
    return rows_;
}

bool SessionRows::set_status(DownloadId id, const std::string& status) {
    std::lock_guard lock(mutex_);
    for (auto& s : rows_)
        if (s.id == id) s.row.status = status;
    if (!view_present_) return false;
    // With a view present, "10%" returns true, and "11%" before the view has collected returns
    // false. take_pending then yields "11%", and the next text returns true again.
    const bool waiting = pending_.contains(id);
    pending_[id] = status;
    return !waiting;
}

std::optional<std::string> SessionRows::take_pending(DownloadId id) {
    std::lock_guard lock(mutex_);
    auto it = pending_.find(id);
    if (it == pending_.end()) return std::nullopt;
    std::string status = std::move(it->second);
    pending_.erase(it);
    return status;
}

void SessionRows::note_progress(DownloadId id, std::uint64_t have, std::uint64_t size) {
    std::lock_guard lock(mutex_);
    progress_[id] = {have, size};
}

std::optional<TransferProgress> SessionRows::progress_of(DownloadId id) const {
    std::lock_guard lock(mutex_);
    const auto it = progress_.find(id);
    if (it == progress_.end()) return std::nullopt;
    return it->second;
}

}  // namespace zandrel::downloads
