/*
 * Keeps one entry for each upload and folds bursts of progress reports into single updates on the
 * UI thread. A report changes its entry under mutex_ and calls notify_locked, which queues deliver
 * unless one is already waiting. deliver then samples the speeds and emits changed, after which a
 * listener fetches copies through rows(). Entries are stored oldest first and handed out in
 * reverse.
 */
#include "peer/upload_list.h"

#include <fmt/format.h>

#include <algorithm>

#include "desktop/ui_dispatch.h"

namespace zandrel::peer {
namespace {

// "127.0.0.1:40512" or "[2001:db8::5]:40512" without the port (and an IPv6 host's brackets),
// as the user list names the address.
std::string host_of(const std::string& address) {
    // The last colon is the one before the port; an IPv6 host has colons of its own further left.
    const auto colon = address.rfind(':');
    const std::string host = colon == std::string::npos ? address : address.substr(0, colon);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        return host.substr(1, host.size() - 2);
    return host;
}

std::string base_name_of(const std::string& path) {
    std::string trimmed = path;
    // Trailing separators go first, or a folder would get an empty name: "/srv/music/" becomes
    // "/srv/music", then "music".
    while (trimmed.size() > 1 && (trimmed.back() == '/' || trimmed.back() == '\\'))
        trimmed.pop_back();
    const auto slash = trimmed.find_last_of("/\\");
    return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

}  // namespace

std::string upload_status_text(const UploadRow& row) {
    switch (row.state) {
        case UploadState::sending:
            return "Sending";
        case UploadState::completed:
            return "Completed";
        case UploadState::stopped:
            break;
    }
    return fmt::format("Stopped: {}", row.reason);
}

UploadList::UploadList(Now now, QObject* parent)
    : QObject(parent), now_(now ? std::move(now) : Now([] { return RateClock::now(); })) {}

UploadList::Entry* UploadList::find_locked(UploadId id) {
    // Null means the row has been trimmed or cleared, and the callers then ignore the report. The
    // pointer holds only under the lock and until entries_ changes.
    for (auto it = entries_.rbegin(); it != entries_.rend(); ++it)
        if (it->row.id == id) return &*it;
    return nullptr;
}

void UploadList::upload_started(const UploadStart& start) {
    Entry entry;
    entry.row.id = start.id;
    entry.row.peer_host = host_of(start.peer_address);
    entry.row.name = base_name_of(start.path);
    entry.row.total_bytes = start.total_bytes;
    // The sample of 0 bytes records the start time, so later samples have a beginning to be
    // measured from.
    entry.rate.add_sample(now_(), 0);
    std::lock_guard lock(mutex_);
    entries_.push_back(std::move(entry));
    // The oldest rows go whatever their state: at 201 entries, one is erased from the front.
    if (entries_.size() > max_rows)
        entries_.erase(entries_.begin(),
                       entries_.begin() + static_cast<std::ptrdiff_t>(entries_.size() - max_rows));
    notify_locked();
}

void UploadList::upload_progress(UploadId id, std::uint64_t bytes_sent) {
    std::lock_guard lock(mutex_);
    if (Entry* e = find_locked(id)) {
        e->row.sent_bytes = bytes_sent;
        notify_locked();
    }
}

void UploadList::upload_finished(UploadId id, std::uint64_t bytes_sent,
                                 const std::string& failure) {
    std::lock_guard lock(mutex_);
    if (Entry* e = find_locked(id)) {
        e->row.sent_bytes = bytes_sent;
        e->row.state = failure.empty() ? UploadState::completed : UploadState::stopped;
        e->row.reason = failure;
        // sample_speeds skips rows that are not sending, so the last speed would otherwise stay in
        // the row.
        e->row.bytes_per_second.reset();
        notify_locked();
    }
}

void UploadList::notify_locked() {
    if (notify_pending_) return;  // the delivery already waiting shows this change too
    notify_pending_ = true;
    ui_dispatch(this, [this] { deliver(); });
}

void UploadList::deliver() {
    {
        std::lock_guard lock(mutex_);
        // Cleared before the sampling and the signal, so a report arriving during either queues a
        // new delivery. The lock ends here because sample_speeds takes the same non-recursive
        // mutex, as does a slot that calls rows().
        notify_pending_ = false;
    }
    sample_speeds();
    Q_EMIT changed();
}

void UploadList::sample_speeds() {
    const auto now = now_();
    std::lock_guard lock(mutex_);
    for (auto& e : entries_) {
        if (e.row.state != UploadState::sending) continue;
        e.rate.add_sample(now, e.row.sent_bytes);
        e.row.bytes_per_second = e.rate.bytes_per_second();
    }
}

std::vector<UploadRow> UploadList::rows() const {
    std::lock_guard lock(mutex_);
    std::vector<UploadRow> out;
    out.reserve(entries_.size());
    for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) out.push_back(it->row);
    return out;
}

std::size_t UploadList::sending_count() const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(
        std::count_if(entries_.begin(), entries_.end(),
                      [](const Entry& e) { return e.row.state == UploadState::sending; }));
}

void UploadList::clear_finished() {
    {
        std::lock_guard lock(mutex_);
        std::erase_if(entries_, [](const Entry& e) { return e.row.state != UploadState::sending; });
    }
    Q_EMIT changed();
}

}  // namespace zandrel::peer
