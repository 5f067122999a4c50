#include "downloads/download_store.h"

#include <filesystem>
#include <stdexcept>

#include "base/app_log.h"
#include "base/ini_store.h"
#include "base/own_file.h"
#include "downloads/download_time.h"
#include "wire/message.h"

namespace zandrel::downloads {
namespace {

Json array_of(const std::vector<Json>& list) {
    Json array = Json::array();
    for (const auto& e : list) array.push_back(e);
    return array;
}

std::string file_text(const Json& array, bool ensure_ascii) {
    // A name that is not UTF-8 keeps its bytes, as the surrogate escape.
    return wire::dumps_file(array, ensure_ascii);
}

// Read as the client's own file, which also makes a file that others could read owner-only.
std::string read_whole_file(const std::string& path) {
    auto text = read_own_file(path);
    if (!text) throw std::runtime_error("cannot open " + path);
    return std::move(*text);
}

}  // namespace

std::string queue_file_text(const std::vector<Json>& queue) {
    return file_text(array_of(queue), true);
}
std::string history_file_text(const std::vector<Json>& history) {
    return file_text(array_of(history), false);
}

// Reads no file, so both lists are empty until the load methods run. Load before the first change,
// because a save writes the list in memory over the file.
DownloadStore::DownloadStore(std::string queue_file, std::string history_file, QObject* parent)
    : QObject(parent), queue_file_(std::move(queue_file)), history_file_(std::move(history_file)) {}

void DownloadStore::load_download_queue() {
    std::vector<Json> loaded;
    // With an error code, exists() reports a failed check as false instead of throwing, so the
    // queue then starts empty, as it does when there is no file.
    std::error_code ec;
    if (std::filesystem::exists(queue_file_, ec)) {
        try {
            Json value = wire::parse(read_whole_file(queue_file_));
            if (!value.is_array()) throw std::runtime_error("the queue file does not hold a list");
            for (auto& e : value) loaded.push_back(std::move(e));
        } catch (const std::exception& e) {
            log::error("Error loading download queue: {}", e.what());
            loaded.clear();
        }
    }
    std::lock_guard lock(queue_mutex_);
    queue_.clear();
    // The counter goes up first, so the first id is 1 and 0 stays free for "no download". It is
    // not reset on a reload: three entries loaded as 1, 2, 3 become 4, 5, 6, and an old id cannot
    // match a different entry.
    for (auto& e : loaded) queue_.push_back({DownloadId{++last_id_}, std::move(e)});
}

// The caller holds queue_mutex_. The mutex is not recursive, so a method that has locked must call
// this and not save_download_queue(). After a failed write the change remains in memory, and the
// next save tries the full list again.
void DownloadStore::save_queue_locked() {
    try {
        Json array = Json::array();
        for (const auto& q : queue_) array.push_back(q.entry);
        write_file_atomically(queue_file_, file_text(array, true));
    } catch (const std::exception& e) {
        log::error("Error saving download queue: {}", e.what());
    }
}

void DownloadStore::save_download_queue() {
    std::lock_guard lock(queue_mutex_);
    save_queue_locked();
}

DownloadId DownloadStore::append_to_download_queue(Json entry) {
    std::lock_guard lock(queue_mutex_);
    // Numbering under the lock keeps two threads from getting the same id. The id is returned even
    // if the save failed, as the entry is in the queue all the same.
    const DownloadId id{++last_id_};
    queue_.push_back({id, std::move(entry)});
    save_queue_locked();
    return id;
}

// The pointer leads into the queue_ vector. Use it only while the lock is held and before anything
// is added or erased, since either can move the entries.
QueuedDownload* DownloadStore::find_locked(DownloadId id) {
    for (auto& q : queue_)
        if (q.id == id) return &q;
    return nullptr;
}

void DownloadStore::update_download_queue_status(DownloadId id, const std::string& status,
                                                 const std::string& error_msg) {
    std::lock_guard lock(queue_mutex_);
    QueuedDownload* q = find_locked(id);
    // The entry may have been removed while its transfer still reported; then nothing is changed
    // or saved. A loaded element that is not an object is left alone too.
    if (!q || !q->entry.is_object()) return;
    q->entry["status"] = status;
    // An empty message leaves an "error" member from an earlier update in place.
    if (!error_msg.empty()) q->entry["error"] = error_msg;
    save_queue_locked();
}

void DownloadStore::set_announced_size(DownloadId id, std::uint64_t size) {
    std::lock_guard lock(queue_mutex_);
    QueuedDownload* q = find_locked(id);
    // A missing size compares unequal to every number, so the first call stores it. A repeat with
    // the same size, say 5000 again, returns without rewriting the file.
    if (!q || !q->entry.is_object() || announced_size(q->entry) == size) return;
    q->entry["announced_size"] = size;
    save_queue_locked();
}

void DownloadStore::set_announced(DownloadId id, std::uint64_t size, const Json& modified_ns) {
    std::lock_guard lock(queue_mutex_);
    QueuedDownload* q = find_locked(id);
    if (!q || !q->entry.is_object()) return;
    const auto recorded = q->entry.find("announced_modified_ns");
    const bool has_recorded = recorded != q->entry.end();
    if (announced_size(q->entry) == size &&
        (modified_ns.is_null() ? !has_recorded : has_recorded && *recorded == modified_ns))
        return;
    q->entry["announced_size"] = size;
    if (modified_ns.is_null())
        q->entry.erase("announced_modified_ns");
    else
        q->entry["announced_modified_ns"] = modified_ns;
    save_queue_locked();
}

void DownloadStore::replace_entry_time(DownloadId id, const std::string& relative_path,
                                       std::optional<std::int64_t> modified_ns) {
    std::lock_guard lock(queue_mutex_);
    QueuedDownload* q = find_locked(id);
    if (!q || !q->entry.is_object()) return;
    auto times = q->entry.find("announced_modified_ns");
    if (times == q->entry.end() || !times->is_object()) return;
    auto time = times->find(relative_path);
    if (time == times->end() || (modified_ns && *time == *modified_ns)) return;
    if (modified_ns)
        *time = *modified_ns;
    else
        times->erase(time);
    save_queue_locked();
}

void DownloadStore::forget_entry_times(DownloadId id) {
    std::lock_guard lock(queue_mutex_);
    QueuedDownload* q = find_locked(id);
    if (!q || !q->entry.is_object()) return;
    auto times = q->entry.find("announced_modified_ns");
    if (times == q->entry.end() || !times->is_object()) return;
    q->entry.erase(times);
    save_queue_locked();
}

void DownloadStore::set_peer_address(DownloadId id, const PeerAddresses& peer) {
    std::lock_guard lock(queue_mutex_);
    QueuedDownload* q = find_locked(id);
    if (!q || !q->entry.is_object()) return;
    q->entry["peer_host"] = peer.host;
    q->entry["peer_port"] = peer.port;
    if (peer.has_ipv6())
        q->entry["peer_address6"] = address6_member(peer.host6, peer.port6);
    else
        q->entry.erase("peer_address6");
    save_queue_locked();
}

void DownloadStore::remove_queue_entry(DownloadId id) {
    std::lock_guard lock(queue_mutex_);
    std::erase_if(queue_, [&](const QueuedDownload& q) { return q.id == id; });
    save_queue_locked();
}

// Hands out a copy, so the caller can use it without the lock but does not see later changes.
std::optional<QueuedDownload> DownloadStore::queue_entry(DownloadId id) const {
    std::lock_guard lock(queue_mutex_);
    for (const auto& q : queue_)
        if (q.id == id) return q;
    return std::nullopt;
}

DownloadId DownloadStore::queue_entry_holding(const std::string& name,
                                              const std::string& local_path) const {
    std::lock_guard lock(queue_mutex_);
    // New entries are appended, so the search runs from the back: if ids 4 and 9 both have this
    // name and path, 9 is returned.
    for (auto it = queue_.rbegin(); it != queue_.rend(); ++it)
        if (entry_name(it->entry) == name && text_member(it->entry, "local_path") == local_path)
            return it->id;
    return {};
}

std::vector<Json> DownloadStore::download_queue() const {
    std::lock_guard lock(queue_mutex_);
    std::vector<Json> entries;
    for (const auto& q : queue_) entries.push_back(q.entry);
    return entries;
}

std::vector<QueuedDownload> DownloadStore::queue_entries() const {
    std::lock_guard lock(queue_mutex_);
    return queue_;
}

void DownloadStore::load_download_history() {
    std::vector<Json> loaded;
    std::error_code ec;
    bool read = false;
    if (std::filesystem::exists(history_file_, ec)) {
        try {
            Json value = wire::parse(read_whole_file(history_file_));
            if (!value.is_array())
                throw std::runtime_error("the history file does not hold a list");
            for (auto& e : value) {
                // One entry without these text members rejects the whole file, including the good
                // entries before it, which the handler below clears.
                for (const char* key : {"file_name", "status", "download_path"})
                    if (!e.is_object() || !e.contains(key) || !e[key].is_string())
                        throw std::runtime_error(fmt::format("an entry has no {}", key));
                loaded.push_back(std::move(e));
            }
            read = true;
        } catch (const std::exception& e) {
            log::error("Error loading download history: {}", e.what());
            loaded.clear();
        }
    }
    {
        // The inner block releases the lock before the signal. A directly connected slot that
        // calls download_history() would otherwise wait for a mutex its own thread holds.
        std::lock_guard lock(history_mutex_);
        history_ = std::move(loaded);
        if (read) log::info("Loaded {} download history entries", history_.size());
    }
    // Sent after a failed load as well, because the list has then been replaced by an empty one.
    Q_EMIT history_changed();
}

// The caller holds history_mutex_. The newest entry is first, so cutting the tail drops the
// oldest: with a limit of 1000, the 1001st goes. Loading does not trim, so a longer file stays
// whole in memory until the next save.
void DownloadStore::save_history_locked() {
    if (history_.size() > max_history_entries) history_.resize(max_history_entries);
    try {
        write_file_atomically(history_file_, history_file_text(history_));
    } catch (const std::exception& e) {
        log::error("Error saving download history: {}", e.what());
    }
}

void DownloadStore::save_download_history() {
    std::lock_guard lock(history_mutex_);
    save_history_locked();
}

void DownloadStore::add_to_download_history(const std::string& file_name, std::int64_t file_size,
                                            const std::string& status,
                                            const std::string& download_path,
                                            const Json& peer_info) {
    Json entry =
        make_history_entry(file_name, file_size, status, download_path, peer_info, iso_timestamp());
    {
        std::lock_guard lock(history_mutex_);
        // Leaves one entry per name and path: a repeated download replaces its old entry and moves
        // to the front. Erasing has to come before the insert, or the new entry would match as
        // well and be removed.
        std::erase_if(history_, [&](const Json& e) {
            return text_member(e, "file_name") == file_name &&
                   text_member(e, "download_path") == download_path;
        });
        history_.insert(history_.begin(), std::move(entry));
        save_history_locked();
    }
    Q_EMIT history_changed();
}

// Does not emit history_changed, so a caller that shows the history has to refresh it itself.
void DownloadStore::remove_history_entries(const std::string& file_name,
                                           const std::string& download_path) {
    std::lock_guard lock(history_mutex_);
    std::erase_if(history_, [&](const Json& e) {
        return text_member(e, "file_name") == file_name &&
               text_member(e, "download_path") == download_path;
    });
    save_history_locked();
}

std::vector<Json> DownloadStore::download_history() const {
    std::lock_guard lock(history_mutex_);
    return history_;
}

}  // namespace zandrel::downloads
